// The web panel of `pulx serve --sim` in headless Chromium (the system's
// browser, driven by playwright-core): the page loads and shows the device,
// an atlas record is picked from the library, played, drawn live on the
// canvas (its R waves at the spacing the record's heart rate gives), stopped,
// a second tab sees the same state, and a sequence runs and its report
// opens; twenty tabs share one event stream and Stop from the last is
// answered. The page has its icon and no broken image before a selection,
// and no page writes an error to its console (a resource that did not load
// is one). Screenshots go to the output folder; the live view's update rate,
// the server's CPU cost while playing and the Stop's time with twenty tabs
// are printed.
//
// usage: node panel_test.mjs PULX OUTPUT-FOLDER RECORDS-FOLDER PLANS-FOLDER
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [tool, output, records, plans] = process.argv.slice(2);
const browserPath = process.env.PULX_CHROMIUM || '/usr/bin/chromium';
const record = 'ANE20000';
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;

function fail(message) {
  throw new Error(message);
}

function check(condition, message) {
  if (!condition) fail(message);
  console.log('ok: ' + message);
}

// pulx serve on an ephemeral port; resolves with the process and its address.
function startServer() {
  return new Promise((resolve, reject) => {
    const server = spawn(tool, ['serve', '--sim', '--listen', '127.0.0.1:0', '--records', records, '--plans', plans,
      '--reports', output + '/reports'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error('pulx serve printed no address: ' + out + err)), 30000);
    server.stdout.on('data', (data) => {
      out += data;
      const found = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (found) {
        clearTimeout(timer);
        resolve({ server, url: found[0] });
      }
    });
    server.stderr.on('data', (data) => { err += data; process.stderr.write(data); });
    server.on('exit', (code) => reject(new Error('pulx serve ended early (' + code + '): ' + err)));
  });
}

// User and system CPU seconds of a process so far.
function cpuSeconds(pid) {
  const fields = readFileSync('/proc/' + pid + '/stat', 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTicks;
}

// The lead II cell of the live canvas: for each pixel column, the height of
// the topmost trace pixel (dark, unlike the pink paper) above the cell's
// baseline; null where the column has none.
async function leadTwoHeights(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('live');
    const width = canvas.width / 3, height = canvas.height / 4;
    const data = canvas.getContext('2d').getImageData(width, 0, width, height).data;
    const tops = [];
    for (let x = 0; x < width; x++) {
      let top = null;
      for (let y = 18; y < height; y++) { // below the lead's label
        const i = (y * width + x) * 4;
        if (data[i] < 110 && data[i + 1] < 110 && data[i + 2] < 110) { top = y; break; }
      }
      tops.push(top);
    }
    const baseline = height * 0.6;
    return tops.map((t) => (t === null ? null : baseline - t));
  });
}

// The strip at each cell's left that holds the calibration pulse, px.
const CAL_W = 32;

// The pulse's height in lead II's cell: the middle of its 5-mm top.
async function calibrationHeight(page) {
  const heights = (await leadTwoHeights(page)).slice(12, 24);
  return Math.min(...heights.map((h) => (h === null ? 0 : h)));
}

// Dark pixels of the trace in a cell (column, row), right of its
// calibration strip and below its label.
async function traceDots(page, col, row) {
  return page.evaluate(([col, row, calW]) => {
    const canvas = document.getElementById('live');
    const width = canvas.width / 3, height = canvas.height / 4;
    const data = canvas.getContext('2d').getImageData(col * width + calW, row * height + 18, width - calW, height - 18).data;
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] < 110 && data[i + 1] < 110 && data[i + 2] < 110) dark++;
    return dark;
  }, [col, row, CAL_W]);
}

// Red pixels (the clipping marks) on the bottom edge of a cell.
async function redAtBottom(page, col, row) {
  return page.evaluate(([col, row]) => {
    const canvas = document.getElementById('live');
    const width = canvas.width / 3, height = canvas.height / 4;
    const data = canvas.getContext('2d').getImageData(col * width, (row + 1) * height - 4, width, 4).data;
    let red = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] > 180 && data[i + 1] < 90 && data[i + 2] < 90) red++;
    return red;
  }, [col, row]);
}

// Waits for the view to redraw with what came after now.
async function redrawn(page) {
  const frames = await page.evaluate(() => window.pulxStats.frames);
  await page.waitForFunction((f) => window.pulxStats.frames > f + 500, frames);
}

async function canvasPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('live');
    return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
  });
}

// The centres of the runs of columns higher than threshold.
function peaks(heights, threshold) {
  const found = [];
  let start = -1;
  heights.forEach((h, x) => {
    const high = h !== null && h > threshold;
    if (high && start < 0) start = x;
    if (!high && start >= 0) { found.push((start + x - 1) / 2); start = -1; }
  });
  return found;
}

const { server, url } = await startServer();
console.log('panel at ' + url);
const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ['--no-sandbox'] });
let status = 1;
try {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1300 } });
  // Every wait is for a condition; a busy machine may take long for one.
  context.setDefaultTimeout(60000);
  const consoleErrors = [];
  // The refusals the test asks for itself (a path each, taken once): the
  // browser logs a 400 it is given, which is what the page then shows.
  const askedRefusals = [];
  context.on('page', (opened) => {
    opened.on('console', (message) => {
      if (message.type() !== 'error') return;
      const where = message.location().url || opened.url();
      const asked = askedRefusals.findIndex((path) => where.endsWith(path));
      if (message.text().includes('status of 400') && asked >= 0) askedRefusals.splice(asked, 1);
      else consoleErrors.push(`${message.text()} (${where})`);
    });
    opened.on('pageerror', (e) => consoleErrors.push('page error: ' + e.message + ' (' + opened.url() + ')'));
  });
  const page = await context.newPage();
  await page.goto(url);

  // Before any selection: the icon, and no image that shows as broken.
  await page.waitForLoadState('load');
  const icon = await page.$eval('link[rel="icon"]', (link) => link.href);
  const iconReply = await fetch(icon);
  check(iconReply.ok && (iconReply.headers.get('content-type') || '').startsWith('image/svg+xml'),
    'the page has its icon, built in: ' + icon);
  const broken = await page.$$eval('img', (images) => images
    .filter((i) => getComputedStyle(i).display !== 'none' && !(i.complete && i.naturalWidth > 0))
    .map((i) => i.id || i.src));
  check(broken.length === 0, 'no image shows as broken before a selection' + (broken.length ? ': ' + broken : ''));

  // The device.
  await page.waitForFunction(() => document.getElementById('dev-connected').textContent.startsWith('yes'));
  check((await page.textContent('#dev-model')) === 'PULX 2.0', 'the page shows the device\'s model');
  check((await page.textContent('#dev-dac')) === '12 bits', 'the page shows the DAC width');
  check((await page.textContent('#dev-serial')).length > 3, 'the page shows the serial number');
  check((await page.textContent('#dev-port')).includes('ttyACM'), 'the page shows the port');

  // The library: search, pick the atlas record.
  await page.waitForSelector('#library .item');
  await page.fill('#search', record.toLowerCase());
  const shown = await page.$$eval('#library .item', (rows) => rows.filter((r) => getComputedStyle(r).display !== 'none').map((r) => r.dataset.source));
  check(shown.length === 1 && shown[0] === 'atlas:' + record, 'the search finds the one record');
  await page.fill('#search', '100');
  const files = await page.$$eval('#library .item', (rows) => rows.filter((r) => getComputedStyle(r).display !== 'none').map((r) => r.dataset.source));
  check(files.includes('file:0:100.hea'), 'the library lists the record of the --records folder');
  await page.fill('#search', record);
  await page.click(`#library .item[data-source="atlas:${record}"]`);
  await page.waitForFunction((name) => document.getElementById('source-name').textContent === name, record);
  await page.waitForFunction(() => document.getElementById('preview').naturalWidth > 1000);
  check(true, 'the preview of the record is drawn');
  const reference = await page.textContent('#reference');
  check(reference.includes('reference values:'), 'the record\'s reference values are shown: ' + reference);
  const library = await (await fetch(url + 'api/library')).json();
  const atlas = library.atlas.records.find((r) => r.name === record);
  const heartRate = atlas.reference.heartRate;
  check(heartRate > 20 && heartRate < 300, 'the record\'s heart rate is known: ' + heartRate + '/min');

  // Play, with the loop on, and let the view fill.
  const blank = await canvasPixels(page);
  await page.check('#loop');
  await page.click('#play');
  await page.waitForFunction(() => (window.pulxStats.status || {}).playing === true);
  await page.waitForFunction(() => window.pulxStats.liveEvents >= 25, null, { timeout: 60000 });
  const cpuStart = cpuSeconds(server.pid);
  const eventsStart = await page.evaluate(() => window.pulxStats.liveEvents);
  const clockStart = Date.now();
  // About 4.5 s of the view at 25 updates a second, however long a busy
  // machine takes for them.
  await page.waitForFunction((start) => window.pulxStats.liveEvents >= start + 112, eventsStart, { timeout: 60000 });
  const cpuEnd = cpuSeconds(server.pid);
  const eventsEnd = await page.evaluate(() => window.pulxStats.liveEvents);
  const wall = (Date.now() - clockStart) / 1000;
  const rate = (eventsEnd - eventsStart) / wall;
  const cpu = (100 * (cpuEnd - cpuStart)) / wall;
  // The rate and the CPU time are figures of the machine's load: printed,
  // not checked (what is checked is that the updates come and draw).
  console.log(`measured: live view ${rate.toFixed(1)} updates/s; pulx serve CPU ${cpu.toFixed(1)} % of one core while playing`);
  check(eventsEnd - eventsStart >= 112, 'the live view keeps getting updates while playing');

  const drawn = await canvasPixels(page);
  let changed = 0;
  for (let i = 0; i < drawn.length; i += 4) if (drawn[i] !== blank[i] || drawn[i + 1] !== blank[i + 1]) changed++;
  check(changed > 5000, 'the live view draws (' + changed + ' pixels changed)');
  const heights = (await leadTwoHeights(page)).slice(CAL_W);
  const tallest = Math.max(...heights.filter((h) => h !== null));
  const found = peaks(heights, tallest * 0.6);
  const spacing = found.slice(1).map((p, i) => p - found[i]);
  const expected = (60 / heartRate) * 25 * 4; // px: 25 mm/s at 4 px/mm
  console.log(`lead II: tallest ${tallest.toFixed(0)} px, R waves at ${found.map((p) => p.toFixed(0)).join(', ')}; expected spacing ${expected.toFixed(1)} px`);
  check(tallest > 20, 'lead II carries tall R waves (' + tallest.toFixed(0) + ' px)');
  check(found.length >= 2 && spacing.every((d) => Math.abs(d - expected) < expected * 0.1),
    'the R waves stand one beat apart (' + spacing.map((d) => d.toFixed(1)).join(', ') + ' px)');
  const cal = await calibrationHeight(page);
  check(Math.abs(cal - 40) <= 2, 'each cell starts with its 1-mV calibration pulse, 10 mm high (' + cal + ' px)');
  // ANE20000's V2 S wave (-2.00 mV) goes below its cell at 10 mm/mV: marked.
  check((await page.evaluate(() => window.pulxStats.clipped[7])) > 0 && (await redAtBottom(page, 1, 2)) > 10,
    'the V2 S wave beyond the cell is marked in red at its edge');
  await page.screenshot({ path: join(output, 'panel-playing.png'), fullPage: true });

  // The view's own gain and speed: at 5 mm/mV the pulse and the waves are
  // half as high and nothing leaves its cell; at 50 mm/s beats stand twice
  // as far apart.
  await page.selectOption('#live-gain', '5');
  await redrawn(page);
  const halfCal = await calibrationHeight(page);
  const halfTallest = Math.max(...(await leadTwoHeights(page)).slice(CAL_W).filter((h) => h !== null));
  check(Math.abs(halfCal - 20) <= 2 && Math.abs(halfTallest - tallest / 2) <= tallest * 0.15,
    'at 5 mm/mV the pulse is ' + halfCal + ' px and the tallest R wave ' + halfTallest.toFixed(0) + ' px');
  check((await page.evaluate(() => window.pulxStats.clipped[7])) === 0, 'at 5 mm/mV V2 stays in its cell');
  await page.selectOption('#live-gain', '10');
  await page.selectOption('#live-speed', '50');
  await redrawn(page);
  const wide = await leadTwoHeights(page);
  const wideTallest = Math.max(...wide.slice(CAL_W).filter((h) => h !== null));
  const widePeaks = peaks(wide.slice(CAL_W), wideTallest * 0.6);
  const wideSpacing = widePeaks.slice(1).map((p, i) => p - widePeaks[i]);
  check(widePeaks.length >= 1 && wideSpacing.every((d) => Math.abs(d - 2 * expected) < expected * 0.2),
    'at 50 mm/s the R waves stand ' + wideSpacing.map((d) => d.toFixed(1)).join(', ') + ' px apart');
  check((await page.textContent('#live-scale')) === '50 mm/s, 10 mm/mV', 'the heading gives the view\'s scale');
  await page.selectOption('#live-speed', '25');

  // A second tab sees the same run.
  const other = await context.newPage();
  await other.goto(url);
  await other.waitForFunction(() => document.getElementById('badge-play').textContent.startsWith('playing'));
  check((await other.textContent('#badge-play')) === 'playing ' + record, 'a second tab sees the same run');

  // Stop.
  await page.click('#stop');
  await page.waitForFunction(() => (window.pulxStats.status || {}).playing === false);
  check((await page.textContent('#dev-playing')) === 'no', 'stop ends the run');
  await other.waitForFunction(() => document.getElementById('badge-play').textContent === 'idle');
  check(true, 'the second tab sees the stop');
  await other.close();
  // Nothing plays: the badge counts what is drawn, which is nothing.
  await page.waitForFunction(() => document.getElementById('badge-rate').textContent === '0 updates/s');
  check(true, 'the badge says 0 updates/s while nothing plays');

  // Record 100 has MLII and V5 only: lead I and V1..V4, V6 are not in it,
  // III, aVR, aVL and aVF are derived without lead I.
  await page.fill('#search', '100');
  await page.click('#library .item[data-source="file:0:100.hea"]');
  await page.waitForFunction(() => document.getElementById('source-name').textContent === '100');
  const states = await page.evaluate(() => window.pulxStats.selected.leads);
  check(states.join(' ') === 'absent recorded partly partly partly partly absent absent absent absent recorded absent',
    'the selection says which leads the record gives: ' + states.join(' '));
  await page.waitForFunction(() => window.pulxStats.draws > 0);
  check((await traceDots(page, 0, 2)) === 0, 'V1, not in the record, draws no trace');
  // A selection that fails leaves Play off.
  await page.selectOption('#gen-kind', 'ecg');
  await page.fill('#gen-bpm', '400');
  askedRefusals.push('/api/select');
  await page.click('#gen-use');
  await page.waitForFunction(() => document.getElementById('source-description').textContent.startsWith('cannot select'));
  check(await page.isDisabled('#play'), 'after a failed selection Play is off');

  // A generator with its parameters: the ECG generator at 120/min.
  await page.selectOption('#gen-kind', 'ecg');
  await page.fill('#gen-bpm', '120');
  await page.fill('#gen-mv', '1.5');
  await page.click('#gen-use');
  await page.waitForFunction(() => (window.pulxStats.selected || {}).source === 'ecg:120:1.5');
  const ecgReference = await page.textContent('#reference');
  check(ecgReference.includes('120/min'), 'the generator is selected with its reference values: ' + ecgReference);

  // A sequence runs and its report opens.
  await page.selectOption('#plans', 'short-check.toml');
  await page.click('#run-plan');
  await page.waitForFunction(() => (window.pulxStats.status || {}).sequence?.running === true);
  check(true, 'the sequence starts');
  // At each step's end the page asks for its readings: Yes for the
  // question, then a reading that is no number (refused, the step still
  // waits), then the heart rate the page says is expected.
  await page.waitForSelector('#plan-readings:not([hidden]) input[type=radio][value=yes]', { timeout: 120000 });
  await page.check('#plan-readings input[type=radio][value=yes]');
  await page.click('#plan-readings-send');
  await page.waitForSelector('#plan-readings:not([hidden]) input[data-key=heart_rate]', { timeout: 120000 });
  const asked = await page.textContent('#plan-readings-fields');
  const shownRate = /expected ([0-9.]+) \/min/.exec(asked);
  check(shownRate !== null, 'the heart rate field says what is expected: ' + asked);
  askedRefusals.push('/api/sequence/readings');
  await page.fill('#plan-readings input[data-key=heart_rate]', '4O');
  await page.click('#plan-readings-send');
  await page.waitForFunction(() => document.getElementById('plan-readings-error').textContent.includes('not a number'));
  check(await page.isVisible('#plan-readings'), 'a reading that is no number is refused and asked again');
  await page.fill('#plan-readings input[data-key=heart_rate]', String(Number(shownRate[1]) + 1));
  await page.click('#plan-readings-send');
  await page.waitForSelector('#plan-report:not([hidden])', { timeout: 120000 });
  const progress = await page.textContent('#plan-progress');
  check(progress.includes('passed'), 'the sequence passed on its readings: ' + progress);
  const steps = await page.$$eval('#plan-steps .step', (lines) => lines.map((l) => l.textContent));
  check(steps.length === 2 && steps.every((s) => s.includes('passed')), 'each step shows its verdict: ' + steps);
  await page.waitForFunction(() => document.querySelector('#kept-reports li')?.textContent.includes('Short check'));
  check(true, 'the reports kept list the run');
  await page.screenshot({ path: join(output, 'panel-sequence.png'), fullPage: true });
  const [report] = await Promise.all([context.waitForEvent('page'), page.click('#plan-report')]);
  await report.waitForLoadState();
  const reportText = await report.textContent('body');
  check(reportText.includes('Short check') && reportText.includes('CAL20000'), 'the report opens with the plan\'s steps');
  check(reportText.includes('Heart rate shown') && reportText.includes('(panel)'),
    'the report shows the check entered in the panel');
  await report.screenshot({ path: join(output, 'report.png'), fullPage: true });
  // A refused plan leaves nothing of the last run's result on the page.
  askedRefusals.push('/api/sequence');
  await page.setInputFiles('#plan-file',
    { name: 'bad.toml', mimeType: 'text/plain', buffer: Buffer.from('[[step]]\nsource = "atlas:NOPE"\n') });
  await page.waitForFunction(() => document.getElementById('plan-progress').textContent.startsWith('cannot run'));
  check(await page.isHidden('#plan-report') && (await page.$$('#plan-steps .step')).length === 0,
    'a refused plan clears the last result: ' + (await page.textContent('#plan-progress')));

  // Twenty tabs share one event stream, so that the browser's six
  // connections to the panel stay free for the pages' commands: every tab
  // loads and follows the run, and Stop from the last one is answered and
  // seen by all. The times are printed; bench_serve_load measures them.
  await page.fill('#search', record);
  await page.click(`#library .item[data-source="atlas:${record}"]`);
  await page.waitForFunction(() => !document.getElementById('play').disabled);
  await page.click('#play');
  await page.waitForFunction(() => (window.pulxStats.status || {}).playing === true);
  const tabs = [page];
  while (tabs.length < 20) {
    const tab = await context.newPage();
    await tab.goto(url);
    tabs.push(tab);
  }
  await Promise.all(tabs.map((tab) => tab.waitForFunction(() => (window.pulxStats.status || {}).playing === true)));
  check(await tabs[19].evaluate(() => window.pulxStats.sharedEvents === true), '20 tabs load and follow the run on one shared event stream');
  const stopAsked = Date.now();
  const [stopAnswer] = await Promise.all([tabs[19].waitForResponse((r) => r.url().endsWith('/api/stop')), tabs[19].click('#stop')]);
  const stopMs = Date.now() - stopAsked;
  await Promise.all(tabs.map((tab) => tab.waitForFunction(() => (window.pulxStats.status || {}).playing === false)));
  const seenMs = Date.now() - stopAsked;
  console.log(`measured: with 20 tabs Stop from the last answered in ${stopMs} ms, every tab showed the stop after ${seenMs} ms`);
  check(stopAnswer.status() === 200, 'Stop from the 20th tab is answered');
  for (const tab of tabs.slice(1)) await tab.close();
  // A browser without SharedWorker opens the page's own event stream.
  const plain = await browser.newContext();
  await plain.addInitScript(() => { delete window.SharedWorker; });
  const alone = await plain.newPage();
  await alone.goto(url);
  await alone.waitForFunction(() => window.pulxStats.status !== null && window.pulxStats.liveEvents > 0);
  check(await alone.evaluate(() => window.pulxStats.sharedEvents === undefined), 'without SharedWorker the page has its own event stream');
  await plain.close();

  console.log('screenshots in ' + output);
  check(consoleErrors.length === 0, 'no page wrote an error to its console' +
    (consoleErrors.length ? ':\n  ' + consoleErrors.join('\n  ') : ''));
  status = 0;
} catch (e) {
  console.log('FAILED: ' + e.message);
} finally {
  await browser.close();
  server.kill('SIGINT');
  const code = await new Promise((resolve) => { server.on('exit', resolve); setTimeout(() => resolve('none'), 30000); });
  if (code !== 0) {
    console.log('FAILED: pulx serve did not end cleanly on Ctrl-C (exit ' + code + ')');
    status = 1;
  }
}
process.exit(status);
