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
      await page.click('#trend-pause');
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
