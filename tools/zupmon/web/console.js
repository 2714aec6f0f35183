// tools/zupmon/web/console.js: the web console: applies zupmon's event stream to the page; every script text goes in as text, never as markup.
'use strict';

(function () {
  const token = new URLSearchParams(location.search).get('token');
  const query = token ? '?token=' + encodeURIComponent(token) : '';
  const colours = ['#0969da', '#bf3989', '#1a7f37', '#9a6700', '#8250df', '#cf222e'];
  const maxLogItems = 500;

  const runs = new Map();   // run id -> {id, label, section, items, current, outcome, pending}
  const plots = new Map();  // variable name -> {chart, times, values}
  const stats = { batches: 0, events: 0, dropped: 0, maxLagMs: 0, lastLagMs: 0, snapshots: 0 };
  let recordTimes = [];

  const $ = (id) => document.getElementById(id);
  function element(tag, className, text) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = String(text);
    return el;
  }
  const time = (t) => (typeof t === 'number' ? t.toFixed(3) : '');
  const stampWidth = 10;  // the log's time column, blank for entries without a model time

  // Runs ---------------------------------------------------------------------------------------
  function runFor(id, name) {
    let run = runs.get(id);
    if (!run) {
      const colour = colours[runs.size % colours.length];
      const section = element('section', 'run');
      section.style.setProperty('--run-colour', colour);
      section.dataset.run = id;
      const heading = element('h2');
      const title = element('span', 'title');
      const outcome = element('span', 'outcome', 'running');
      heading.append(title, outcome);
      const reason = element('div', 'reason');
      const ramp = element('div', 'ramps');
      const script = element('ol', 'script');
      section.append(heading, reason, ramp, script);
      $('no-runs').hidden = true;
      $('runs').append(section);
      run = { id, colour, section, title, outcome, reason, ramp, ramps: new Map(), script, items: [], current: 0, state: 'running', pending: new Set(), name: '' };
      runs.set(id, run);
    }
    if (!run.label || (name !== undefined && name !== run.name)) {
      if (name !== undefined) run.name = name;
      run.label = 'run ' + (Array.from(runs.keys()).indexOf(id) + 1);
      run.title.textContent = run.label + (run.name ? ': ' + run.name : '');
    }
    return run;
  }

  function setScript(run, lines) {
    run.script.replaceChildren();
    run.ramp.replaceChildren();  // a new script: the ramps shown were the old one's
    run.ramps.clear();
    run.items = lines.map((text) => {
      const li = element('li', '', text);
      run.script.append(li);
      return li;
    });
    highlight(run, run.current);
  }

  function highlight(run, line) {
    const old = run.items[run.current - 1];
    if (old) old.classList.remove('current');
    run.current = line;
    const li = run.items[line - 1];
    if (li) {
      li.classList.add('current');
      li.scrollIntoView({ block: 'nearest' });
    }
  }

  function setOutcome(run, outcome, reason) {
    run.state = outcome;
    run.outcome.textContent = outcome;
    run.outcome.className = 'outcome ' + (outcome === 'done' ? 'done' : outcome === 'running' ? '' : 'stopped');
    run.reason.textContent = outcome === 'running' ? '' : reason || '';
    run.reason.className = 'reason' + (outcome === 'done' ? ' done' : '');
    run.section.classList.toggle('ended', outcome !== 'running');
    if (outcome !== 'running') {
      // Its event blocks will never run, and a ramp still going ends with it.
      run.pending.clear();
      run.pendingChanged = true;
      for (const ramp of run.ramps.values()) {
        if (!ramp.finished) setRamp(ramp, 'ended with the run after step ' + ramp.step, true);
      }
    }
    updateStop();
  }

  // One row per ramp statement: running with its step and share, or finished.
  function rampRow(run, line) {
    let ramp = run.ramps.get(line);
    if (!ramp) {
      ramp = { line, el: element('div', 'ramp'), text: '', value: '', step: 0, finished: false };
      run.ramp.append(ramp.el);
      run.ramps.set(line, ramp);
    }
    return ramp;
  }

  function setRamp(ramp, text, finished) {
    ramp.text = 'ramp at line ' + ramp.line + ' ' + text;
    ramp.finished = finished;
    ramp.el.classList.toggle('finished', finished);
    ramp.el.textContent = ramp.text + ramp.value;
  }

  function updateStop() {
    $('stop').disabled = !Array.from(runs.values()).some((run) => run.state === 'running');
  }

  function updatePending() {
    const list = $('pending');
    list.replaceChildren();
    $('no-pending').hidden = Array.from(runs.values()).some((run) => run.pending.size > 0);
    for (const run of runs.values()) {
      for (const line of Array.from(run.pending).sort((a, b) => a - b)) {
        const text = run.items[line - 1] ? run.items[line - 1].textContent.trim() : '';
        list.append(element('li', '', run.label + ', line ' + line + ': ' + text));
        if (run.items[line - 1]) run.items[line - 1].classList.add('event');
      }
    }
  }

  // Log ----------------------------------------------------------------------------------------
  // Entries wait here until the end of the batch: one layout read and one append per batch, not
  // one per entry (which makes a page fall minutes behind a fast run).
  let newEntries = [];
  function log(run, modelTime, text, className) {
    const li = element('li', className || '');
    if (run) {
      const tag = element('span', 'run-tag', run.label);
      tag.style.setProperty('--run-colour', run.colour);
      li.append(tag);
    }
    li.append(element('span', 'stamp', time(modelTime).padStart(stampWidth)), document.createTextNode('  ' + text));
    newEntries.push(li);
    if (newEntries.length > maxLogItems) newEntries = newEntries.slice(-maxLogItems);
  }

  function flushLog() {
    if (newEntries.length === 0) return;
    const list = $('log');
    const follow = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.append(...newEntries);
    newEntries = [];
    for (let extra = list.childElementCount - maxLogItems; extra > 0; extra--) list.firstElementChild.remove();
    if (follow) list.scrollTop = list.scrollHeight;
  }

  function lineText(run, line) {
    const li = run.items[line - 1];
    return 'line ' + line + (li ? ': ' + li.textContent.trim() : '');
  }

  // Events --------------------------------------------------------------------------------------
  const handlers = {
    script(e) { const run = runFor(e.run, e.name); setScript(run, e.lines); setOutcome(run, 'running'); },
    start(e) { log(runFor(e.run), e.time, 'run started'); },
    line(e) { const run = runFor(e.run); run.nextLine = e.line; log(run, e.time, lineText(run, e.line)); },
    event(e) { const run = runFor(e.run); run.pending.add(e.line); run.pendingChanged = true; log(run, undefined, 'event registered: ' + lineText(run, e.line)); },
    fired(e) { const run = runFor(e.run); run.pending.delete(e.line); run.pendingChanged = true; log(run, undefined, 'event fired: ' + lineText(run, e.line)); },
    ramp(e) {
      const run = runFor(e.run);
      const state = { 1: 'started', 2: 'step ' + e.step, 3: 'done after step ' + e.step }[e.state] || 'state ' + e.state;
      const progress = typeof e.progress === 'number' ? ' (' + Math.round(e.progress * 100) + ' %)' : '';
      const ramp = rampRow(run, e.line);
      ramp.step = e.step;
      if (e.state === 1) ramp.value = '';
      if (e.state === 3) setRamp(ramp, 'finished at ' + time(e.time) + ' after ' + e.step + ' steps', true);
      else setRamp(ramp, 'running: ' + state + progress, false);
      log(run, e.time, 'ramp at line ' + e.line + ' ' + state + progress);
    },
    'ramp-value'(e) {
      const run = runFor(e.run);
      const value = e.text === null || e.text === undefined ? '(unknown)' : String(e.text);
      const ramp = rampRow(run, e.line);
      ramp.value = ', ' + e.name + ' = ' + value;
      ramp.el.textContent = ramp.text + ramp.value;
      log(run, e.time, 'ramp at line ' + e.line + ': ' + e.name + ' = ' + value, 'ramp-value');
    },
    message(e) { log(runFor(e.run), e.time, 'message: ' + e.text, 'message'); },
    action(e) { log(runFor(e.run), undefined, 'action: ' + e.text); },
    parse(e) { log(runFor(e.run), undefined, 'parse ' + e.text); },
    done(e) {
      const run = runFor(e.run);
      setOutcome(run, e.outcome, e.reason);
      log(run, e.time, e.outcome === 'stop sent' ? 'stop sent' : 'run ended (' + e.outcome + '): ' + (e.reason || e.outcome), 'done');
    },
    status(e) { setTime(e.time); $('model-status').textContent = String(e.status); },
    record(e) { addRecord(e); },
    note(e) { log(null, undefined, e.text); },
  };

  function setTime(t) { if (typeof t === 'number') $('model-time').textContent = time(t); }

  function applyEvents(events) {
    for (const e of events) {
      const handler = handlers[e.t];
      if (handler) handler(e);
    }
    // Highlight and pending list once per batch: thousands of lines a second cost one repaint.
    for (const run of runs.values()) {
      if (run.nextLine !== undefined && run.nextLine !== run.current) highlight(run, run.nextLine);
      run.nextLine = undefined;
      if (run.pendingChanged) updatePending();
      run.pendingChanged = false;
    }
    flushLog();
    redrawPlots();
  }

  function applySnapshot(s) {
    stats.snapshots++;
    for (const r of s.runs || []) {
      const run = runFor(r.run, r.name);
      setScript(run, r.lines);
      run.pending = new Set(r.pending);
      highlight(run, r.line);
    }
    $('log').replaceChildren();
    newEntries = [];
    recordTimes = [];
    for (const plot of plots.values()) { plot.values = []; plot.texts = []; }
    const replay = (s.log || []).filter((e) => e.t !== 'event' && e.t !== 'fired' && e.t !== 'done');
    for (const e of replay) handlers[e.t] && handlers[e.t](e);
    // After the replay, which rebuilt the ramp rows as they were while the run went on.
    for (const r of s.runs || []) setOutcome(runFor(r.run), r.outcome || 'running', r.reason);
    updatePending();
    for (const r of s.records || []) addRecord(r);
    if (s.status && s.status.t) handlers.status(s.status);
    flushLog();
    redrawPlots();
  }

  // Plots ---------------------------------------------------------------------------------------
  function addRecord(e) {
    recordTimes.push(e.time);
    for (const [name, value] of Object.entries(e.values || {})) {
      let plot = plots.get(name);
      if (!plot && typeof value !== 'number') continue;  // a plot appears with its first number
      if (!plot) plot = makePlot(name);
      while (plot.values.length < recordTimes.length - 1) { plot.values.push(null); plot.texts.push(null); }
      plot.values.push(typeof value === 'number' ? value : null);
      plot.texts.push(typeof value === 'number' ? String((e.texts || {})[name] ?? value) : null);
      plot.dirty = true;
    }
  }

  function makePlot(name) {
    const box = element('div', 'plot');
    box.dataset.variable = name;
    $('plots').append(box);
    const plot = { box, values: [], texts: [], chart: null, dirty: true };
    // The legend shows the point under the cursor, and the latest point when there is none.
    const at = (idx) => (idx === null || idx === undefined ? recordTimes.length - 1 : idx);
    const valueText = (u, raw, series, idx) => plot.texts[at(idx)] ?? '--';
    const timeText = (u, raw, series, idx) => (recordTimes.length ? time(recordTimes[at(idx)]) : '--');
    if (window.uPlot) {
      plot.chart = new window.uPlot({
        width: Math.max(300, $('plots').clientWidth - 4), height: 160, title: name,
        scales: { x: { time: false }, y: { range: valueRange } },
        series: [{ label: 'model time', value: timeText }, { label: name, stroke: '#0969da', spanGaps: false, value: valueText }],
      }, [[], []], box);
    }
    plots.set(name, plot);
    return plot;
  }

  // A variable that keeps one value (a valve left shut: 0) gets an axis around it, not a range
  // of nothing.
  function valueRange(u, min, max) {
    if (min === null || max === null) return [0, 1];
    if (min === max) {
      const pad = Math.abs(min) / 10 || 1;
      return [min - pad, max + pad];
    }
    return window.uPlot.rangeNum(min, max, 0.1, true);
  }

  function redrawPlots() {
    for (const plot of plots.values()) {
      if (!plot.dirty || !plot.chart) continue;
      const values = plot.values.slice();
      while (values.length < recordTimes.length) values.push(null);
      plot.chart.setData([recordTimes.slice(), values]);
      if (plot.chart.cursor.idx === null || plot.chart.cursor.idx === undefined) plot.chart.setLegend({ idx: null });
      plot.dirty = false;
    }
  }

  // Stream and stop -----------------------------------------------------------------------------
  function connect() {
    const stream = new EventSource('events' + query);
    stream.onopen = () => { $('connection').textContent = 'live'; $('connection').className = 'state live'; };
    stream.onerror = () => { $('connection').textContent = 'reconnecting'; $('connection').className = 'state'; };
    stream.onmessage = (message) => {
      const data = JSON.parse(message.data);
      if (data.snapshot) return applySnapshot(data.snapshot);
      stats.batches++;
      stats.events += data.events.length;
      stats.dropped += data.dropped || 0;
      if (data.dropped) $('dropped').textContent = '(' + stats.dropped + ' entries not shown: too fast to read)';
      applyEvents(data.events);
      stats.lastLagMs = Date.now() - data.sent * 1000;
      stats.maxLagMs = Math.max(stats.maxLagMs, stats.lastLagMs);
    };
  }

  const stopQuestion = 'Stop every run that has not ended?\n\n' +
    'Each run ends at once: no further line, event block or ramp step, and its pending event blocks never run. ' +
    'The plant is not stopped or reset: the simulator goes on with the values the runs wrote last.';
  $('stop').addEventListener('click', async () => {
    if (!window.confirm(stopQuestion)) return;
    $('stop-result').textContent = 'stopping…';
    try {
      const answer = await fetch('stop' + query, { method: 'POST' });
      $('stop-result').textContent = answer.ok ? 'stop sent' : 'refused: ' + (await answer.text());
    } catch (error) {
      $('stop-result').textContent = 'no answer: ' + error;
    }
  });

  window.zupConsole = {
    stats,
    currentLine: (index) => { const run = Array.from(runs.values())[index || 0]; return run ? run.current : 0; },
    plotPoints: (name) => { const plot = plots.get(name); return plot ? plot.values.filter((v) => v !== null).length : 0; },
    plotRange: (name) => { const plot = plots.get(name); return plot && plot.chart ? [plot.chart.scales.y.min, plot.chart.scales.y.max] : null; },
    legend: (name) => { const plot = plots.get(name); return plot ? Array.from(plot.box.querySelectorAll('.u-legend .u-value'), (el) => el.textContent) : null; },
  };
  connect();
})();
