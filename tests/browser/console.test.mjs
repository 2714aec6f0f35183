// tests/browser/console.test.mjs: zupmon's web console in headless Chromium during real runs against zupsim on a private broker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bench } from './harness.mjs';

// Line numbers below are this script's own.
const script = `// <script>window.pwned = 1</script> <b>not bold</b>
message("<img src=x onerror=window.pwned=2>")
{SETPOINT} = 0.1 * 3
{VALVE} = 0.1 + 0.2
ramp({VALVE}, 0.7, 2, 0.5)
wait(3)
i = 0
while (i < 3)
  i = i + 1
  wait(0.5)
end
when ({LEVEL} > 100)
  message("never")
end
wait(1000)
`;
const waitLine = 15;

// The model-time stamps of the log, in the order shown (entries without one left out).
const logStamps = (page) => page.$$eval('#log .stamp', (spans) => spans.map((s) => s.textContent.trim()).filter(Boolean).map(Number));

function assertInOrder(stamps) {
  const back = stamps.findIndex((t, i) => i > 0 && t < stamps[i - 1]);
  assert.equal(back, -1, `stamp ${stamps[back]} after ${stamps[back - 1]} in ${stamps}`);
}

// Reals on the page as the script's message would print them: 8 significant digits at most.
async function assertNoLongNumbers(page) {
  const long = (await page.evaluate(() => document.querySelector('main').innerText)).match(/\d*\.\d{9,}/g);
  assert.equal(long, null, `numbers with more digits than a message prints: ${long}`);
}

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
    const mon = bench.tool('zupmon', ['-web', '0', '-record', 'LEVEL,VALVE,SETPOINT,ALARMS,NOPE', '-every', '0.5']);
    const [, url] = await mon.waitForOutput(/console at (\S+)/, 5000);
    await mon.waitForOutput(/listening/, 5000);
    const page = await (await bench.browser()).newPage();
    await page.setViewport({ width: 1400, height: 1000 });
    const refused = [];
    page.on('response', (answer) => { if (answer.status() >= 400) refused.push(`${answer.status()} ${answer.url()}`); });
    const response = await page.goto(url);
    assert.equal(response.status(), 200);
    const icon = await page.$eval('link[rel=icon]', (link) => link.href);
    const iconAnswer = await fetch(icon);
    assert.equal(iconAnswer.status, 200);
    assert.equal(iconAnswer.headers.get('content-type'), 'image/svg+xml; charset=utf-8');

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

    // The ramp's values were read back and shown as a message prints them (0.1 + 0.2 is
    // 0.30000000000000004 as a double); the finished ramp says so.
    await waitInPage(page, () => [...document.querySelectorAll('#log li')].some((li) => /VALVE = 0\.7$/.test(li.textContent)),
      null, 'the ramp reaches 0.7 in the log');
    assert.match(await page.$eval('#log', (el) => el.innerText), /ramp at line 5: VALVE = 0\.3\n/);
    assert.match(await page.$eval('.run .ramp', (el) => el.textContent), /^ramp at line 5 finished at [0-9.]+ after \d steps, VALVE = 0\.7$/);
    assert.equal(await page.$eval('.run .ramp', (el) => el.classList.contains('finished')), true);
    await waitInPage(page, () => window.zupConsole.plotPoints('LEVEL') >= 3, null, 'LEVEL gets plot points');
    assert.equal(await page.evaluate(() => window.zupConsole.plotPoints('NOPE')), 0);
    assert.match(await page.$eval('#log', (el) => el.textContent), /does not know NOPE/);

    // Legends show the latest point with the cursor away; a variable that stays 0 gets an axis around 0.
    await waitInPage(page, () => window.zupConsole.legend('VALVE')[1] === '0.7', null, 'the VALVE legend shows 0.7');
    assert.equal(await page.evaluate(() => window.zupConsole.legend('SETPOINT')[1]), '0.3');
    const [legendTime, level] = await page.evaluate(() => window.zupConsole.legend('LEVEL'));
    assert.ok(Number(legendTime) >= 6, `LEVEL legend at ${legendTime}`);
    assert.match(level, /^\d+(\.\d{1,8})?$/);
    assert.deepEqual(await page.evaluate(() => window.zupConsole.legend('ALARMS')).then((l) => l[1]), '0');
    assert.deepEqual(await page.evaluate(() => window.zupConsole.plotRange('ALARMS')), [-1, 1]);
    await assertNoLongNumbers(page);
    assertInOrder(await logStamps(page));
    assert.deepEqual(await page.$$eval('#pending li', (items) => items.map((li) => li.textContent)),
      ['run 1, line 12: when ({LEVEL} > 100)']);

    // A script's HTML is shown as text and never runs.
    assert.equal(await page.$eval('ol.script li', (li) => li.textContent), '// <script>window.pwned = 1</script> <b>not bold</b>');
    assert.match(await page.$eval('#log', (el) => el.textContent), /message: <img src=x onerror=window.pwned=2>/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('main img, main b, main script').length), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    console.log('screenshot:', await bench.screenshot(page, 'console-running.png'));

    // Stop says what it does to the runs and what it leaves of the plant, and asks first;
    // declining sends nothing, accepting ends the run as a stop does.
    assert.match(await page.$eval('#stop-what', (el) => el.textContent), /ends the runs; the plant keeps its last values/);
    let question = '';
    page.once('dialog', (dialog) => { question = dialog.message(); dialog.dismiss(); });
    await page.click('#stop');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(zup.process.exitCode, null);
    assert.match(question, /pending event blocks never run/);
    assert.match(question, /The plant is not stopped or reset/);
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#stop');
    assert.equal(await zup.exitCode(10000), 1);
    assert.match(zup.output, /zup: Execution stopped - aborting!/);
    await mon.waitForOutput(/stop sent \(web console\)/, 3000);
    // zup logs off after the stop: the run is shown as stopped.
    await waitInPage(page, () => document.querySelector('.run .outcome').textContent === 'stopped', null, 'the outcome');
    assert.equal(await page.$eval('.run .reason', (el) => el.textContent), 'zup: Execution stopped - aborting!');
    assert.equal(await page.$eval('#stop', (button) => button.disabled), true);
    // The stopped run's event block will never run: it is no longer pending.
    assert.equal(await page.$$eval('#pending li', (items) => items.length), 0);
    assert.equal(await page.$eval('#no-pending', (el) => el.hidden), false);
    assertInOrder(await logStamps(page));
    assert.deepEqual(refused, []);
    console.log('screenshot:', await bench.screenshot(page, 'console-stopped.png'));
  } finally {
    await bench.stop();
  }
});

// An abort ends the run without 513; the page says so in zup's words, drops its pending block and
// ends its ramp, and a page that connects afterwards is told the same.
test('an aborted run is shown as aborted, with nothing left pending or running', async () => {
  const bench = await new Bench().start('browser-abort');
  try {
    bench.tool('zupsim', ['-speed', '4']);
    const mon = bench.tool('zupmon', ['-web', '0']);
    const [, url] = await mon.waitForOutput(/console at (\S+)/, 5000);
    await mon.waitForOutput(/listening/, 5000);
    const page = await (await bench.browser()).newPage();
    await page.setViewport({ width: 1400, height: 800 });
    await page.goto(url);
    const zup = bench.tool('zup', [bench.file('abort.zup', `while (status == 0)
  wait(0.1, 1)
end
when ({LEVEL} > 100)
  message("never")
end
ramp({VALVE}, 1, 1000, 0.5)
wait(2)
abort
`)]);
    assert.equal(await zup.exitCode(15000), 1);
    assert.match(zup.output, /^Aborting!$/m);
    for (const view of [page, await (await bench.chromium.newPage())]) {
      if (view !== page) await view.goto(url);
      await waitInPage(view, () => document.querySelector('.run .outcome')?.textContent === 'aborted', null, 'the outcome');
      assert.equal(await view.$eval('.run .reason', (el) => el.textContent), 'Aborting! (abort at line 9)');
      assert.equal(await view.$$eval('#pending li', (items) => items.length), 0);
      assert.match(await view.$eval('.run .ramp', (el) => el.textContent), /^ramp at line 7 ended with the run after step \d+/);
      assertInOrder(await logStamps(view));
      await assertNoLongNumbers(view);
    }
    console.log('screenshot:', await bench.screenshot(page, 'console-aborted.png'));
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
