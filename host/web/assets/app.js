'use strict';
// The web console's page. Everything shown comes from the host's event
// stream (/api/events: hello, update, log) and is put into the page as
// text (textContent), never as markup, so no value or log text can run.
// The stream reconnects by itself; a host that restarted is recognised by
// its new instance and the page starts afresh.

const $ = (id) => document.getElementById(id);

const state = {
  instance: null,
  variables: [],      // {row, name, type, tr, cells...}
  byName: new Map(),
  logNext: 0,         // the next history index wanted from the host
  logRows: 0,
  source: null,
  lastMessage: 0,
  trend: {times: [], values: new Map(), picked: [], chart: null, paused: false, zoomed: false},
};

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
    if (++state.logRows > kLogRowsKept) {
      body.lastElementChild.remove();
      --state.logRows;
    }
  }
  state.logNext = Math.max(state.logNext, next);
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

function trendData() {
  const t = state.trend;
  return [t.times, ...t.picked.map((name) => t.values.get(name) || [])];
}

function pickTrend(name, on) {
  const t = state.trend;
  t.picked = t.picked.filter((n) => n !== name);
  if (on) t.picked.push(name);
  makeChart();
}

function makeChart() {
  const t = state.trend;
  const box = $('trend');
  if (t.chart) { t.chart.destroy(); t.chart = null; }
  box.replaceChildren();
  if (t.picked.length === 0 || typeof uPlot === 'undefined') return;
  const colours = ['#e63946', '#457b9d', '#2a9d8f', '#f4a261', '#6a4c93', '#1d3557', '#b5179e', '#8d99ae'];
  const series = [{}];
  for (const [i, name] of t.picked.entries()) {
    const v = state.byName.get(name);
    const bool = v && v.type === 'BOOL';
    series.push({
      label: v && v.type === 'TIME' ? name + ' (ms)' : name,
      stroke: colours[i % colours.length],
      width: 2,
      scale: bool ? 'bool' : 'y',
      paths: bool ? uPlot.paths.stepped({align: 1}) : undefined,
      spanGaps: false,
    });
  }
  const options = {
    width: Math.max(300, box.clientWidth || 800),
    height: 260,
    series,
    scales: {x: {time: true}, bool: {range: [-0.1, 1.1]}},
    axes: [{}, {scale: 'y'}, {scale: 'bool', side: 1, values: (u, ticks) => ticks.map((v) => v === 1 ? 'TRUE' : v === 0 ? 'FALSE' : ''),
                               splits: () => [0, 1], grid: {show: false}}],
    cursor: {drag: {x: true, y: false}},
    hooks: {setSelect: [() => { t.zoomed = true; }]},
  };
  t.chart = new uPlot(options, trendData(), box);
  box.dataset.points = String(t.times.length);
}

function drawTrend() {
  const t = state.trend;
  if (!t.chart || t.paused) return;
  const seconds = Number($('trend-window').value);
  const now = t.times.length ? t.times[t.times.length - 1] : 0;
  const oldest = t.times.length ? t.times[0] : 0;
  t.chart.setData(trendData(), false);
  // The window, or as much of it as there is data for.
  if (!t.zoomed && t.times.length > 1) t.chart.setScale('x', {min: Math.max(oldest, now - seconds), max: now});
  $('trend').dataset.points = String(t.times.length);
}

// ---- Event stream -----------------------------------------------------------

function setConnection(up, text) {
  const node = $('connection');
  node.className = 'connection ' + (up ? 'up' : 'down');
  node.textContent = text;
}

function onHello(hello) {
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
  setConnection(true, 'live');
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
  source.addEventListener('hello', handle(onHello));
  source.addEventListener('update', handle(onUpdate));
  source.addEventListener('log', handle(addLog));
  source.onerror = () => {
    setConnection(false, 'reconnecting');
    // The browser retries a dropped stream by itself, but not one that was
    // refused (too many clients, the token): retry those too.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
  };
}

// A stream that says nothing for 20 s (updates come ten times a second, a
// keep-alive every 15 s) is dead even if the browser has not noticed.
setInterval(() => {
  if (Date.now() - state.lastMessage > 20000) {
    setConnection(false, 'reconnecting');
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
$('trend-reset').addEventListener('click', () => {
  state.trend.zoomed = false;
  drawTrend();
});
window.addEventListener('resize', () => {
  const t = state.trend;
  if (t.chart) t.chart.setSize({width: Math.max(300, $('trend').clientWidth), height: 260});
});

connect();
