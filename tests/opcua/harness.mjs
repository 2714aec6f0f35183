// tests/opcua/harness.mjs: a private broker, the test OPC UA server, zupua and zup runs as child processes, for the gateway's tests and benchmark.
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Child, freePort, startPrivateBroker } from '../support/children.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const binDir = process.env.ZUP_BIN_DIR || path.join(here, '../../build/bin');
// The OPC UA library's own warnings are not the tests' business.
process.env.NODEOPCUA_LOG_LEVEL ??= '2';
const require = createRequire(path.join(here, '../../tools/zupua/package.json'));
export const ua = require('node-opcua');

// Everything one test file needs; stop() ends what it started, by pid, in reverse order.
export class Rig {
  async start(name) {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'zup-opcua-'));
    this.children = [];
    this.env = await startPrivateBroker(this.dir, (program, args) => this.spawn(program, args), name);
    Object.assign(this.env, { ZUP_SETTINGS: path.join(this.dir, 'no-settings'), XDG_CONFIG_HOME: this.dir });
    this.uaPort = await freePort();
    this.endpoint = `opc.tcp://127.0.0.1:${this.uaPort}`;
    return this;
  }
  spawn(program, args) {
    const child = new Child(program, args, this.env);
    this.children.push(child);
    return child;
  }
  file(name, text) {
    const file = path.join(this.dir, name);
    writeFileSync(file, text);
    return file;
  }
  // The test server (tests/opcua/server.mjs) on this rig's port; its certificates stay in the rig's folder.
  async startServer() {
    this.server = this.spawn(process.execPath, [path.join(here, 'server.mjs'), String(this.uaPort), path.join(this.dir, 'pki')]);
    await this.server.waitForOutput(/^ready /m, 20000);
    return this.server;
  }
  async stopServer() {
    this.server.stop();
    await this.server.exitCode(10000);
  }
  // zupua on the rig's bus; with `ready`, waits until it serves (status 1).
  async gateway(args = [], { ready = true } = {}) {
    const gateway = this.spawn(path.join(binDir, 'zupua'), ['-endpoint', this.endpoint, ...args]);
    if (ready) await gateway.waitForOutput(/variable\(s\) served; status 1/, 20000);
    return gateway;
  }
  // One zup run of `script` to its end: { code, stdout, stderr }.
  async zup(script, args = [], limitMs = 30000) {
    const run = this.spawn(path.join(binDir, 'zup'), ['-nomm', ...args, this.file(`run${this.children.length}.zup`, script)]);
    const code = await run.exitCode(limitMs);
    return { code, stdout: run.stdout, stderr: run.stderr };
  }
  // zupmon -sniff: every frame of the rig's namespace as JSON, once it is subscribed.
  async sniffer() {
    const sniff = this.spawn(path.join(binDir, 'zupmon'), ['-sniff']);
    await sniff.waitForOutput(/zupmon: sniffing/, 10000);
    sniff.frames = () => sniff.stdout.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
    return sniff;
  }
  // A direct client of the test server, to see what reached it.
  async client() {
    const client = ua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 },
      clientCertificateManager: new ua.OPCUACertificateManager({ rootFolder: path.join(this.dir, 'client-pki'), automaticallyAcceptUnknownCertificate: true }) });
    await client.connect(this.endpoint);
    const session = await client.createSession();
    this.uaClient = client;
    return session;
  }
  async stop() {
    await this.uaClient?.disconnect().catch(() => {});
    for (const child of this.children.reverse()) {
      child.stop();
      await child.exitCode(5000).catch(() => child.process.kill('SIGKILL'));
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// A script's opening: wait until the status is `value`, then for the start check (docs/language.md).
export const WAIT_STATUS = (value) => `while (status != ${value})\n  wait(0.1, 1)\nend\nwait(0)\n`;

// The lines a script prints with message(), without the run's own lines.
export const lines = (stdout) => stdout.split('\n').filter(Boolean);
