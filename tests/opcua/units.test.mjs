// tests/opcua/units.test.mjs: zupua's frame against the bytes of docs/bus.md, the frame decoder's refusals, and the type rules both ways.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encode, decode, makeFrame, CONTROL, INTEGER, REAL, TEXT, TEXT_LIST } from '../../tools/zupua/lib/frame.mjs';
import { BUILTIN, toItem, fromItem, kindOf } from '../../tools/zupua/lib/types.mjs';

const hex = (text) => Buffer.from(text.replace(/\s+/g, ''), 'hex');

test('frames are the bytes docs/bus.md gives, and decode back', () => {
  const read = makeFrame(64, [[TEXT, 'T1']], { requestId: 5, sequence: 1 });
  const readBytes = hex('5A510104 40000000 05000000 0000000000000000 202020 01000000 01000000 07 02000000 5431');
  assert.deepEqual(encode(read), readBytes);
  assert.deepEqual(decode(readBytes), read);
  const ack = makeFrame(5, [[INTEGER, 64], [INTEGER, 0]], { flags: CONTROL });
  assert.deepEqual(encode(ack), hex('5A510102 05000000 00000000 0000000000000000 202020 02000000 02 40000000 02 00000000'));
  const reply = encode(makeFrame(64, [[REAL, 20.5]], { flags: 1, requestId: 5, sequence: 1 }));
  assert.deepEqual(reply.subarray(-17), hex('01000000 01000000 03 0000000000803440'));
  const list = makeFrame(64, [[TEXT_LIST, ['a', 'bc']], [TEXT, 'é']], { modelId: 'AB' });
  assert.deepEqual(decode(encode(list)), list);
});

test('the decoder refuses malformed frames without reading past them', () => {
  const good = encode(makeFrame(64, [[TEXT, 'T1']], { requestId: 5, sequence: 1 }));
  const cases = {
    short: good.subarray(0, 20),
    'wrong magic': Buffer.concat([Buffer.from('ZX'), good.subarray(2)]),
    'unknown flag': Buffer.from(good).fill(0x0c, 3, 4),
    'sequence 0': Buffer.from(good).fill(0, 27, 31),
    'text past the end': good.subarray(0, good.length - 1),
    'trailing byte': Buffer.concat([good, Buffer.from([0])]),
    'unknown item type': Buffer.from(good).fill(9, 31, 32),
    'huge item count': Buffer.from(good).fill(0xff, 23, 27),
    'list count past the end': encode(makeFrame(64, [[TEXT_LIST, []]])).fill(0xff, 28, 32),
  };
  for (const [name, bytes] of Object.entries(cases)) assert.equal(decode(bytes), null, name);
});

test('values read from a node become real, integer or text; beyond 32 bits they are clamped with a warning', () => {
  const cases = [
    [BUILTIN.Double, 2.5, [REAL, 2.5], false],
    [BUILTIN.Float, 1, [REAL, 1], false],
    [BUILTIN.Boolean, true, [INTEGER, 1], false],
    [BUILTIN.UInt32, 4294967295, [INTEGER, 2147483647], true],
    [BUILTIN.Int64, [0xffffffff, 0xfffffffe], [INTEGER, -2], false],
    [BUILTIN.Int64, [0x80000000, 0], [INTEGER, -2147483648], true],
    [BUILTIN.UInt64, [0xffffffff, 0xffffffff], [INTEGER, 2147483647], true],
    [BUILTIN.String, null, [TEXT, ''], false],
    [BUILTIN.LocalizedText, { text: 'north', locale: 'en' }, [TEXT, 'north'], false],
    [BUILTIN.String, 'x'.repeat(300 * 1024), [TEXT, 'x'.repeat(256 * 1024)], true],
  ];
  for (const [builtin, value, item, warns] of cases) {
    const got = toItem(builtin, value);
    assert.deepEqual(got.item, item, `${builtin} ${JSON.stringify(value).slice(0, 40)}`);
    assert.equal(Boolean(got.warning), warns);
  }
  assert.equal(kindOf(BUILTIN.ByteString), null);
  assert.equal(kindOf(BUILTIN.DateTime), null);
});

test('written values are converted to the node type, and refused when they do not fit it', () => {
  const cases = [
    [BUILTIN.Double, [INTEGER, 3], { value: 3 }],
    [BUILTIN.Double, [TEXT, '2.5'], { value: 2.5 }],
    [BUILTIN.Double, [TEXT, 'high'], { reason: '"high" is not a number' }],
    [BUILTIN.Byte, [INTEGER, 300], { reason: '300 is above the maximum 255 of Byte' }],
    [BUILTIN.SByte, [INTEGER, -129], { reason: '-129 is below the minimum -128 of SByte' }],
    [BUILTIN.Int32, [REAL, 2.5], { reason: '2.5 is not a whole number' }],
    [BUILTIN.Boolean, [REAL, 2], { value: true }],
    [BUILTIN.Boolean, [INTEGER, 0], { value: false }],
    [BUILTIN.Int64, [INTEGER, -2], { value: [0xffffffff, 0xfffffffe] }],
    [BUILTIN.UInt64, [INTEGER, -1], { reason: '-1 is below the minimum 0 of UInt64' }],
    [BUILTIN.String, [REAL, 1.5], { value: '1.5' }],
    [BUILTIN.LocalizedText, [TEXT, 'west'], { value: { text: 'west' } }],
  ];
  for (const [builtin, item, expected] of cases) assert.deepEqual(fromItem(builtin, item), expected, `${builtin} ${item}`);
});
