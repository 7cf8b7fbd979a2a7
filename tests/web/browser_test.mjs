// Browser tests of brevanti-host's web console: the built host runs as a
// process in a fresh temporary directory, and Debian's Chromium, driven
// headless through playwright-core, uses the page as a person would.
//
//   node browser_test.mjs SCENARIO [--screenshot FILE]
//
// HOST_EXE names the host; BREVANTI_WEB_MODULES the node_modules folder
// holding playwright-core. Every wait is for an event, with a bound.
import {spawn, execFileSync} from 'node:child_process';
import {mkdirSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

const require = createRequire(join(process.env.BREVANTI_WEB_MODULES || '.', 'playwright-core'));
const {chromium} = require('playwright-core');

const hostExe = process.env.HOST_EXE;
const scenario = process.argv[2];
const screenshotAt = process.argv.indexOf('--screenshot');
const screenshot = screenshotAt > 0 ? process.argv[screenshotAt + 1] : null;

function fail(message) {
  throw new Error(message);
}

// The host as a child process; lines of its standard output are kept.
class Host {
  constructor(args, cwd) {
    this.lines = [];
    this.waiters = [];
    this.process = spawn(hostExe, args, {cwd, stdio: ['pipe', 'pipe', 'pipe']});
    let partial = '';
    const take = (chunk) => {
      partial += chunk.toString();
      let newline;
      while ((newline = partial.indexOf('\n')) >= 0) {
        this.lines.push(partial.slice(0, newline));
        partial = partial.slice(newline + 1);
      }
      this.waiters = this.waiters.filter((w) => !w());
    };
    this.process.stdout.on('data', take);
    this.process.stderr.on('data', take);
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
  }
  waitFor(pattern, ms = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no line like ' + pattern + ' in:\n' + this.lines.join('\n'))), ms);
      const check = () => {
        const line = this.lines.find((l) => pattern.test(l));
        if (!line) return false;
        clearTimeout(timer);
        resolve(line);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }
  send(line) { this.process.stdin.write(line + '\n'); }
  async quit() {
    this.send('quit');
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 15000);
    const code = await this.exited;
    clearTimeout(timer);
    if (code !== 0) fail('the host exited with ' + code + ':\n' + this.lines.join('\n'));
  }
  async url() {
    const line = await this.waitFor(/web console http:\/\/\S+/);
    return line.match(/web console (http:\/\/\S+)/)[1];
  }
}

async function browser() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).trim();
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox'); // CI runs as root
  return chromium.launch({executablePath, headless: true, args});
}

// Opens the page and collects what the browser reports as errors.
async function openPage(context, url) {
  const page = await context.newPage();
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('#connection.up', {timeout: 10000});
  return page;
}

const text = (page, selector) => page.locator(selector).first().textContent();

async function waitUntil(what, predicate, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await predicate()) return;
    if (Date.now() > end) fail('timed out waiting until ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function row(page, name) {
  return page.locator(`#variables tbody tr[data-name="${name}"]`);
}

// The strokes of the first series (its colour) on the chart's canvas.
async function trendPixels(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('#trend canvas');
    if (!canvas) return 0;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4)
      if (Math.abs(data[i] - 0xe6) < 12 && Math.abs(data[i + 1] - 0x39) < 12 && Math.abs(data[i + 2] - 0x46) < 12) ++count;
    return count;
  });
}

const scenarios = {
  // The page loads cleanly, and values change while the door runs.
  async loads(dir) {
    const host = new Host(['--simulate', '--travel', '3s', '--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    try {
      const page = await openPage(await b.newContext(), await host.url());
      const firstTick = Number(await text(page, '#tick'));
      // Opened once the page is connected: a browser slow to start (a busy
      // machine) must not miss the opening phase.
      host.send('open');
      await waitUntil('the door moves', async () => (await text(page, '#door-phase')) === 'opening');
      // The hold time counts from the request's end on, while the door still opens.
      await waitUntil('hold left shows while HOLD_TIMER.ET counts', async () =>
        (await text(page, '#door-phase')) !== 'opening' ||
        ((await text(page, '#variables tr[data-name="HOLD_TIMER.ET"] td.value')) !== 'T#0s' &&
         /^\d+\.\d s$/.test(await text(page, '#door-hold'))));
      if ((await text(page, '#door-phase')) === 'opening' &&
          (await text(page, '#variables tr[data-name="HOLD_TIMER.ET"] td.value')) !== 'T#0s' &&
          (await text(page, '#door-hold')) === '-')
        fail('hold left shows - while HOLD_TIMER.ET counts');
      await waitUntil('MOTOR_OPEN shows TRUE', async () =>
        (await text(page, '#variables tr[data-name="MOTOR_OPEN"] td.value')) === 'TRUE');
      await waitUntil('the door is open', async () => (await text(page, '#door-phase')) === 'open');
      // The page's values follow: the open limit is reached and the motor stops.
      await waitUntil('the open limit shows reached', async () => (await text(page, '#door-open-limit')) === 'reached');
      await waitUntil('MOTOR_OPEN shows FALSE again', async () =>
        (await text(page, '#variables tr[data-name="MOTOR_OPEN"] td.value')) === 'FALSE');
      if (Number(await text(page, '#tick')) <= firstTick) fail('the tick did not advance');
      if ((await page.locator('#variables tbody tr').count()) !== 40) fail('not every variable is listed');
      await page.fill('#filter', 'hold_timer');
      await waitUntil('the filter hides the others', async () =>
        (await page.locator('#variables tbody tr:visible').count()) === 10);
      if (page.errors.length) fail('console errors: ' + page.errors.join('; '));
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // Forcing OPEN_REQUEST from the page opens the door; a bad literal is
  // refused next to its field; release clears the mark.
  async force(dir) {
    const host = new Host(['--simulate', '--travel', '500ms', '--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    try {
      const page = await openPage(await b.newContext(), await host.url());
      const open = row(page, 'OPEN_REQUEST');
      await open.locator('input[type=text]').fill('maybe');
      await open.locator('button.force-button').click();
      await waitUntil('the error shows', async () => /not a BOOL|BOOL/.test(await open.locator('.error').textContent()));
      // The refusal was about what was typed: clearing the field clears it.
      await open.locator('input[type=text]').fill('');
      if ((await open.locator('.error').textContent()) !== '') fail('the old error stayed beside the cleared field');
      await open.locator('input[type=text]').fill('maybe');
      await open.locator('button.force-button').click();
      await waitUntil('the error shows again', async () => /BOOL/.test(await open.locator('.error').textContent()));
      await open.locator('input[type=text]').fill('TRUE');
      await open.locator('button.force-button').click();
      await waitUntil('the force mark shows', async () => /FORCED · web/.test(await open.locator('td.forced').textContent()));
      if ((await open.locator('.error').textContent()) !== '') fail('the error stayed');
      await waitUntil('the door opens', async () => /opening|open/.test(await text(page, '#door-phase')));
      await host.waitFor(/door opening/);
      await open.locator('input[type=text]').fill('FALSE');
      await open.locator('button.force-button').click();
      await open.locator('button.release-button').click();
      await waitUntil('the mark goes', async () => (await open.locator('td.forced').textContent()) === '');
      // The refused literal's 400 is reported by the browser; nothing else may be.
      const others = page.errors.filter((e) => !/status of 400/.test(e));
      if (others.length) fail('console errors: ' + others.join('; '));
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // A picked variable is drawn; pause keeps the chart still.
  async trend(dir) {
    const host = new Host(['--simulate', '--travel', '2s', '--open-at', '200ms', '--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    try {
      const page = await openPage(await b.newContext(), await host.url());
      await row(page, 'HOLD_TIMER.ET').locator('input.pick').check();
      await row(page, 'MOTOR_OPEN').locator('input.pick').check();
      await waitUntil('points are drawn', async () =>
        Number(await page.locator('#trend').getAttribute('data-points')) > 10 && (await trendPixels(page)) > 20);
      await page.click('#trend-pause');
      const paused = await page.locator('#trend').getAttribute('data-points');
      await page.waitForTimeout(500);
      if ((await page.locator('#trend').getAttribute('data-points')) !== paused) fail('the chart moved while paused');
      // Zoom in by dragging, then Reset zoom while still paused: the whole
      // window of the paused data again.
      const xRange = () => page.evaluate(() => [state.trend.chart.scales.x.min, state.trend.chart.scales.x.max]);
      const [fullMin, fullMax] = await xRange();
      await page.locator('#trend').scrollIntoViewIfNeeded();
      const over = await page.locator('#trend .u-over').boundingBox();
      await page.mouse.move(over.x + over.width * 0.4, over.y + over.height / 2);
      await page.mouse.down();
      await page.mouse.move(over.x + over.width * 0.6, over.y + over.height / 2, {steps: 5});
      await page.mouse.up();
      const [zoomMin, zoomMax] = await xRange();
      if (!(zoomMax - zoomMin < (fullMax - fullMin) * 0.5)) fail('the drag did not zoom: ' + [zoomMin, zoomMax]);
      await page.click('#trend-reset');
      const [resetMin, resetMax] = await xRange();
      if (Math.abs(resetMin - fullMin) > 1e-6 || Math.abs(resetMax - fullMax) > 1e-6)
        fail('Reset zoom while paused: ' + [resetMin, resetMax] + ' instead of ' + [fullMin, fullMax]);
      await page.click('#trend-pause');
      // Axes in the variables' units: a duration (ET), a BOOL's own axis,
      // and no TRUE/FALSE axis without a BOOL; times of day in ISO form.
      const labels = () => page.evaluate(() => state.trend.chart.axes.map((a) => (a._values || []).join('|')));
      await waitUntil('axes labelled', async () => (await labels()).every((l) => l !== ''));
      let axes = await labels();
      if (!/^\d\d:\d\d:\d\d(\.\d{3})?\n\d{4}-\d\d-\d\d/.test(axes[0])) fail('time axis: ' + axes[0]);
      if (!axes.slice(1).some((a) => /^(-?[\d.]+ (ms|s|min|h)\|?)+$/.test(a))) fail('no duration axis: ' + axes);
      if (!axes.some((a) => /TRUE/.test(a))) fail('no TRUE/FALSE axis with MOTOR_OPEN drawn: ' + axes);
      await row(page, 'MOTOR_OPEN').locator('input.pick').uncheck();
      await row(page, 'HOLD_TIMER.NOW').locator('input.pick').check();
      await waitUntil('axes relabelled', async () => (await labels()).every((l) => l !== ''));
      axes = await labels();
      if (axes.some((a) => /TRUE|FALSE/.test(a))) fail('a TRUE/FALSE axis without a BOOL: ' + axes);
      if (!axes.slice(1).some((a) => /^(\d\d:\d\d:\d\d(\.\d{3})?\|?)+$/.test(a))) fail('HOLD_TIMER.NOW not as times of day: ' + axes);
      if (axes.some((a) => /0,000|[ap]m\b|\d+\/\d+\/\d+/.test(a))) fail('labels like 0,000 or US dates: ' + axes);
      // The legend under the cursor: the same date format as the log.
      await page.locator('#trend').scrollIntoViewIfNeeded();
      const now = await page.locator('#trend .u-over').boundingBox();
      const legend = page.locator('#trend .u-legend .u-series').first().locator('.u-value');
      let step = 0;
      await waitUntil('the legend shows the time under the cursor', async () => {
        await page.mouse.move(now.x + now.width * (0.5 + 0.01 * (step++ % 10)), now.y + now.height / 2);
        return /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/.test(await legend.textContent());
      }, 5000);
      if (page.errors.length) fail('console errors: ' + page.errors.join('; '));
      if (screenshot) {
        await row(page, 'OPEN_REQUEST').locator('input[type=text]').fill('TRUE');
        await waitUntil('the door has moved', async () => Number((await text(page, '#door-position')).replace('%', '')) > 40);
        await page.setViewportSize({width: 1280, height: 1100});
        await page.waitForTimeout(1500);
        await page.screenshot({path: screenshot, fullPage: true});
      }
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // A record written with the console's log command appears, as text.
  async log(dir) {
    const host = new Host(['--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    try {
      const page = await openPage(await b.newContext(), await host.url());
      host.send('log 3 probe <img src=x onerror=alert(1)> done');
      const first = page.locator('#log tbody tr').first();
      await waitUntil('the record appears first', async () => /probe <img/.test(await first.textContent()));
      if ((await first.locator('td.level').textContent()) !== 'debug') fail('no level name');
      if (!/\d\d:\d\d:\d\d\.\d{3} [+-]\d{4}$/.test(await first.locator('td.time').textContent())) fail('no zone in the time');
      if ((await page.locator('#log img').count()) !== 0) fail('log text became markup');
      if (page.errors.length) fail('console errors: ' + page.errors.join('; '));
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // The status panel says when retain saves fail, and why, and when they
  // succeed again (a directory where the temporary file goes fails them).
  async retain(dir) {
    mkdirSync(join(dir, 'retain_buffer_file.tmp'));
    const host = new Host(['--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    try {
      const page = await openPage(await b.newContext(), await host.url());
      await waitUntil('the failure shows', async () =>
        /^failing since .*: create retain_buffer_file\.tmp: /.test(await text(page, '#st-retain-state')));
      if (!(await page.locator('#st-retain-state.bad').count())) fail('the failure is not marked');
      if ((await text(page, '#st-retain-failures')) !== '1') fail('not one failure episode');
      if (screenshot) await page.screenshot({path: screenshot, fullPage: true});
      rmSync(join(dir, 'retain_buffer_file.tmp'), {recursive: true});
      await waitUntil('the recovery shows', async () => (await text(page, '#st-retain-state')) === 'ok');
      if (!/^saved \d{4}-/.test(await text(page, '#st-retain'))) fail('no last save');
      if (page.errors.length) fail('console errors: ' + page.errors.join('; '));
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // The status panel says where the start restored from and why a file was
  // not used, from the host's own reading (the library logs nothing about a
  // file too short for its header).
  async retainStart(dir) {
    writeFileSync(join(dir, 'retain_buffer_file'), Buffer.alloc(4));
    const host = new Host(['--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    try {
      const page = await openPage(await b.newContext(), await host.url());
      await waitUntil('the start shows', async () => (await text(page, '#st-retain-restored')) === 'initial values');
      const refused = await text(page, '#st-retain-refused');
      if (refused !== 'retain_buffer_file: it is 4 bytes long, too short for a retain file; the next save replaces it')
        fail('the primary\'s reason is not shown: ' + refused);
      if (page.errors.length) fail('console errors: ' + page.errors.join('; '));
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // The page reconnects to a host that restarted on the same port.
  async reconnect(dir) {
    let host = new Host(['--no-python', '--http', '127.0.0.1:0'], dir);
    const url = await host.url();
    const b = await browser();
    try {
      const page = await openPage(await b.newContext(), url);
      host.send('log 2 before the restart');
      await waitUntil('the first log', async () => /before the restart/.test(await text(page, '#log tbody')));
      await host.quit();
      await page.waitForSelector('#connection.down', {timeout: 10000});
      host = new Host(['--no-python', '--http', new URL(url).host], dir);
      await host.url();
      host.send('log 2 first words of the new host');
      await page.waitForSelector('#connection.up', {timeout: 15000});
      host.send('log 2 after the restart');
      await waitUntil('the new host\'s log', async () => /after the restart/.test(await text(page, '#log tbody')));
      // The new host's first record, written before the page came back,
      // though the page had read further in the old host's history.
      await waitUntil('the new host\'s first log', async () => /first words/.test(await text(page, '#log tbody')));
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // 800 px: a row's field and buttons stay on one line. 1280 x 800: the log
  // is one click away, without scrolling.
  async layout(dir) {
    const host = new Host(['--simulate', '--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    try {
      const url = await host.url();
      host.send('log 2 a record to find');
      const narrow = await openPage(await b.newContext({viewport: {width: 800, height: 900}}), url);
      const rows = await narrow.evaluate(() => [...document.querySelectorAll('#variables tbody tr')].map((tr) => {
        const input = tr.querySelector('td.force input').getBoundingClientRect();
        const release = tr.querySelector('button.release-button').getBoundingClientRect();
        return {name: tr.dataset.name, height: tr.getBoundingClientRect().height, inputTop: input.top, releaseTop: release.top};
      }));
      const wrapped = rows.filter((r) => Math.abs(r.releaseTop - r.inputTop) > 4);
      if (wrapped.length) fail('at 800 px Release wraps under the field in ' + wrapped.map((r) => r.name).join(', '));
      const tall = rows.filter((r) => r.height > 45);
      if (tall.length > 3) fail('at 800 px rows grew: ' + tall.map((r) => r.name + ' ' + r.height).join(', '));
      if ((await narrow.evaluate(() => document.documentElement.scrollWidth)) > 800) fail('wider than 800 px');
      if (screenshot) await narrow.screenshot({path: screenshot.replace(/(\.png)?$/, '-800.png'), fullPage: true});

      const wide = await openPage(await b.newContext({viewport: {width: 1280, height: 800}}), url);
      const tab = await wide.locator('#tab-log').boundingBox();
      if (!tab || tab.y + tab.height > 800) fail('the log tab is below the screen: ' + JSON.stringify(tab));
      await wide.click('#tab-log');
      const first = wide.locator('#log tbody tr', {hasText: 'a record to find'}).first();
      await first.waitFor({state: 'visible', timeout: 10000});
      const box = await first.boundingBox();
      if (box.y + box.height > 800) fail('the log record is below the screen at 1280 x 800: ' + box.y);
      if ((await wide.evaluate(() => window.scrollY)) !== 0) fail('the page scrolled');
      if (!/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}$/.test(await first.locator('td.time').textContent()))
        fail('log time not in the ISO form');
      await wide.click('#tab-variables');
      if (!(await wide.locator('#variables tbody tr').first().isVisible())) fail('the variables tab does not come back');
      if (screenshot) await wide.screenshot({path: screenshot.replace(/(\.png)?$/, '-1280.png')});
      for (const page of [narrow, wide])
        if (page.errors.length) fail('console errors: ' + page.errors.join('; '));
    } finally {
      await b.close();
      await host.quit();
    }
  },

  // With every event stream taken, a new page still shows the values by
  // polling, says so, and goes live once a stream is free.
  async fallback(dir) {
    const host = new Host(['--simulate', '--no-python', '--http', '127.0.0.1:0'], dir);
    const b = await browser();
    const streams = [];
    try {
      const url = new URL(await host.url());
      const http = await import('node:http');
      for (let i = 0; i < 32; ++i)
        streams.push(await new Promise((resolve, reject) => {
          const request = http.get({host: url.hostname, port: url.port, path: '/api/events'}, (response) => {
            if (response.statusCode !== 200) reject(new Error('stream ' + i + ': ' + response.statusCode));
            response.once('data', () => resolve(request));
          });
          request.on('error', reject);
        }));
      const page = await (await b.newContext()).newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e)));
      await page.goto(url.href);
      await page.waitForSelector('#connection.poll', {timeout: 10000});
      if (!/polled once a second/.test(await text(page, '#notice'))) fail('no notice: ' + (await text(page, '#notice')));
      const firstTick = Number(await text(page, '#tick'));
      await waitUntil('values come and the tick advances', async () =>
        Number(await text(page, '#tick')) > firstTick &&
        (await text(page, '#variables tr[data-name="HOLD_TIMER.PT"] td.value')) === 'T#10s');
      const status = await (await fetch(new URL('/api/status', url))).json();
      if (!(status.web.refused_streams >= 1)) fail('refusals not counted: ' + JSON.stringify(status.web));
      for (const request of streams.splice(0)) request.destroy();
      await page.waitForSelector('#connection.up', {timeout: 20000});
      if (!(await page.locator('#notice').isHidden())) fail('the notice stayed');
      if (page.errors.length) fail('page errors: ' + page.errors.join('; '));
    } finally {
      for (const request of streams) request.destroy();
      await b.close();
      await host.quit();
    }
  },

  // With a token the page asks for it, and works once it is given.
  async login(dir) {
    const host = new Host(['--no-python', '--http', '127.0.0.1:0', '--http-token', 'secret-token-42'], dir);
    const b = await browser();
    try {
      const page = await (await b.newContext()).newPage();
      await page.goto(await host.url());
      if (!page.url().endsWith('/login')) fail('no login form: ' + page.url());
      await page.fill('input[name=token]', 'wrong-token');
      await page.click('button[type=submit]');
      await page.waitForSelector('#failed:not([hidden])', {timeout: 5000});
      await page.fill('input[name=token]', 'secret-token-42');
      await page.click('button[type=submit]');
      await page.waitForSelector('#connection.up', {timeout: 10000});
      await page.waitForSelector('#variables tbody tr', {timeout: 5000});
    } finally {
      await b.close();
      await host.quit();
    }
  },
};

if (!scenarios[scenario]) {
  console.error('usage: node browser_test.mjs ' + Object.keys(scenarios).join('|') + ' [--screenshot FILE]');
  process.exit(2);
}
const dir = mkdtempSync(join(tmpdir(), 'brevanti-web-'));
try {
  await scenarios[scenario](dir);
  console.log('passed: ' + scenario);
} catch (error) {
  console.error('FAILED: ' + scenario + ': ' + error.message);
  process.exitCode = 1;
} finally {
  rmSync(dir, {recursive: true, force: true});
}
