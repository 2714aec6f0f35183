// tests/opcua/values.test.mjs: zup scripts through zupua against the test OPC UA server: reads and writes of each type, when, refused writes, -check, names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync } from 'node:fs';
import path from 'node:path';
import { Rig, lines, ua, binDir, WAIT_STATUS } from './harness.mjs';

const rig = new Rig();
let gateway, session;
before(async () => {
  await rig.start('opcua-values');
  await rig.startServer();
  gateway = await rig.gateway(['-map', rig.file('names.map', '# extra names\nPUMP_A = ns=1;s=Pump.Speed\nLEVEL = Tank.Level\n')]);
  session = await rig.client();
});
after(() => rig.stop());

const READY = WAIT_STATUS(1);
const serverValue = async (nodeId) => (await session.read({ nodeId, attributeId: ua.AttributeIds.Value })).value.value;

test('reads give each type its zup type, clamp what exceeds 32 bits and find a NodeId', async () => {
  const run = await rig.zup(`${READY}message({Tank.Level}, {Tank.Count}, {Tank.Flag}, {Tank.Mode}, {Tank.Label})
message({Tank.Serial}, {ns=2;s=Pump.Speed}, {ns=1;s=Tank.Count}, {PUMP_A}, {level})
`);
  assert.equal(run.code, 0, run.stderr);
  assert.deepEqual(lines(run.stdout).slice(1), ['1.5 3 0 auto north tank', '2147483647 2 3 1 1.5']);
  assert.match(gateway.stderr, /\{Tank\.Serial\}: 4294967296 is outside 32 bits; served as 2147483647/);
  assert.match(gateway.stderr, /: 10 variable\(s\) served; status 1/);
  assert.match(gateway.stderr, /\{Tank\.Blob\} is not served: of type ByteString/);
  assert.match(gateway.stderr, /\{Tank\.Series\} is not served: an array/);
});

test('writes reach the server in its types and read back at once', async () => {
  const run = await rig.zup(`${READY}{Tank.Level} = 2.25
{Tank.Count} = 7
{Tank.Mode} = "manual"
{Tank.Flag} = 1
message({Tank.Level}, {Tank.Count}, {Tank.Mode}, {Tank.Flag})
{Tank.Count} = 8
message({Tank.Count})
`);
  assert.equal(run.code, 0, run.stderr);
  assert.deepEqual(lines(run.stdout).slice(1), ['2.25 7 manual 1', '8']);
  assert.equal(await serverValue('ns=1;s=Tank.Level'), 2.25);
  assert.equal(await serverValue('ns=1;s=Tank.Count'), 8);
  assert.equal(await serverValue('ns=1;s=Tank.Mode'), 'manual');
  assert.equal(await serverValue('ns=1;s=Tank.Flag'), true);
});

test('when sees a variable the server changes every 100 ms', async () => {
  const run = await rig.zup(`${READY}start = {Tank.Wave}
when ({Tank.Wave} >= start + 5)
  message("moved", {Tank.Wave} >= start + 5)
end
`);
  assert.equal(run.code, 0, run.stderr);
  assert.deepEqual(lines(run.stdout).slice(1), ['moved 1']);
});

test('a refused write comes back to the run as a set-refused message naming the variable and the reason', async () => {
  const sniff = await rig.sniffer();
  const run = await rig.zup(`${READY}{Tank.Limit} = 500
{Tank.Wave} = 3
{Tank.Limit} = 50
message({Tank.Limit})
wait(0.5, 1)
`);
  assert.equal(run.code, 0, run.stderr);
  assert.deepEqual(lines(run.stdout).slice(1), ['50']);
  const refused = sniff.frames().filter((frame) => frame.opcode === 49 && frame.kind === 'message');
  assert.deepEqual(refused.map((frame) => frame.items.map((item) => item.value)), [
    ['Tank.Limit', 'the server refused it: BadOutOfRange', 500],
    ['Tank.Wave', 'the server refused it: BadNotWritable', 3],
  ]);
  assert.equal(refused[0].classes.sender, 0x10000);
  assert.equal(refused[0].classes.receiver, 0x800000);
  // zup names the line of the refused write, not the later one of the same variable.
  assert.match(run.stderr, /^zup: line 5: \{Tank\.Limit\} written, but the simulator refused the value: the server refused it: BadOutOfRange$/m);
  assert.match(run.stderr, /^zup: line 6: \{Tank\.Wave\} written, but the simulator refused the value: the server refused it: BadNotWritable$/m);
});

test('-check names the unknown names, the ambiguous path among them', async () => {
  const run = await rig.zup(`${READY}message({Tank.Level}, {Tank.Levle}, {Pump.Speed}, {ns=1;s=Pump.Speed})
`, ['-check']);
  assert.equal(run.code, 1, run.stderr);
  assert.match(run.stdout, /^\{Tank\.Level\} real$/m);
  assert.match(run.stdout, /^\{ns=1;s=Pump\.Speed\} real$/m);
  assert.match(run.stdout, /:5: unknown model variable \{Tank\.Levle\}/);
  assert.match(run.stdout, /:5: unknown model variable \{Pump\.Speed\}/);
  assert.match(run.stdout, /zup -check: 2 known, 2 unknown/);
  assert.match(gateway.stderr, /\{Pump\.Speed\}: the browse path names 2 nodes \(ns=1;s=Pump\.Speed, ns=2;s=Pump\.Speed\): use a NodeId or -map/);
});

test('a node deleted while a script runs: the gateway says so and answers its reads as for an unknown name', async () => {
  const run = rig.zup(`${READY}message({Tank.Spare})
while ({Tank.Count} != 99)
  wait(0.1, 1)
end
message({Tank.Spare})
`);
  const zup = rig.children[rig.children.length - 1];
  await zup.waitForOutput(/^4$/m, 10000);
  rig.server.process.kill('SIGUSR2');
  await session.write({ nodeId: 'ns=1;s=Tank.Count', attributeId: ua.AttributeIds.Value, value: { value: { dataType: 'Int32', value: 99 } } });
  const { code, stdout, stderr } = await run;
  assert.equal(code, 0, stderr);
  assert.deepEqual(lines(stdout).slice(1), ['4', '0']);  // zup reads an unanswered name as 0
  assert.match(gateway.stderr, /\{Tank\.Spare\}: the node ns=1;s=Tank\.Spare is gone from the server \(BadNodeIdUnknown\)/);
});

test('bad command lines and files end zupua with exit code 2 and say what is wrong', async () => {
  const loose = rig.file('loose-password', 'secret\n');
  chmodSync(loose, 0o644);
  const cases = [
    [[], /no -endpoint/],
    [['-endpoint', 'http://x'], /-endpoint http:\/\/x is not opc\.tcp:\/\/HOST:PORT/],
    [['-endpoint', rig.endpoint, '-map', rig.file('bad.map', 'LEVEL Tank.Level\n')], /bad\.map:1: not "NAME = BROWSE\.PATH"/],
    [['-endpoint', rig.endpoint, '-ua-user', 'operator'], /-ua-user needs -ua-password-file/],
    [['-endpoint', rig.endpoint, '-ua-user', 'operator', '-ua-password-file', loose], /open to group or others \(chmod 600 it\)/],
    [['-endpoint', rig.endpoint, '-security', 'Encrypt'], /-security Encrypt: give None, Sign or SignAndEncrypt/],
    [['-endpoint', rig.endpoint, '-password', 'x'], /unknown option -password/],
  ];
  for (const [args, message] of cases) {
    const zupua = rig.spawn(path.join(binDir, 'zupua'), args);
    assert.equal(await zupua.exitCode(10000), 2, args.join(' '));
    assert.match(zupua.stderr, message);
  }
});
