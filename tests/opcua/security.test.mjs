// tests/opcua/security.test.mjs: zupua with a user over a signed and encrypted channel, an untrusted server certificate, and a wrong password.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync } from 'node:fs';
import { Rig, lines, WAIT_STATUS } from './harness.mjs';

test('a signed and encrypted session with a user logs in once the server is trusted; a wrong password is the server refusing the session', async () => {
  const rig = await new Rig().start('opcua-secure');
  try {
    await rig.startServer();
    const password = rig.file('password', 'secret\n');
    const wrong = rig.file('wrong', 'guess\n');
    chmodSync(password, 0o600);
    chmodSync(wrong, 0o600);
    const refused = await rig.gateway(['-ua-user', 'operator', '-ua-password-file', wrong], { ready: false });
    await refused.waitForOutput(new RegExp(`zupua: ${rig.endpoint} refused the session: BadUserAccessDenied.*; trying again`), 10000);
    refused.stop();
    await refused.exitCode(5000);
    const secure = ['-security', 'SignAndEncrypt', '-ua-user', 'operator', '-ua-password-file', password];
    const untrusting = await rig.gateway(secure, { ready: false });
    await untrusting.waitForOutput(/the server's certificate is not trusted: move it from .*rejected\/certs .* or start once with -accept-server-cert; trying again/, 10000);
    untrusting.stop();
    await untrusting.exitCode(5000);
    await rig.gateway([...secure, '-accept-server-cert']);
    const { code, stdout, stderr } = await rig.zup(`${WAIT_STATUS(1)}{Tank.Count} = 5\nmessage({Tank.Count})\n`);
    assert.equal(code, 0, stderr);
    assert.deepEqual(lines(stdout).slice(1), ['5']);
  } finally {
    await rig.stop();
  }
});
