// tools/zupua/lib/types.mjs: OPC UA built-in types onto zup's real, integer and text, both ways, with clamping and bounds.
import { INTEGER, REAL, TEXT } from './frame.mjs';

// Built-in type ids (OPC UA's numbering, as node-opcua's DataType has them).
export const BUILTIN = {
  Boolean: 1, SByte: 2, Byte: 3, Int16: 4, UInt16: 5, Int32: 6, UInt32: 7, Int64: 8, UInt64: 9,
  Float: 10, Double: 11, String: 12, DateTime: 13, ByteString: 15, LocalizedText: 21,
};
const NAMES = Object.fromEntries(Object.entries(BUILTIN).map(([name, id]) => [id, name]));
export const builtinName = (id) => NAMES[id] ?? `type ${id}`;

// The answer to a type query: 1 real, 5 integer, 12 text.
export const TYPE_ANSWER = { real: 1, integer: 5, text: 12 };

// The range of each integer type; Boolean is 0 or 1.
const RANGES = {
  [BUILTIN.Boolean]: [0n, 1n], [BUILTIN.SByte]: [-128n, 127n], [BUILTIN.Byte]: [0n, 255n],
  [BUILTIN.Int16]: [-32768n, 32767n], [BUILTIN.UInt16]: [0n, 65535n],
  [BUILTIN.Int32]: [-(2n ** 31n), 2n ** 31n - 1n], [BUILTIN.UInt32]: [0n, 2n ** 32n - 1n],
  [BUILTIN.Int64]: [-(2n ** 63n), 2n ** 63n - 1n], [BUILTIN.UInt64]: [0n, 2n ** 64n - 1n],
};
const INT32_MIN = -(2n ** 31n), INT32_MAX = 2n ** 31n - 1n;

// Texts longer than this are cut (the bus takes at most 1 MiB a frame).
export const MAX_TEXT_BYTES = 256 * 1024;

// zup's type of a built-in type, or null when the gateway does not serve it (ByteString among them).
export function kindOf(builtin) {
  if (builtin === BUILTIN.Float || builtin === BUILTIN.Double) return 'real';
  if (builtin in RANGES) return 'integer';
  if (builtin === BUILTIN.String || builtin === BUILTIN.LocalizedText) return 'text';
  return null;
}

// A 64-bit value as node-opcua gives it ([high, low] words) or a plain number, as a BigInt.
function toBigInt(value, signed) {
  if (Array.isArray(value)) {
    const raw = (BigInt(value[0] >>> 0) << 32n) | BigInt(value[1] >>> 0);
    return signed ? BigInt.asIntN(64, raw) : raw;
  }
  if (typeof value === 'bigint') return value;
  if (typeof value === 'boolean') return value ? 1n : 0n;
  return BigInt(Math.trunc(Number(value) || 0));
}

// The bus item of a value read from a node: { item, warning }. An integer beyond 32 bits is
// clamped with a warning; a text beyond MAX_TEXT_BYTES is cut with one.
export function toItem(builtin, value) {
  const kind = kindOf(builtin);
  if (kind === 'real') return { item: [REAL, Number(value)] };
  if (kind === 'integer') {
    const whole = toBigInt(value, builtin === BUILTIN.Int64);
    if (whole >= INT32_MIN && whole <= INT32_MAX) return { item: [INTEGER, Number(whole)] };
    const clamped = whole < INT32_MIN ? INT32_MIN : INT32_MAX;
    return { item: [INTEGER, Number(clamped)], warning: `${whole} is outside 32 bits; served as ${clamped}` };
  }
  let text = builtin === BUILTIN.LocalizedText ? (value?.text ?? '') : (value ?? '');
  text = String(text);
  const bytes = Buffer.from(text, 'utf8');
  if (bytes.length <= MAX_TEXT_BYTES) return { item: [TEXT, text] };
  const cut = bytes.subarray(0, MAX_TEXT_BYTES).toString('utf8').replace(/\uFFFD$/, '');
  return { item: [TEXT, cut], warning: `a text of ${bytes.length} bytes; served cut to ${MAX_TEXT_BYTES}` };
}

// The value to write to a node of `builtin` from a bus item [code, value]: { value } for
// node-opcua's Variant, or { reason } when the value cannot be written as that type.
export function fromItem(builtin, [code, value]) {
  const kind = kindOf(builtin);
  if (kind === 'text') {
    const text = String(value);
    return { value: builtin === BUILTIN.LocalizedText ? { text } : text };
  }
  const number = code === TEXT ? Number(String(value).trim() || NaN) : Number(value);
  if (!Number.isFinite(number)) return { reason: `${JSON.stringify(String(value))} is not a number` };
  if (kind === 'real') return { value: number };
  if (!Number.isInteger(number)) return { reason: `${number} is not a whole number` };
  const whole = BigInt(number);
  const [low, high] = RANGES[builtin];
  if (builtin === BUILTIN.Boolean && whole !== 0n) return { value: true };  // any non-zero is true
  if (builtin === BUILTIN.Boolean) return { value: false };
  if (whole < low) return { reason: `${whole} is below the minimum ${low} of ${builtinName(builtin)}` };
  if (whole > high) return { reason: `${whole} is above the maximum ${high} of ${builtinName(builtin)}` };
  if (builtin === BUILTIN.Int64 || builtin === BUILTIN.UInt64) {
    const raw = BigInt.asUintN(64, whole);
    return { value: [Number(raw >> 32n), Number(raw & 0xffffffffn)] };
  }
  return { value: number };
}
