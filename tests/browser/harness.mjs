// tests/browser/harness.mjs: a private broker, zupsim, zupmon and zup as child processes, and headless Chromium, for the browser tests.
import { mkdtempSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { Child, startPrivateBroker } from '../support/children.mjs';

export { sleep } from '../support/children.mjs';

export const binDir = process.env.ZUP_BIN_DIR;
export const shotDir = process.env.ZUP_SCREENSHOT_DIR;
export const chromiumPath = process.env.ZUP_CHROMIUM || '/usr/bin/chromium';

// Everything one test needs; stop() ends what it started, in reverse order.
export class Bench {
  async start(name) {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'zup-browser-'));
    this.children = [];
    this.env = await startPrivateBroker(this.dir, (program, args) => this.spawn(program, args), name);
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
