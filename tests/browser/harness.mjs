// tests/browser/harness.mjs: a private broker, zupsim, zupmon and zup as child processes, and headless Chromium, for the browser tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const binDir = process.env.ZUP_BIN_DIR;
export const shotDir = process.env.ZUP_SCREENSHOT_DIR;
export const chromiumPath = process.env.ZUP_CHROMIUM || '/usr/bin/chromium';

// A free loopback port: bind to 0 and give it back.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await sleep(50);
  }
  throw new Error(`nothing listens on port ${port}`);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One child: its output collected, its exit awaited with a bound, ended by its own pid only.
class Child {
  constructor(program, args, env) {
    this.output = '';
    this.process = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.process.stdout.on('data', (data) => { this.output += data; });
    this.process.stderr.on('data', (data) => { this.output += data; });
    this.exited = new Promise((resolve) => this.process.once('exit', (code, signal) => resolve(code ?? 128 + os.constants.signals[signal])));
  }
  async waitForOutput(pattern, limitMs) {
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
      const match = this.output.match(pattern);
      if (match) return match;
      await sleep(20);
    }
    throw new Error(`no ${pattern} within ${limitMs} ms in:\n${this.output}`);
  }
  async exitCode(limitMs) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`still running after ${limitMs} ms:\n${this.output}`)), limitMs);
    });
    try {
      return await Promise.race([this.exited, late]);
    } finally {
      clearTimeout(timer);  // a pending timer would keep node running for the rest of the limit
    }
  }
  // User and system CPU seconds so far (Linux), while it runs.
  cpuSeconds() {
    const fields = readFileSync(`/proc/${this.process.pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks of 1/100 s
  }
  stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGTERM');
  }
}

// Everything one test needs; stop() ends what it started, in reverse order.
export class Bench {
  async start(name) {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'zup-browser-'));
    this.children = [];
    const port = await freePort();
    writeFileSync(path.join(this.dir, 'mosquitto.conf'), `listener ${port} 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n`);
    this.spawn('/usr/sbin/mosquitto', ['-c', path.join(this.dir, 'mosquitto.conf')]);
    await waitForPort(port, 5000);
    this.env = { ZELQ_BROKER: `127.0.0.1:${port}`, ZELQ_INSTANCE: `${name}-${process.pid}`, ZUP_EXIT_PAUSE: '0' };
    return this;
  }
  spawn(program, args) {
    const child = new Child(program, args, this.env);
    this.children.push(child);
    return child;
  }
  tool(name, args) { return this.spawn(path.join(binDir, name), args); }
  file(name, text) {
    const file = path.join(this.dir, name);
    writeFileSync(file, text);
    return file;
  }
  async browser() {
    this.chromium = await puppeteer.launch({
      executablePath: chromiumPath,
      headless: 'new',
      userDataDir: path.join(this.dir, 'chromium-profile'),
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--no-first-run', '--disable-dev-shm-usage'],
    });
    return this.chromium;
  }
  async screenshot(page, name) {
    mkdirSync(shotDir, { recursive: true });
    const file = path.join(shotDir, name);
    await page.screenshot({ path: file, fullPage: true });
    return file;
  }
  async stop() {
    if (this.chromium) await this.chromium.close().catch(() => {});
    for (const child of this.children.reverse()) {
      child.stop();
      await child.exitCode(3000).catch(() => child.process.kill('SIGKILL'));
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
