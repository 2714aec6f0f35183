// tests/browser/console.test.mjs: zupmon's web console in headless Chromium during real runs against zupsim on a private broker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bench } from './harness.mjs';

// Line numbers below are this script's own.
const script = `// <script>window.pwned = 1</script> <b>not bold</b>
message("<img src=x onerror=window.pwned=2>")
{VALVE} = 0
ramp({VALVE}, 1, 2, 0.5)
wait(3)
i = 0
while (i < 3)
  i = i + 1
  wait(0.5)
end
wait(1000)
`;
const waitLine = 11;

async function waitInPage(page, fn, arg, what, limitMs = 15000) {
  try {
    await page.waitForFunction(fn, { timeout: limitMs, polling: 50 }, arg);
  } catch (error) {
    throw new Error(`${what}: ${error.message}`);
  }
}

test('the page follows a run, shows ramps and recorded plots, keeps script text as text, and stops the run', async () => {
  const bench = await new Bench().start('browser-run');
  try {
    bench.tool('zupsim', ['-speed', '4']);
    const mon = bench.tool('zupmon', ['-web', '0', '-record', 'LEVEL,VALVE,NOPE', '-every', '0.5']);
    const [, url] = await mon.waitForOutput(/console at (\S+)/, 5000);
    await mon.waitForOutput(/listening/, 5000);
    const page = await (await bench.browser()).newPage();
    await page.setViewport({ width: 1400, height: 1000 });
    const response = await page.goto(url);
    assert.equal(response.status(), 200);

    const zup = bench.tool('zup', [bench.file('console.zup', script)]);
    // The highlight follows the trace: first the ramp's line, later the last wait.
    const seen = new Set();
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline && !seen.has(waitLine)) {
      seen.add(await page.evaluate(() => window.zupConsole.currentLine()));
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    assert.ok(seen.has(waitLine), `highlighted lines seen: ${[...seen]}`);
    assert.ok([...seen].some((line) => line >= 4 && line < waitLine), `highlighted lines seen: ${[...seen]}`);
    assert.equal(await page.$eval('ol.script li.current', (li) => li.textContent), 'wait(1000)');

    // The ramp's values were read back and shown; the recorded variable's plot has points.
    await waitInPage(page, () => [...document.querySelectorAll('#log li')].some((li) => /VALVE = 1$/.test(li.textContent)),
      null, 'the ramp reaches 1 in the log');
    assert.match(await page.$eval('.run .ramp', (el) => el.textContent), /ramp at line 4: done/);
    await waitInPage(page, () => window.zupConsole.plotPoints('LEVEL') >= 3, null, 'LEVEL gets plot points');
    assert.equal(await page.evaluate(() => window.zupConsole.plotPoints('NOPE')), 0);
    assert.match(await page.$eval('#log', (el) => el.textContent), /does not know NOPE/);

    // A script's HTML is shown as text and never runs.
    assert.equal(await page.$eval('ol.script li', (li) => li.textContent), '// <script>window.pwned = 1</script> <b>not bold</b>');
    assert.match(await page.$eval('#log', (el) => el.textContent), /message: <img src=x onerror=window.pwned=2>/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('main img, main b, main script').length), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    console.log('screenshot:', await bench.screenshot(page, 'console-running.png'));

    // Stop asks first; declining sends nothing, accepting ends the run as a stop does.
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#stop');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(zup.process.exitCode, null);
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#stop');
    assert.equal(await zup.exitCode(10000), 1);
    assert.match(zup.output, /zup: Execution stopped - aborting!/);
    await mon.waitForOutput(/stop sent \(web console\)/, 3000);
    // zup logs off after the stop: the run is shown as stopped.
    await waitInPage(page, () => document.querySelector('.run .outcome').textContent === 'stopped', null, 'the outcome');
    assert.equal(await page.$eval('#stop', (button) => button.disabled), true);
    console.log('screenshot:', await bench.screenshot(page, 'console-stopped.png'));
  } finally {
    await bench.stop();
  }
});

// Another local user who finds the port (on loopback, the default) or anyone on the network (off
// it) gets nothing without the token: not the page, its assets, the stream, nor the stop.
for (const bind of ['0', '0.0.0.0:0']) {
  test(`bound to ${bind} the console needs its token everywhere, and the page works with it`, async () => {
    const bench = await new Bench().start('browser-token');
    try {
      const mon = bench.tool('zupmon', ['-web', bind]);
      const [, host, port, token] = await mon.waitForOutput(/console at http:\/\/([0-9.]+):(\d+)\/\?token=([0-9a-f]{32})\n/, 5000);
      assert.equal(host, bind === '0' ? '127.0.0.1' : '0.0.0.0');
      const base = `http://127.0.0.1:${port}`;
      const page = await (await bench.browser()).newPage();
      assert.equal((await page.goto(`${base}/`)).status(), 403);
      assert.equal((await page.goto(`${base}/?token=${'0'.repeat(32)}`)).status(), 403);
      for (const path of ['/events', '/console.js', '/uPlot.iife.min.js']) {
        const answer = await fetch(base + path);
        assert.equal(answer.status, 403, path);
        assert.equal(await answer.text(), 'a valid token is required\n', path);
      }
      const own = { Origin: base };
      assert.equal((await fetch(`${base}/stop`, { method: 'POST', headers: own })).status, 403);
      assert.equal((await fetch(`${base}/stop?token=${token}`, { method: 'POST', headers: { Origin: 'http://evil.example' } })).status, 403);
      assert.equal((await page.goto(`${base}/?token=${token}`)).status(), 200);
      await waitInPage(page, () => document.getElementById('connection').textContent === 'live', null, 'the stream connects');
      assert.equal(await page.evaluate(() => typeof uPlot), 'function');  // the assets loaded with the token
      if (bind !== '0') console.log('screenshot:', await bench.screenshot(page, 'console-token.png'));
    } finally {
      await bench.stop();
    }
  });
}
