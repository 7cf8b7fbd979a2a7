'use strict';
// The web console's page. Everything shown comes from the host's event
// stream (/api/events: hello, update, log) and is put into the page as
// text (textContent), never as markup, so no value or log text can run.
// The stream reconnects by itself; a host that restarted is recognised by
// its new instance and the page starts afresh. When the host refuses the
// stream (it serves a limited number at once), the page polls
// /api/values and /api/log once a second instead, says so, and tries the
// stream again every 10 s.

const $ = (id) => document.getElementById(id);

const state = {
  instance: null,
  variables: [],      // {row, name, type, tr, cells...}
  byName: new Map(),
  logNext: 0,         // the next history index wanted from the host
  logRows: 0,
  source: null,
  lastMessage: 0,
  polling: null,      // the interval that polls while the host refuses a stream
  logUnseen: 0,       // records that came while the log's tab was not shown
  trend: {times: [], values: new Map(), picked: [], chart: null, paused: false, zoomed: false},
};

const kPollMs = 1000;
const kStreamRetryMs = 10000;

const kLogRowsKept = 500;
const kTrendSeconds = 300;
const kTrendable = new Set(['BOOL', 'SINT', 'INT', 'DINT', 'LINT', 'USINT', 'UINT', 'UDINT', 'ULINT',
                            'BYTE', 'WORD', 'DWORD', 'LWORD', 'REAL', 'LREAL', 'TIME']);

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function setText(id, text) {
  const node = $(id);
  if (node.textContent !== text) node.textContent = text;
}

function shown(value) {
  if (value === null || value === undefined) return '?';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (typeof value === 'string') return value;
  return String(value);
}

async function getJson(path) {
  const response = await fetch(path, {credentials: 'same-origin'});
  if (!response.ok) throw new Error(path + ': ' + response.status);
  return response.json();
}

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body || {}),
    credentials: 'same-origin',
  });
  let answer = {};
  try { answer = await response.json(); } catch (e) { answer = {error: response.statusText}; }
  return {ok: response.ok, status: response.status, answer};
}

// ---- Variables ------------------------------------------------------------

function buildVariables(list) {
  const body = document.querySelector('#variables tbody');
  body.replaceChildren();
  state.variables = [];
  state.byName.clear();
  for (const v of list) {
    const tr = el('tr');
    tr.dataset.name = v.name;
    const pick = el('input');
    pick.type = 'checkbox';
    pick.className = 'pick';
    pick.disabled = !kTrendable.has(v.type);
    pick.title = pick.disabled ? 'not drawn' : 'draw in the trend';
    pick.addEventListener('change', () => pickTrend(v.name, pick.checked));
    const pickCell = el('td');
    pickCell.append(pick);
    const value = el('td', '?', 'value');
    const forced = el('td', '', 'forced');
    const force = el('td', undefined, 'force');
    const input = el('input');
    input.type = 'text';
    input.placeholder = v.type === 'BOOL' ? 'TRUE' : v.type === 'TIME' ? 'T#2s' : 'IEC literal';
    input.setAttribute('aria-label', 'value for ' + v.name);
    const forceButton = el('button', 'Force', 'force-button');
    forceButton.type = 'button';
    const releaseButton = el('button', 'Release', 'release-button');
    releaseButton.type = 'button';
    const error = el('span', '', 'error');
    // A refusal is about what was typed: it goes when the field changes.
    input.addEventListener('input', () => { error.textContent = ''; });
    forceButton.addEventListener('click', () => forceVariable(v.name, input, error));
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') forceVariable(v.name, input, error); });
    releaseButton.addEventListener('click', () => releaseVariable(v.name, error));
    force.append(input, forceButton, releaseButton, error);
    tr.append(pickCell, el('td', v.name, 'name'), el('td', v.type, 'type'), value, forced, force);
    body.append(tr);
    const entry = {...v, tr, value, forced, pick, shown: null, forcedBy: null};
    state.variables.push(entry);
    state.byName.set(v.name, entry);
  }
  applyFilter();
}

function applyFilter() {
  const text = $('filter').value.trim().toUpperCase();
  for (const v of state.variables)
    v.tr.hidden = text !== '' && !v.name.toUpperCase().includes(text);
}

async function forceVariable(name, input, error) {
  error.textContent = '';
  const result = await post('/api/variables/' + encodeURIComponent(name) + '/force', {value: input.value});
  if (!result.ok) error.textContent = result.answer.error || ('refused (' + result.status + ')');
}

async function releaseVariable(name, error) {
  error.textContent = '';
  const result = await post('/api/variables/' + encodeURIComponent(name) + '/release');
  if (!result.ok) error.textContent = result.answer.error || ('refused (' + result.status + ')');
}

function showValues(update) {
  const forced = update.forced || {};
  for (const v of state.variables) {
    const text = shown(update.values[v.name]);
    if (v.shown !== text) {
      v.shown = text;
      v.value.textContent = text;
    }
    const by = forced[v.name] || null;
    if (v.forcedBy !== by) {
      v.forcedBy = by;
      v.forced.replaceChildren();
      if (by) v.forced.append(el('span', 'FORCED · ' + by, 'badge'));
      v.tr.classList.toggle('forced', by !== null);
    }
  }
}

// ---- Door and status ------------------------------------------------------

function showDoor(door, values) {
  $('door-absent').hidden = door !== null;
  $('door-present').hidden = door === null;
  if (!door) return;
  const position = Math.round(door.position);
  $('door-bar').style.width = position + '%';
  setText('door-position', position + '%');
  setText('door-phase', door.phase);
  setText('door-motor', door.motor === 'open' ? 'opening ▶' : door.motor === 'close' ? '◀ closing' : 'off');
  // Normally closed contacts: FALSE at their own end position.
  const limit = (name) => values[name] === false ? 'reached' : values[name] === true ? 'free' : '?';
  setText('door-open-limit', limit('OPEN_LIMIT_NC'));
  setText('door-closed-limit', limit('CLOSED_LIMIT_NC'));
  setText('door-hold', door.hold_left_ms === null ? '-' : (door.hold_left_ms / 1000).toFixed(1) + ' s');
}

function ms(value) { return value.toFixed(2) + ' ms'; }

// The retain object: saves ok or failing (since, reason), episodes, refusals.
function showRetain(retain) {
  const backup = retain['retain_buffer_file.bak'];
  setText('st-retain', retain.saved ? 'saved ' + retain.saved + (backup ? ', backup kept' : '') : 'no retain file yet');
  setText('st-retain-state', retain.state === 'failing'
      ? 'failing since ' + retain.since + ': ' + retain.reason : (retain.state || '-'));
  $('st-retain-state').classList.toggle('bad', retain.state === 'failing');
  setText('st-retain-failures', retain.failures === undefined ? '-' : String(retain.failures));
  // Where the start restored from, and why a file was passed over, as the
  // host read the files; the library's own refusal record otherwise.
  setText('st-retain-restored', retain.restored ? 'from ' + retain.restored
      : (retain.not_used ? 'initial values' : '-'));
  const passedOver = Object.entries(retain.not_used || {})
      .filter(([file]) => (retain.reasons || {})[file] !== 'missing')
      .map(([file, why]) => file + ': ' + why);
  setText('st-retain-refused', passedOver.length ? passedOver.join('; ') : (retain.refused || 'none'));
}

function showStatus(status) {
  setText('st-state', status.state);
  setText('st-tick', String(status.tick));
  const cycle = status.cycle || {};
  setText('st-period', cycle.configured_ms === undefined ? '-' : ms(cycle.configured_ms));
  const p = cycle.period_ms;
  setText('st-measured', !p ? 'measuring'
      : 'min ' + ms(p.min) + ', mean ' + ms(p.mean) + ', max ' + ms(p.max) + ' (' + cycle.cycles_per_s + ' cycles/s)');
  setText('st-lost', cycle.periods_lost === undefined ? '-' : String(cycle.periods_lost));
  setText('st-samples', String(status.samples));
  showRetain(status.retain || {});
  setText('st-python', status.python ? String(status.python.evaluations) : 'not running');
  setText('st-sync', status.sync ? status.sync.text + (cycle.sync_phase !== undefined ? ' (measured at the PLC: ' + cycle.sync_phase + ' %)' : '') : 'no sync source');
  setText('st-forced', status.forced.length === 0 ? 'nothing'
      : status.forced.map((f) => f.name + ' (' + f.by + ')').join(', '));
  setText('st-clients', String(status.web.clients));
  setText('st-front-ends', status.front_ends.length === 0 ? 'none'
      : status.front_ends.map((f) => f.status).join('; '));
  $('door-open').disabled = status.door === null;
}

// ---- Log --------------------------------------------------------------------

function addLog(message) {
  const body = document.querySelector('#log tbody');
  const next = message.next;
  for (const r of message.records) {
    if (r.seq < state.logNext) continue; // already shown
    const tr = el('tr', undefined, 'level-' + r.level);
    tr.append(el('td', r.time + ' ' + r.zone, 'time'), el('td', r.name, 'level'), el('td', String(r.index)),
              el('td', String(r.tick)), el('td', r.text, 'text'));
    body.prepend(tr); // newest first
    if ($('log-panel').hidden) ++state.logUnseen;
    if (++state.logRows > kLogRowsKept) {
      body.lastElementChild.remove();
      --state.logRows;
    }
  }
  state.logNext = Math.max(state.logNext, next);
  setText('log-new', state.logUnseen > 0 ? String(state.logUnseen) : '');
}

function showTab(name) {
  for (const tab of ['variables', 'log']) {
    $('tab-' + tab).setAttribute('aria-selected', String(tab === name));
    $(tab + '-panel').hidden = tab !== name;
  }
  if (name === 'log') {
    state.logUnseen = 0;
    setText('log-new', '');
  }
}

// ---- Trend ------------------------------------------------------------------

function trendNumber(v, update) {
  if (v.type === 'TIME') return update.ms[v.name];
  const value = update.values[v.name];
  if (typeof value === 'boolean') return value ? 1 : 0;
  return typeof value === 'number' ? value : null;
}

function recordTrend(update) {
  const t = state.trend;
  t.times.push(update.time_ms / 1000);
  for (const v of state.variables) {
    if (!kTrendable.has(v.type)) continue;
    if (!t.values.has(v.name)) t.values.set(v.name, new Array(t.times.length - 1).fill(null));
    t.values.get(v.name).push(trendNumber(v, update));
  }
  const oldest = update.time_ms / 1000 - kTrendSeconds;
  let drop = 0;
  while (drop < t.times.length && t.times[drop] < oldest) ++drop;
  if (drop > 0) {
    t.times.splice(0, drop);
    for (const series of t.values.values()) series.splice(0, drop);
  }
}

// Copies: the chart keeps what it was given while paused, though the
// series grow on.
function trendData() {
  const t = state.trend;
  return [t.times.slice(), ...t.picked.map((name) => (t.values.get(name) || []).slice())];
}

function pickTrend(name, on) {
  const t = state.trend;
  t.picked = t.picked.filter((n) => n !== name);
  if (on) t.picked.push(name);
  makeChart();
}

// ---- Trend axes: each in the unit of what it shows ---------------------------

function pad(n, width = 2) { return String(n).padStart(width, '0'); }
// One date format on the page, as the log's: 2027-01-03 04:17:46.200.
function isoDate(d) { return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); }
function isoTime(d, withMs) {
  return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()) +
      (withMs ? '.' + pad(d.getMilliseconds(), 3) : '');
}

// A TIME that reads as a clock (milliseconds since 1970, as HOLD_TIMER.NOW
// does) is drawn against the time of day; any other TIME is a duration.
const kClockMs = 1e11; // about three years

function trendUnit(v) {
  if (v.type === 'BOOL') return 'bool';
  if (v.type !== 'TIME') return 'number';
  const series = state.trend.values.get(v.name) || [];
  for (let i = series.length - 1; i >= 0; --i)
    if (series[i] !== null) return Math.abs(series[i]) >= kClockMs ? 'clock' : 'duration';
  return 'duration';
}

const kDurationUnits = [[86400000, 'd'], [3600000, 'h'], [60000, 'min'], [1000, 's'], [1, 'ms']];

// Durations in one unit for a whole axis, the one of its largest label, with
// the decimals its step needs.
function durationLabels(values, step) {
  const largest = Math.max(...values.map((v) => Math.abs(v)), Math.abs(step));
  const [unit, name] = kDurationUnits.find(([u]) => largest >= u) || [1, 'ms'];
  const decimals = Math.min(3, Math.max(0, Math.ceil(-Math.log10(step / unit) - 1e-9)));
  return values.map((v) => (v / unit).toFixed(decimals) + ' ' + name);
}

// One value to the millisecond, in the unit of its size.
function durationText(ms) { return durationLabels([ms], 1)[0]; }

function numberLabels(values, step) {
  const largest = Math.max(...values.map((v) => Math.abs(v)));
  if (largest >= 1e7) return values.map((v) => v === 0 ? '0' : v.toExponential(2));
  const decimals = Math.min(6, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9)));
  return values.map((v) => v.toFixed(decimals));
}

function clockLabels(values, step) {
  return values.map((v) => isoTime(new Date(v), step < 1000));
}

const kUnits = {
  number: {labels: numberLabels, value: (v) => String(v)},
  duration: {labels: durationLabels, value: durationText},
  clock: {labels: clockLabels, value: (v) => { const d = new Date(v); return isoDate(d) + ' ' + isoTime(d, true); }},
};

// An axis as wide as its longest label.
function axisSize(u, values) {
  const longest = Math.max(0, ...(values || []).map((v) => String(v).length));
  return 14 + 7 * longest;
}

function makeChart() {
  const t = state.trend;
  const box = $('trend');
  if (t.chart) { t.chart.destroy(); t.chart = null; }
  box.replaceChildren();
  if (t.picked.length === 0 || typeof uPlot === 'undefined') return;
  const colours = ['#e63946', '#457b9d', '#2a9d8f', '#f4a261', '#6a4c93', '#1d3557', '#b5179e', '#8d99ae'];
  const series = [{value: (u, v) => {
    if (v === null || v === undefined) return '-';
    const d = new Date(v * 1000);
    return isoDate(d) + ' ' + isoTime(d, true);
  }}];
  const used = new Set();
  for (const [i, name] of t.picked.entries()) {
    const v = state.byName.get(name);
    const unit = v ? trendUnit(v) : 'number';
    used.add(unit);
    series.push({
      label: name,
      stroke: colours[i % colours.length],
      width: 2,
      scale: unit,
      paths: unit === 'bool' ? uPlot.paths.stepped({align: 1}) : undefined,
      spanGaps: false,
      value: (u, x) => x === null || x === undefined ? '-'
          : unit === 'bool' ? (x ? 'TRUE' : 'FALSE') : kUnits[unit].value(x),
    });
  }
  // The time of day under every tick, the date under the first.
  const axes = [{
    space: 100, // pixels between ticks: room for a time with milliseconds
    values: (u, splits, axis, space, step) => splits.map((x, i) => {
      const d = new Date(x * 1000);
      const time = isoTime(d, step < 1);
      return i === 0 ? time + '\n' + isoDate(d) : time;
    }),
  }];
  const scales = {x: {time: true}};
  for (const unit of ['number', 'duration', 'clock'])
    if (used.has(unit)) {
      scales[unit] = {};
      axes.push({scale: unit, size: axisSize, values: (u, splits, axis, space, step) => kUnits[unit].labels(splits, step || 1)});
    }
  // A TRUE/FALSE axis only when a BOOL is drawn.
  if (used.has('bool')) {
    scales.bool = {range: [-0.1, 1.1]};
    axes.push({scale: 'bool', side: 1, values: (u, ticks) => ticks.map((v) => v === 1 ? 'TRUE' : v === 0 ? 'FALSE' : ''),
               splits: () => [0, 1], grid: {show: false}, size: 56});
  }
  const options = {
    width: Math.max(300, box.clientWidth || 800),
    height: 260,
    series,
    scales,
    axes,
    cursor: {drag: {x: true, y: false}},
    hooks: {setSelect: [() => { t.zoomed = true; }]},
  };
  t.chart = new uPlot(options, trendData(), box);
  box.dataset.points = String(t.times.length);
  showWindow();
}

// The chosen window of what the chart holds (its data stays as it was
// while paused), unless the user zoomed in.
function showWindow() {
  const t = state.trend;
  if (!t.chart || t.zoomed) return;
  const times = t.chart.data[0];
  if (times.length < 2) return;
  const seconds = Number($('trend-window').value);
  const now = times[times.length - 1];
  t.chart.setScale('x', {min: Math.max(times[0], now - seconds), max: now});
}

function drawTrend() {
  const t = state.trend;
  if (!t.chart || t.paused) return;
  t.chart.setData(trendData(), false);
  showWindow();
  $('trend').dataset.points = String(t.times.length);
}

// ---- Event stream -----------------------------------------------------------

// `how`: 'up' (a live stream), 'poll' (polling) or 'down'.
function setConnection(how, text) {
  const node = $('connection');
  node.className = 'connection ' + how;
  node.textContent = text;
}

function showNotice(text) {
  setText('notice', text);
  $('notice').hidden = text === '';
}

function onHello(hello, polled = false) {
  if (!polled) stopPolling();
  if (state.instance !== hello.instance) {
    // A new host (or the first): start afresh.
    state.instance = hello.instance;
    state.logNext = 0;
    state.logRows = 0;
    document.querySelector('#log tbody').replaceChildren();
    state.trend.times = [];
    state.trend.values.clear();
    const picked = state.trend.picked;
    buildVariables(hello.variables);
    state.trend.picked = picked.filter((name) => state.byName.has(name));
    for (const name of state.trend.picked) state.byName.get(name).pick.checked = true;
    makeChart();
  }
  if (!polled) setConnection('up', 'live');
}

function onUpdate(update) {
  setText('tick', String(update.tick));
  showValues(update);
  showStatus(update.status);
  showDoor(update.status.door, update.values);
  recordTrend(update);
  drawTrend();
}

function connect() {
  if (state.source) state.source.close();
  const query = state.instance ? '?instance=' + encodeURIComponent(state.instance) + '&from=' + state.logNext : '';
  const source = new EventSource('/api/events' + query);
  state.source = source;
  state.lastMessage = Date.now();
  const handle = (handler) => (e) => {
    state.lastMessage = Date.now();
    try { handler(JSON.parse(e.data)); } catch (error) { console.warn('bad event', error); }
  };
  source.addEventListener('hello', handle((hello) => onHello(hello)));
  source.addEventListener('update', handle(onUpdate));
  source.addEventListener('log', handle(addLog));
  source.onerror = () => {
    if (source.readyState !== EventSource.CLOSED) {
      if (!state.polling) setConnection('down', 'reconnecting');
      return; // the browser retries a dropped stream by itself
    }
    // Refused (too many streams, or the token): poll meanwhile, and try
    // the stream again later.
    startPolling();
    setTimeout(() => { if (state.source === source) connect(); }, kStreamRetryMs);
  };
}

// ---- Polling, while the host refuses a stream -------------------------------

function startPolling() {
  if (state.polling) return;
  state.polling = setInterval(pollOnce, kPollMs);
  pollOnce();
}

function stopPolling() {
  if (!state.polling) return;
  clearInterval(state.polling);
  state.polling = null;
  showNotice('');
}

async function pollOnce() {
  // A stream that comes while this waits takes over: nothing more is shown.
  const polling = state.polling;
  const current = () => polling !== null && state.polling === polling;
  try {
    const update = await getJson('/api/values');
    if (!current()) return;
    const status = update.status;
    if (state.instance !== status.instance) {
      const list = await getJson('/api/variables');
      if (!current()) return;
      onHello({instance: status.instance, door: status.door !== null, variables: list.variables}, true);
    }
    state.lastMessage = Date.now();
    onUpdate(update);
    const log = await getJson('/api/log?from=' + state.logNext);
    if (!current()) return;
    addLog(log);
    const web = status.web || {};
    setConnection('poll', 'polling');
    showNotice('No live stream: the host serves ' + (web.max_streams || 'a limited number of') +
               ' at once, all taken. Values are polled once a second.');
  } catch (error) {
    if (current()) setConnection('down', 'reconnecting');
  }
}

// A stream that says nothing for 20 s (updates come ten times a second, a
// keep-alive every 15 s) is dead even if the browser has not noticed.
setInterval(() => {
  if (!state.polling && Date.now() - state.lastMessage > 20000) {
    setConnection('down', 'reconnecting');
    connect();
  }
}, 5000);

$('filter').addEventListener('input', applyFilter);
$('door-open').addEventListener('click', async () => {
  setText('door-error', '');
  const result = await post('/api/door/open');
  if (!result.ok) setText('door-error', result.answer.error || 'refused');
});
$('trend-pause').addEventListener('click', () => {
  const t = state.trend;
  t.paused = !t.paused;
  $('trend-pause').textContent = t.paused ? 'Resume' : 'Pause';
  drawTrend();
});
// Also while paused: the paused data, over the chosen window.
$('trend-reset').addEventListener('click', () => {
  state.trend.zoomed = false;
  showWindow();
});
$('trend-window').addEventListener('change', () => showWindow());
$('tab-variables').addEventListener('click', () => showTab('variables'));
$('tab-log').addEventListener('click', () => showTab('log'));
window.addEventListener('resize', () => {
  const t = state.trend;
  if (t.chart) t.chart.setSize({width: Math.max(300, $('trend').clientWidth), height: 260});
});

connect();
