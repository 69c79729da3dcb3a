// The pulx panel's page: status and live frames come by server-sent events
// (/api/events, one stream for all the browser's tabs); every change is a
// POST that carries the page's token.
'use strict';

const token = document.querySelector('meta[name="pulx-token"]').content;
const $ = (id) => document.getElementById(id);
const LEADS = ['I', 'II', 'III', 'aVR', 'aVL', 'aVF', 'V1', 'V2', 'V3', 'V4', 'V5', 'V6'];
const OUTPUTS = ['I', 'II', 'V1', 'V2', 'V3', 'V4', 'V5', 'V6', 'none'];

// What tests and the curious can read: updates received and their rate.
window.pulxStats = { events: 0, liveEvents: 0, frames: 0, rate: 0, status: null, selected: null };

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Pulx-Token': token },
    body: JSON.stringify(body || {}),
  });
  const reply = await response.json().catch(() => ({ error: 'the panel gave no answer' }));
  if (!response.ok) throw new Error(reply.error || response.statusText);
  return reply;
}

function text(id, value) { $(id).textContent = value; }

function duration(seconds) {
  if (!(seconds >= 0)) return '-';
  const m = Math.floor(seconds / 60);
  const s = seconds - m * 60;
  return m + ':' + (s < 10 ? '0' : '') + s.toFixed(1);
}

// ---- status ---------------------------------------------------------------

function showStatus(status) {
  window.pulxStats.status = status;
  const d = status.device || {};
  text('dev-connected', d.connected ? (d.simulator ? 'yes (virtual simulator)' : 'yes') : 'no');
  text('dev-port', d.port || '-');
  text('dev-model', d.model || '-');
  text('dev-serial', d.serial || '-');
  text('dev-dac', d.dacBits ? d.dacBits + ' bits' : '-');
  text('dev-firmware', d.firmware || '-');
  text('dev-playing', status.playing ? status.name + (status.loop ? ' (loop)' : '') + (status.noise ? ' with noise' : '') : 'no');
  text('dev-position', status.playing || status.time ? duration(status.position) + ' (played ' + duration(status.time) + ')' : '-');
  let delays = (status.delayReports || 0) + ' delay reports';
  if (status.delayLongestMs) delays += ', longest ' + status.delayLongestMs + ' ms';
  if (d.simUnderruns !== undefined) delays = d.simUnderruns + ' underruns (simulator), ' + delays;
  text('dev-delays', delays);
  text('dev-lastrun', status.lastRun || '-');
  const f = status.lastFailure;
  text('dev-failure', f ? f.when + ' ' + f.what + ': ' + f.reason : 'none');
  $('dev-failure').className = f ? 'fail' : '';
  const badge = $('badge-device');
  badge.textContent = d.connected ? 'device ' + (d.serial || '') : 'no device';
  badge.className = 'badge ' + (d.connected ? 'on' : 'off');
  const play = $('badge-play');
  play.textContent = status.playing ? 'playing ' + status.name : 'idle';
  play.className = 'badge ' + (status.playing ? 'on' : 'off');
  $('loop').checked = status.playing ? !!status.loop : $('loop').checked;
  showSequence(status.sequence);
}

// ---- library --------------------------------------------------------------

let library = { atlas: { records: [], noise: [] }, folders: [] };
let selected = null;

function referenceText(ref, withLeads) {
  if (ref === null || ref === undefined) return '';
  let line = 'reference values: ' + (ref.text || 'unknown');
  if (withLeads && ref.leads)
    line += '; R/S mV: ' + Object.entries(ref.leads).map(([lead, rs]) => lead + ' ' + rs).join(', ');
  return line;
}

function item(list, label, meta, source, extra) {
  const row = document.createElement('div');
  row.className = 'item';
  row.dataset.source = source;
  row.dataset.search = (label + ' ' + meta + ' ' + (extra || '')).toLowerCase();
  const name = document.createElement('span');
  name.textContent = label;
  const info = document.createElement('span');
  info.className = 'meta';
  info.textContent = meta;
  row.append(name, info);
  row.addEventListener('click', () => select(source));
  list.append(row);
}

function group(list, title) {
  const g = document.createElement('div');
  g.className = 'group';
  g.textContent = title;
  list.append(g);
}

function showLibrary() {
  const list = $('library');
  list.replaceChildren();
  group(list, 'Atlas records');
  for (const r of library.atlas.records)
    item(list, r.name, r.seconds.toFixed(1) + ' s', r.source, referenceText(r.reference));
  group(list, 'Atlas noise (plays with an atlas record)');
  const noise = $('noise');
  noise.replaceChildren(new Option('none', ''));
  for (const n of library.atlas.noise) {
    const row = document.createElement('div');
    row.className = 'item';
    row.dataset.search = ('noise ' + n.name).toLowerCase();
    row.textContent = n.name;
    row.addEventListener('click', () => { $('noise').value = n.name; });
    list.append(row);
    noise.append(new Option(n.name, n.name));
  }
  for (const folder of library.folders) {
    group(list, 'Records in ' + folder.folder + (folder.cut ? ' (listing cut short)' : ''));
    for (const r of folder.records) item(list, r.path, r.format, r.source, folder.folder);
  }
  filter();
}

function filter() {
  const words = $('search').value.toLowerCase().split(/\s+/).filter((w) => w);
  for (const row of $('library').querySelectorAll('.item'))
    row.hidden = !words.every((w) => row.dataset.search.includes(w));
}

function markSelected() {
  for (const row of $('library').querySelectorAll('.item'))
    row.classList.toggle('selected', row.dataset.source === (selected && selected.source));
}

function currentMaps() {
  const maps = [];
  for (const choice of $('mapping').querySelectorAll('select'))
    if (choice.value !== choice.dataset.initial) maps.push(choice.dataset.index + '=' + choice.value);
  return maps;
}

function showMapping(source) {
  const table = $('mapping');
  table.replaceChildren();
  if (!source.signals || !source.signals.length) return;
  const head = table.insertRow();
  head.innerHTML = '<th>signal</th><th>output</th>';
  for (const signal of source.signals) {
    const row = table.insertRow();
    row.insertCell().textContent = signal.index + ' ' + signal.description;
    const choice = document.createElement('select');
    for (const o of OUTPUTS) choice.append(new Option(o, o));
    choice.value = signal.lead;
    choice.dataset.index = signal.index;
    choice.dataset.initial = signal.lead;
    choice.addEventListener('change', () => select(selected.source, currentMaps(), true));
    row.insertCell().append(choice);
  }
}

async function select(source, maps, keepMapping) {
  try {
    const described = await post('/api/select', { source, maps: maps || [] });
    selected = described;
    window.pulxStats.selected = described;
    text('source-name', described.name);
    text('source-description', described.description + (described.unplayed ? '; not played: ' + described.unplayed : ''));
    text('reference', referenceText(described.reference, true));
    if (!keepMapping) showMapping(described);
    $('play').disabled = !described.playable;
    setLeadStates(described);
    markSelected();
    await preview();
  } catch (e) {
    // What failed to load is not what Play would play.
    selected = null;
    window.pulxStats.selected = null;
    $('play').disabled = true;
    text('source-name', 'none selected');
    text('reference', '');
    $('mapping').replaceChildren();
    markSelected();
    text('source-description', 'cannot select: ' + e.message);
  }
}

async function preview() {
  if (!selected) return;
  const query = new URLSearchParams({
    source: selected.source, start: $('pv-start').value || '0', seconds: $('pv-seconds').value || '10',
    speed: $('pv-speed').value, gain: $('pv-gain').value,
  });
  for (const m of currentMaps()) query.append('map', m);
  const response = await fetch('/api/preview.png?' + query, { headers: { 'X-Pulx-Token': token } });
  if (!response.ok) {
    const reply = await response.json().catch(() => ({}));
    $('preview').alt = 'no preview: ' + (reply.error || response.statusText);
    $('preview').removeAttribute('src');
    $('preview').hidden = true;
    $('preview-note').textContent = $('preview').alt;
    $('preview-note').hidden = false;
    return;
  }
  const old = $('preview').src;
  $('preview').src = URL.createObjectURL(await response.blob());
  $('preview').hidden = false;
  $('preview-note').hidden = true;
  if (old.startsWith('blob:')) URL.revokeObjectURL(old);
}

// ---- controls -------------------------------------------------------------

$('search').addEventListener('input', filter);
$('pv-draw').addEventListener('click', () => preview());
$('rescan').addEventListener('click', () => post('/api/rescan').then((l) => { library = l; showLibrary(); markSelected(); })
  .catch(() => {}));
$('play').addEventListener('click', async () => {
  if (!selected) return;
  try {
    await post('/api/play', {
      source: selected.source, maps: currentMaps(), start: $('start').value || '0',
      seconds: $('seconds').value, loop: $('loop').checked, noise: $('noise').value,
      gain: Number($('play-gain').value || '10'), speed: Number($('play-speed').value || '25'),
      dc_offset: Number($('play-offset').value || '0'), mains: $('play-mains').value.trim(),
    });
  } catch (e) { text('source-description', 'cannot play: ' + e.message); }
});
$('stop').addEventListener('click', () => post('/api/stop').catch(() => {}));
$('loop').addEventListener('change', () => post('/api/switches', { loop: $('loop').checked }).catch(() => {}));
$('gen-use').addEventListener('click', () => {
  const kind = $('gen-kind').value;
  const ms = $('gen-ms').value, hz = $('gen-hz').value, mv = $('gen-mv').value;
  let source = kind;
  if (kind === 'ecg') source += ':' + $('gen-bpm').value + ':' + mv;
  else if (kind === 'rect-pulse' || kind === 'tri-pulse') source += ':' + ms + ':' + hz + ':' + mv;
  else if (kind !== 'autocal') source += ':' + hz + ':' + mv;
  select(source);
});

// ---- sequences ------------------------------------------------------------

function showSequence(sequence) {
  if (!sequence) return;
  if (sequenceRan === true && !sequence.running) loadReports().catch(() => {});
  sequenceRan = sequence.running;
  const progress = $('plan-progress');
  if (sequence.running)
    progress.textContent = 'running ' + sequence.plan + ': step ' + (sequence.step + 1) + ' of ' + sequence.count +
      (sequence.message ? ' - ' + sequence.message : '');
  else if (sequence.plan)
    progress.textContent = sequence.plan + ': ' + (sequence.passed ? 'passed' : 'failed') +
      (sequence.reason ? ' - ' + sequence.reason : '');
  const steps = $('plan-steps');
  steps.replaceChildren();
  for (const s of sequence.steps || []) {
    const line = document.createElement('div');
    line.className = 'step ' + (s.result || '');
    line.textContent = s.name + ': ' + (s.result || 'waiting') + (s.reason ? ' (' + s.reason + ')' : '');
    steps.append(line);
  }
  $('plan-pause').hidden = !sequence.pause;
  if (sequence.pause) text('plan-pause-message', sequence.message);
  const report = $('plan-report');
  report.hidden = !sequence.report;
  if (sequence.report) report.href = sequence.report;
}

// The reports the panel's folder keeps, this run's and earlier panels'.
let sequenceRan = null;
async function loadReports() {
  const response = await fetch('/api/reports');
  if (!response.ok) return;
  const reply = await response.json();
  text('kept-folder', '(' + reply.folder + ')');
  const list = $('kept-reports');
  list.replaceChildren();
  for (const r of reply.reports || []) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = r.report;
    link.target = '_blank';
    link.textContent = r.plan + ', ' + r.started;
    item.append(link, ' ' + (r.passed ? 'passed' : 'failed'));
    if (r.pdf) {
      const pdf = document.createElement('a');
      pdf.href = r.pdf;
      pdf.target = '_blank';
      pdf.textContent = 'PDF';
      item.append(' ', pdf);
    }
    item.value = r.number;
    list.append(item);
  }
}

async function loadPlans() {
  const response = await fetch('/api/plans');
  if (!response.ok) return;
  const reply = await response.json();
  const plans = $('plans');
  plans.replaceChildren();
  for (const p of reply.plans || []) plans.append(new Option(p, p));
}

// A refused plan leaves no earlier result on the page.
function planRefused(e) {
  $('plan-steps').replaceChildren();
  $('plan-report').hidden = true;
  text('plan-progress', 'cannot run: ' + e.message);
}

$('run-plan').addEventListener('click', () => post('/api/sequence', { plan: $('plans').value }).catch(planRefused));
$('plan-go').addEventListener('click', () => post('/api/sequence/continue', { go: true }).catch(() => {}));
$('plan-stop').addEventListener('click', () => post('/api/sequence/continue', { go: false }).catch(() => {}));
$('plan-file').addEventListener('change', async () => {
  const file = $('plan-file').files[0];
  if (!file) return;
  try {
    await post('/api/sequence', { name: file.name, text: await file.text() });
  } catch (e) { planRefused(e); }
});

// ---- live view ------------------------------------------------------------

const canvas = $('live');
const ctx = canvas.getContext('2d');
const PX_PER_MM = 4;
const COLUMNS = 3, ROWS = 4;
const CELL_W = canvas.width / COLUMNS, CELL_H = canvas.height / ROWS;
const CAL_W = 8 * PX_PER_MM; // each cell's left strip: its 1-mV calibration pulse
const ORDER = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]; // I II III / aVR aVL aVF / V1 V2 V3 / V4 V5 V6
let liveRate = 250;
let liveGain = 10;  // mm/mV
let liveSpeed = 25; // mm/s
let capacity = 0;
let leads = LEADS.map(() => []);
// Each lead as the selected source gives it: 'recorded', 'partly' (a limb
// lead derived without lead I or II) or 'absent'.
let leadStates = LEADS.map(() => 'recorded');
let missingLimbLead = 'I';
let dirty = true;
window.pulxStats.draws = 0;
window.pulxStats.clipped = LEADS.map(() => 0);

function fitCapacity() {
  capacity = Math.round(((CELL_W - CAL_W) / (liveSpeed * PX_PER_MM)) * liveRate);
  for (const values of leads) if (values.length > capacity) values.splice(0, values.length - capacity);
}
fitCapacity();

function showLiveScale() {
  text('live-scale', liveSpeed + ' mm/s, ' + liveGain + ' mm/mV');
}

const paper = document.createElement('canvas');
paper.width = canvas.width;
paper.height = canvas.height;
(function drawPaper() {
  const p = paper.getContext('2d');
  p.fillStyle = '#fff6f6';
  p.fillRect(0, 0, paper.width, paper.height);
  for (let x = 0, i = 0; x <= paper.width; x += PX_PER_MM, i++) {
    p.strokeStyle = i % 5 ? '#f6d0d0' : '#e8a0a0';
    p.beginPath(); p.moveTo(x + 0.5, 0); p.lineTo(x + 0.5, paper.height); p.stroke();
  }
  for (let y = 0, i = 0; y <= paper.height; y += PX_PER_MM, i++) {
    p.strokeStyle = i % 5 ? '#f6d0d0' : '#e8a0a0';
    p.beginPath(); p.moveTo(0, y + 0.5); p.lineTo(paper.width, y + 0.5); p.stroke();
  }
})();

// A lead's name, and what it lacks: "not in record", or the limb lead it
// was derived without.
function drawLabel(k, col, row) {
  const lead = ORDER[k];
  ctx.fillStyle = '#555';
  ctx.font = '12px sans-serif';
  const name = LEADS[lead];
  ctx.fillText(name, col * CELL_W + 4, row * CELL_H + 14);
  ctx.fillStyle = '#8a6d3b';
  if (leadStates[lead] === 'partly')
    ctx.fillText('derived, no lead ' + missingLimbLead, col * CELL_W + 10 + ctx.measureText(name).width, row * CELL_H + 14);
  else if (leadStates[lead] === 'absent')
    ctx.fillText('not in record', col * CELL_W + CELL_W / 2 - 36, row * CELL_H + CELL_H / 2);
}

// The 1-mV pulse at the gain shown, 5 mm wide at any speed.
function drawCalibration(col, mid) {
  const x = col * CELL_W + 2 * PX_PER_MM, top = mid - liveGain * PX_PER_MM;
  ctx.beginPath();
  ctx.moveTo(col * CELL_W, mid);
  ctx.lineTo(x, mid); ctx.lineTo(x, top); ctx.lineTo(x + 5 * PX_PER_MM, top);
  ctx.lineTo(x + 5 * PX_PER_MM, mid); ctx.lineTo(col * CELL_W + CAL_W, mid);
  ctx.stroke();
}

function drawLive() {
  if (dirty) {
    ctx.drawImage(paper, 0, 0);
    ctx.lineWidth = 1.5;
    const dx = (liveSpeed * PX_PER_MM) / liveRate;
    const mv = liveGain * PX_PER_MM;
    for (let k = 0; k < 12; k++) {
      const lead = ORDER[k];
      const col = k % COLUMNS, row = Math.floor(k / COLUMNS);
      const top = row * CELL_H + 18, bottom = (row + 1) * CELL_H - 2; // below the label
      const mid = row * CELL_H + CELL_H * 0.6;
      drawLabel(k, col, row);
      ctx.strokeStyle = '#111';
      drawCalibration(col, mid);
      const values = leads[lead];
      if (leadStates[lead] === 'absent' || values.length < 2) continue;
      const x0 = (col + 1) * CELL_W - values.length * dx;
      // The trace, held to its cell; where it leaves the cell it runs
      // along the edge in red, so that a cut wave shows as cut.
      let clipped = 0;
      ctx.beginPath();
      for (let i = 0; i < values.length; i++) {
        const y = Math.min(bottom, Math.max(top, mid - values[i] * mv));
        if (i) ctx.lineTo(x0 + i * dx, y); else ctx.moveTo(x0 + i * dx, y);
      }
      ctx.stroke();
      ctx.strokeStyle = '#d32f2f';
      ctx.lineWidth = 3;
      ctx.beginPath();
      for (let i = 0; i < values.length; i++) {
        const y = mid - values[i] * mv;
        if (y >= top && y <= bottom) continue;
        clipped++;
        const x = x0 + i * dx, edge = y < top ? top : bottom;
        ctx.moveTo(x - dx / 2, edge); ctx.lineTo(x + dx / 2, edge);
      }
      ctx.stroke();
      ctx.lineWidth = 1.5;
      window.pulxStats.clipped[lead] = clipped;
    }
    window.pulxStats.draws++;
    drawStamps.push(performance.now());
    dirty = false;
  }
  const now = performance.now();
  while (drawStamps.length && now - drawStamps[0] > 1000) drawStamps.shift();
  text('badge-rate', drawStamps.length + ' updates/s');
  requestAnimationFrame(drawLive);
}
const drawStamps = [];
requestAnimationFrame(drawLive);

function setLeadStates(source) {
  leadStates = source && source.leads ? source.leads : LEADS.map(() => 'recorded');
  missingLimbLead = (source && source.missingLimbLead) || 'I';
  dirty = true;
}

$('live-gain').addEventListener('change', () => { liveGain = Number($('live-gain').value); showLiveScale(); dirty = true; });
$('live-speed').addEventListener('change', () => {
  liveSpeed = Number($('live-speed').value);
  fitCapacity();
  showLiveScale();
  dirty = true;
});
showLiveScale();

// ---- events ---------------------------------------------------------------

// The badge counts the view's redraws in the last second: new frames drawn,
// not events that brought none.
const stamps = [];

// The tabs of one browser share one event stream through a SharedWorker
// (events-worker.js), whose messages come here as the stream's own events; a
// browser without SharedWorker opens its own EventSource.
function openEvents() {
  if (!window.SharedWorker) return new EventSource('/api/events');
  const target = new EventTarget();
  const worker = new SharedWorker('/events-worker.js', { name: 'pulx-events' });
  worker.port.onmessage = (m) => target.dispatchEvent(new MessageEvent(m.data.type, { data: m.data.data }));
  window.addEventListener('pagehide', () => worker.port.postMessage('bye'));
  window.addEventListener('pageshow', (e) => { if (e.persisted) worker.port.postMessage('hello'); });
  window.pulxStats.sharedEvents = true;
  return target;
}
const events = openEvents();
events.addEventListener('live', (e) => {
  const live = JSON.parse(e.data);
  const now = performance.now();
  stamps.push(now);
  while (stamps.length && now - stamps[0] > 1000) stamps.shift();
  window.pulxStats.events++;
  window.pulxStats.liveEvents++;
  window.pulxStats.rate = stamps.length;
  if (live.newRun) leads = LEADS.map(() => []);
  if (live.rate && live.rate !== liveRate) {
    liveRate = live.rate;
    fitCapacity();
  }
  if (!live.frames.length) return;
  window.pulxStats.frames += live.frames.length;
  for (const frame of live.frames)
    for (let l = 0; l < 12; l++) leads[l].push(frame[l]);
  for (const values of leads) if (values.length > capacity) values.splice(0, values.length - capacity);
  dirty = true;
});
events.addEventListener('status', (e) => { window.pulxStats.events++; showStatus(JSON.parse(e.data)); });

fetch('/api/library').then((r) => r.json()).then((l) => { library = l; showLibrary(); });
loadPlans();
loadReports().catch(() => {});
