// tools/zupua/lib/frame.mjs: the bus's frame (docs/bus.md, "The frame") encoded and decoded.
export const REPLY = 0x01;
export const CONTROL = 0x02;
export const SEQUENCED = 0x04;  // a sequence number (uint32, not 0) follows the header
export const INTEGER = 2, REAL = 3, REAL_ALT = 11, TEXT = 7, TEXT_LIST = 18;

const HEADER_BYTES = 27;
const BLANK_MODEL = '   ';

// One frame: items are [type code, value] pairs; `sequence` 0 means none.
export function makeFrame(opcode, items = [], { flags = 0, requestId = 0, msgTime = 0, modelId = BLANK_MODEL, sequence = 0 } = {}) {
  return { opcode, items, flags, requestId, msgTime, modelId, sequence };
}

// A text as the frame carries it: its uint32 length, then its bytes.
function textParts(value) {
  const data = Buffer.isBuffer(value) ? value : Buffer.from(String(value), 'utf8');
  const length = Buffer.alloc(4);
  length.writeUInt32LE(data.length, 0);
  return [length, data];
}

function itemBytes([code, value]) {
  switch (code) {
    case INTEGER: {
      const out = Buffer.alloc(5);
      out[0] = code;
      out.writeInt32LE(value, 1);
      return [out];
    }
    case REAL:
    case REAL_ALT: {
      const out = Buffer.alloc(9);
      out[0] = code;
      out.writeDoubleLE(value, 1);
      return [out];
    }
    case TEXT:
      return [Buffer.from([code]), ...textParts(value)];
    case TEXT_LIST: {
      const head = Buffer.alloc(5);
      head[0] = code;
      head.writeUInt32LE(value.length, 1);
      return [head, ...value.flatMap(textParts)];
    }
    default:
      throw new Error(`unknown item type ${code}`);
  }
}

export function encode(frame) {
  const sequenced = frame.sequence > 0;
  const head = Buffer.alloc(HEADER_BYTES + (sequenced ? 4 : 0));
  head.write('ZQ', 0, 'latin1');
  head[2] = 1;
  head[3] = (frame.flags & (REPLY | CONTROL)) | (sequenced ? SEQUENCED : 0);
  head.writeInt32LE(frame.opcode, 4);
  head.writeUInt32LE(frame.requestId >>> 0, 8);
  head.writeDoubleLE(frame.msgTime, 12);
  Buffer.from(frame.modelId, 'utf8').subarray(0, 3).copy(head, 20);
  head.writeUInt32LE(frame.items.length, 23);
  if (sequenced) head.writeUInt32LE(frame.sequence, 27);
  return Buffer.concat([head, ...frame.items.flatMap(itemBytes)]);
}

// Reads from `data` without ever going past its end; every method throws on short input.
class Reader {
  constructor(data, at) {
    this.data = data;
    this.at = at;
  }
  take(size) {
    if (this.at + size > this.data.length) throw new RangeError('short');
    this.at += size;
    return this.data.subarray(this.at - size, this.at);
  }
  u32() { return this.take(4).readUInt32LE(0); }
  text() { return this.take(this.u32()).toString('utf8'); }
  left() { return this.data.length - this.at; }
}

function readItem(reader) {
  const code = reader.take(1)[0];
  switch (code) {
    case INTEGER: return [code, reader.take(4).readInt32LE(0)];
    case REAL:
    case REAL_ALT: return [code, reader.take(8).readDoubleLE(0)];
    case TEXT: return [code, reader.text()];
    case TEXT_LIST: {
      const count = reader.u32();
      if (count * 4 > reader.left()) return null;  // each text needs at least its length
      const texts = [];
      for (let k = 0; k < count; ++k) texts.push(reader.text());
      return [code, texts];
    }
    default: return null;
  }
}

// The frame in `data`, or null when it is not exactly one well-formed frame.
export function decode(data) {
  try {
    if (data.length < HEADER_BYTES || data[0] !== 0x5a || data[1] !== 0x51 || data[2] !== 1) return null;
    const flags = data[3];
    if (flags & ~(REPLY | CONTROL | SEQUENCED)) return null;
    const reader = new Reader(data, HEADER_BYTES);
    const count = data.readUInt32LE(23);
    if (count > data.length) return null;  // every item takes at least one byte
    let sequence = 0;
    if (flags & SEQUENCED) {
      sequence = reader.u32();
      if (sequence === 0) return null;
    }
    const items = [];
    for (let k = 0; k < count; ++k) {
      const item = readItem(reader);
      if (!item) return null;
      items.push(item);
    }
    if (reader.left() !== 0) return null;
    const model = data.subarray(20, 23);
    const zero = model.indexOf(0);
    return makeFrame(data.readInt32LE(4), items, {
      flags: flags & ~SEQUENCED,
      requestId: data.readUInt32LE(8),
      msgTime: data.readDoubleLE(12),
      modelId: (zero < 0 ? model : model.subarray(0, zero)).toString('utf8'),
      sequence,
    });
  } catch (error) {
    if (error instanceof RangeError) return null;
    throw error;
  }
}
