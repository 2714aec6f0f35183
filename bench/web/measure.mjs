// bench/web/measure.mjs: zup tracing thousands of lines a second, watched by zupmon alone and by zupmon -web with the page open in headless Chromium.
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { Bench, sleep } from '../../tests/browser/harness.mjs';

const iterations = Number(process.argv[2] || 20000);
// Each pass of the loop traces two lines (while, assignment) and the paced one's if too; it waits
// 20 ms of wall time after every 60 passes, about 5,000 lines a second on this machine.
const fullSpeed = `i = 0\nwhile (i < ${iterations})\n  i = i + 1\nend\nmessage("done", i)\n`;
const paced = `i = 0\nwhile (i < ${iterations})\n  i = i + 1\n  if (mod(i, 60) == 0)\n    wait(0.02, 1)\n  end\nend\nmessage("done", i)\n`;

const t0 = performance.now();
const stage = (what) => process.env.ZUP_BENCH_TRACE && console.error(`${((performance.now() - t0) / 1000).toFixed(1)} s: ${what}`);

async function run(name, script, withPage) {
  const bench = await new Bench().start(`bench-web-${name}`);
  stage(`${name}: broker up`);
  try {
    bench.tool('zupsim', ['-push', '0.1']);
    const mon = bench.tool('zupmon', withPage ? ['-web', '0'] : []);
    await mon.waitForOutput(/listening/, 5000);
    let page;
    if (withPage) {
      const [, url] = await mon.waitForOutput(/console at (\S+)/, 5000);
      page = await (await bench.browser()).newPage();
      await page.goto(url);
      await page.waitForFunction(() => document.getElementById('connection').textContent === 'live');
    }
    stage(`${name}: page live`);
    const started = performance.now();
    const zup = bench.tool('zup', [bench.file(`${name}.zup`, script)]);
    const code = await zup.exitCode(300000);
    const seconds = (performance.now() - started) / 1000;
    if (code !== 0) throw new Error(`zup ended with ${code}:\n${zup.output}`);
    stage(`${name}: zup done`);
    const result = { seconds, monCpu: mon.cpuSeconds() };
    if (page) {
      await sleep(500);  // the last batch
      Object.assign(result, await page.evaluate(() => ({ ...window.zupConsole.stats,
        outcome: document.querySelector('.run .outcome').textContent })));
    }
    stage(`${name}: page read`);
    return result;
  } finally {
    await bench.stop();
    stage(`${name}: stopped`);
  }
}


for (const [name, script, perPass] of [['full speed', fullSpeed, 2], ['paced', paced, 3]]) {
  const lines = perPass * iterations;
  const alone = await run(name.replace(' ', '-'), script, false);
  const watched = await run(name.replace(' ', '-') + '-web', script, true);
  console.log(`${name}: ${lines} lines; zup with zupmon alone ${alone.seconds.toFixed(2)} s ` +
    `(${Math.round(lines / alone.seconds)} lines/s), with zupmon -web and the page open ${watched.seconds.toFixed(2)} s ` +
    `(${Math.round(lines / watched.seconds)} lines/s): ratio ${(watched.seconds / alone.seconds).toFixed(3)}`);
  console.log(`  zupmon's CPU time: ${alone.monCpu.toFixed(2)} s alone, ${watched.monCpu.toFixed(2)} s with -web and the page ` +
    `(ratio ${(watched.monCpu / alone.monCpu).toFixed(2)}); machine load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);
  console.log(`  page: ${watched.batches} batches, ${watched.events} events shown, ${watched.dropped} log entries summarised, ` +
    `lag after each batch at most ${Math.round(watched.maxLagMs)} ms (last ${Math.round(watched.lastLagMs)} ms), outcome "${watched.outcome}"`);
}
