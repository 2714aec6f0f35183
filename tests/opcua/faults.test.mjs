// tests/opcua/faults.test.mjs: zupua against an OPC UA server that is not there yet, and one that restarts under a running script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Rig, lines, WAIT_STATUS } from './harness.mjs';


test('an unreachable endpoint is named and tried again until the server comes', async () => {
  const rig = await new Rig().start('opcua-unreachable');
  try {
    const gateway = await rig.gateway([], { ready: false });
    await gateway.waitForOutput(new RegExp(`zupua: cannot reach opc\\.tcp://127\\.0\\.0\\.1:${rig.uaPort}: .*; trying again`), 10000);
    const run = rig.zup(`${WAIT_STATUS(1)}message({Tank.Count})\n`);
    await rig.startServer();
    await gateway.waitForOutput(/connected to .*; status 1/, 20000);
    const { code, stdout, stderr } = await run;
    assert.equal(code, 0, stderr);
    assert.deepEqual(lines(stdout).slice(1), ['3']);
  } finally {
    await rig.stop();
  }
});

test('a server restart: status 0 while it is away, 1 again after, and the run goes on with its subscriptions back', async () => {
  const rig = await new Rig().start('opcua-restart');
  try {
    await rig.startServer();
    const gateway = await rig.gateway();
    const run = rig.zup(`${WAIT_STATUS(1)}message("before", {Tank.Count})
${WAIT_STATUS(0)}message("down", status)
${WAIT_STATUS(1)}message("back", status, {Tank.Count})
start = {Tank.Wave}
when ({Tank.Wave} >= start + 3)
  message("moving again")
end
`, [], 60000);
    const zup = rig.children[rig.children.length - 1];
    await zup.waitForOutput(/^before 3$/m, 20000);
    await rig.stopServer();
    await zup.waitForOutput(/^down 0$/m, 10000);
    await rig.startServer();
    const { code, stdout, stderr } = await run;
    assert.equal(code, 0, stderr);
    assert.deepEqual(lines(stdout).slice(1), ['before 3', 'down 0', 'back 1 3', 'moving again']);
    assert.match(gateway.stderr, /status 0 until it is back/);
    assert.match(gateway.stderr, /connected again to/);
  } finally {
    await rig.stop();
  }
});
