// tests/support/children.mjs: child processes for the node tests: free loopback ports, output collected, bounded waits, ends by pid.
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// A free loopback port: bind to 0 and give it back.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitForPort(port, limitMs) {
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
export class Child {
  constructor(program, args, env) {
    this.output = '';  // both streams, as they came
    this.stdout = '';
    this.stderr = '';
    this.process = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.process.stdout.on('data', (data) => { this.output += data; this.stdout += data; });
    this.process.stderr.on('data', (data) => { this.output += data; this.stderr += data; });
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


// A private mosquitto on a free loopback port, its configuration in `dir`, started with `spawn`
// (which keeps the child for the caller to end); gives the bus environment of a namespace of its own.
export async function startPrivateBroker(dir, spawn, name) {
  const port = await freePort();
  writeFileSync(path.join(dir, 'mosquitto.conf'), `listener ${port} 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n`);
  spawn('/usr/sbin/mosquitto', ['-c', path.join(dir, 'mosquitto.conf')]);
  await waitForPort(port, 5000);
  return { ZELQ_BROKER: `127.0.0.1:${port}`, ZELQ_INSTANCE: `${name}-${process.pid}`, ZUP_EXIT_PAUSE: '0' };
}
