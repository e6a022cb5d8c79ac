(function () {
'use strict';
const data = JSON.parse(document.getElementById('rdx-data').textContent);
const K = { STEP: 0, PHASE: 1, CLIENT: 2, PLATFORM: 3, ENGINE: 4, FATAL: 5, HOST: 6, ERROR: 7, INJECT: 8 };
const KIND_NAMES = ['step', 'phase', 'client', 'platform', 'engine', 'fatal', 'host', 'error', 'inject'];
const KIND_TITLES = { client: 'client calls', platform: 'platform calls', engine: 'service answers',
  inject: 'engine events', host: 'host', fatal: 'fatal reports', error: 'errors' };
const ROW = 22, PAD = 8, CHAR = 6.7, NS = 'http://www.w3.org/2000/svg';
const rows = data.rows, lanes = data.lanes, labels = data.labels;
const box = document.getElementById('box'), heads = document.getElementById('heads');
const canvas = document.getElementById('canvas'), detail = document.getElementById('detail');
const owner = new Int32Array(rows.length);
const rowOfSeq = new Map();
for (let i = 0, step = -1; i < rows.length; ++i) {
  if (rows[i][0] <= K.PHASE) step = i;
  owner[i] = step;
  if (rows[i][4] > 0) rowOfSeq.set(rows[i][4], i);
}
const hiddenLanes = new Set(), hiddenKinds = new Set(), folded = new Set();
let shown = new Int32Array(0), place = null, drawn = null, hit = -1, pictures = 0;

function el(name, attrs, text) {
  const node = document.createElementNS(NS, name);
  for (const key in attrs) node.setAttribute(key, attrs[key]);
  if (text !== undefined) node.textContent = text;
  return node;
}
function shorten(text, room) {
  const chars = Math.max(4, Math.floor(room / CHAR));
  return text.length <= chars ? text : text.slice(0, chars - 1) + '\u2026';
}
function isBand(row) { return row[0] <= K.PHASE; }

// Lane positions for a drawing `room` pixels wide: as close as fits, never closer than `least`.
function placeLanes(room, least) {
  const visible = lanes.map((_, i) => i).filter(i => !hiddenLanes.has(i));
  const each = Math.max(least, Math.min(180, Math.floor((room - 2 * PAD) / Math.max(1, visible.length))));
  const x = lanes.map(() => -1);
  visible.forEach((lane, k) => { x[lane] = PAD + each * k + each / 2; });
  return { x: x, each: each, width: 2 * PAD + each * visible.length, marks: 'm' + (++pictures) + '-' };
}

function drawRow(svg, index, y, place) {
  const x = place.x, each = place.each, full = place.width;
  const row = rows[index];
  const kind = KIND_NAMES[row[0]];
  const text = labels[row[3]];
  if (isBand(row)) {
    const g = el('g', { class: 'band' + (row[0] === K.PHASE ? ' phase' : '') + (row[2] ? ' failed' : ''),
      'data-line': row[1], 'data-row': index });
    if (row[4]) g.setAttribute('data-step', row[4]);
    g.appendChild(el('rect', { x: 0, y: y + 1, width: full, height: ROW - 2 }));
    g.appendChild(el('text', { x: 6, y: y + 15 }, (folded.has(index) ? '\u25b8 ' : '\u25be ') + text));
    svg.appendChild(g);
    return;
  }
  const x1 = x[row[1]], x2 = x[row[2]], mid = y + ROW / 2 + 4;
  const g = el('g', { class: 'arrow ' + kind + (index === hit ? ' hit' : ''), 'data-row': index });
  if (row[4]) g.setAttribute('data-seq', row[4]);
  g.appendChild(el('rect', { class: 'hit', x: Math.min(x1, x2) - 4, y: y, width: Math.abs(x2 - x1) + 8 + (x1 === x2 ? 2 * each : 0), height: ROW }));
  if (x1 === x2) {
    g.appendChild(el('path', { d: 'M' + x1 + ' ' + (mid - 8) + ' h18 v8 h-14', 'marker-end': 'url(#' + place.marks + (row[0] >= K.FATAL && row[0] !== K.HOST ? 'redhead' : 'head') + ')' }));
    g.appendChild(el('text', { x: x1 + 24, y: mid - 2 }, shorten(text, Math.max(2 * each, full - x1 - 30))));
  } else {
    const tip = x2 > x1 ? x2 - 4 : x2 + 4;
    g.appendChild(el('line', { x1: x1, y1: mid, x2: tip, y2: mid, 'marker-end': 'url(#' + place.marks + (row[0] === K.INJECT ? 'brownhead' : 'head') + ')' }));
    g.appendChild(el('text', { x: Math.min(x1, x2) + 5, y: mid - 4 }, shorten(text, Math.max(Math.abs(x2 - x1) - 8, 2.5 * each))));
  }
  svg.appendChild(g);
}

// Each picture its own markers: one in a hidden picture would not be drawn in another.
function defs(marks) {
  const d = el('defs', {});
  for (const [id, colour] of [['head', '#235'], ['redhead', '#c00'], ['brownhead', '#7a4b00']]) {
    const m = el('marker', { id: marks + id, viewBox: '0 0 10 10', refX: 9, refY: 5, markerWidth: 8, markerHeight: 8,
      markerUnits: 'userSpaceOnUse', orient: 'auto' });
    m.appendChild(el('path', { d: 'M0 0 L10 5 L0 10 z', fill: colour }));
    d.appendChild(m);
  }
  return d;
}

// Rows [first, last) of `list`, with their lifelines, as one picture.
function picture(list, first, last, place, withNames) {
  const top = withNames ? 28 : 0;
  const height = top + (last - first) * ROW;
  const svg = el('svg', { width: place.width, height: height, viewBox: '0 0 ' + place.width + ' ' + height });
  svg.appendChild(defs(place.marks));
  lanes.forEach((name, lane) => {
    const cx = place.x[lane];
    if (cx < 0) return;
    svg.appendChild(el('line', { class: 'lifeline', x1: cx, y1: 0, x2: cx, y2: height }));
    if (withNames) {
      svg.appendChild(el('rect', { x: cx - place.each / 2 + 3, y: 2, width: place.each - 6, height: 22, fill: '#eef2f8', stroke: '#557' }));
      svg.appendChild(el('text', { x: cx, y: 17, 'text-anchor': 'middle', 'font-weight': 'bold' }, shorten(name, place.each - 10)));
    }
  });
  for (let k = first; k < last; ++k) drawRow(svg, list[k], top + (k - first) * ROW, place);
  return svg;
}

function render() {
  const before = Math.max(0, box.scrollTop - heads.offsetHeight);
  const first = Math.max(0, Math.floor(before / ROW) - 20);
  const last = Math.min(shown.length, first + Math.ceil(box.clientHeight / ROW) + 40);
  if (drawn && drawn.first === first && drawn.last === last) return;
  const svg = picture(shown, first, last, place, false);
  svg.style.position = 'absolute';
  svg.style.top = first * ROW + 'px';
  canvas.replaceChildren(svg);
  drawn = { first: first, last: last };
}

function rebuild() {
  const list = [];
  for (let i = 0; i < rows.length; ++i) {
    const row = rows[i];
    if (!isBand(row)) {
      if (owner[i] >= 0 && folded.has(owner[i])) continue;
      if (hiddenKinds.has(KIND_NAMES[row[0]]) || hiddenLanes.has(row[1]) || hiddenLanes.has(row[2])) continue;
    }
    list.push(i);
  }
  shown = Int32Array.from(list);
  // The height first: the box's width is known once its scroll bar is there or not.
  canvas.style.height = shown.length * ROW + 'px';
  place = placeLanes(box.clientWidth, 88);
  const laneX = place.x, laneWidth = place.each;
  canvas.style.width = place.width + 'px';
  heads.style.width = place.width + 'px';
  heads.replaceChildren();
  lanes.forEach((name, lane) => {
    if (laneX[lane] < 0) return;
    const head = document.createElement('div');
    head.textContent = name;
    head.title = name;
    head.dataset.lane = name;
    head.style.left = (laneX[lane] - laneWidth / 2 + 3) + 'px';
    head.style.width = (laneWidth - 6) + 'px';
    heads.appendChild(head);
  });
  drawn = null;
  render();
}

function position(index) {
  let low = 0, high = shown.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (shown[middle] === index) return middle;
    if (shown[middle] < index) low = middle + 1; else high = middle - 1;
  }
  return -1;
}

function reveal(index) {
  const row = rows[index];
  if (owner[index] >= 0) folded.delete(owner[index]);
  if (!isBand(row)) {
    hiddenKinds.delete(KIND_NAMES[row[0]]);
    hiddenLanes.delete(row[1]);
    hiddenLanes.delete(row[2]);
    syncChecks();
  }
  hit = index;
  rebuild();
  const at = position(index);
  box.scrollTop = Math.max(0, heads.offsetHeight + at * ROW - box.clientHeight / 2);
  drawn = null;
  render();
  show(index);
}

function show(index) {
  const row = rows[index];
  const line = owner[index] >= 0 ? ' (script line ' + rows[owner[index]][1] + ')' : '';
  detail.textContent = (row[4] ? '#' + row[4] : 'engine') + line + ': ' + labels[row[3]];
}

function gotoSeq(seq) {
  const index = rowOfSeq.get(seq);
  if (index !== undefined) reveal(index);
}

function gotoLine(line) {
  for (let i = 0; i < rows.length; ++i)
    if (isBand(rows[i]) && rows[i][1] === line) { reveal(i); return true; }
  return false;
}

function syncChecks() {
  document.querySelectorAll('input[data-lane]').forEach(box => { box.checked = !hiddenLanes.has(+box.dataset.lane); });
  document.querySelectorAll('input[data-kind]').forEach(box => { box.checked = !hiddenKinds.has(box.dataset.kind); });
}

function checkbox(parent, text, attrs, onChange) {
  const label = document.createElement('label');
  const input = document.createElement('input');
  input.type = 'checkbox';
  input.checked = true;
  for (const key in attrs) input.dataset[key] = attrs[key];
  input.addEventListener('change', () => onChange(input.checked));
  label.appendChild(input);
  label.appendChild(document.createTextNode(' ' + text));
  parent.appendChild(label);
}

const laneFilter = document.getElementById('lane-filter'), kindFilter = document.getElementById('kind-filter');
lanes.forEach((name, lane) => checkbox(laneFilter, name, { lane: lane }, on => {
  if (on) hiddenLanes.delete(lane); else hiddenLanes.add(lane);
  rebuild();
}));
const present = new Set(rows.map(row => KIND_NAMES[row[0]]));
for (const kind of Object.keys(KIND_TITLES)) {
  if (!present.has(kind)) continue;
  checkbox(kindFilter, KIND_TITLES[kind], { kind: kind }, on => {
    if (on) hiddenKinds.delete(kind); else hiddenKinds.add(kind);
    rebuild();
  });
}
document.getElementById('fold-all').addEventListener('click', () => {
  rows.forEach((row, i) => { if (isBand(row)) folded.add(i); });
  rebuild();
});
document.getElementById('unfold-all').addEventListener('click', () => { folded.clear(); rebuild(); });
document.getElementById('goto-form').addEventListener('submit', event => {
  event.preventDefault();
  const line = parseInt(document.getElementById('goto-line').value, 10);
  if (!gotoLine(line)) detail.textContent = 'no script line ' + line;
});
canvas.addEventListener('click', event => {
  const g = event.target.closest('g[data-row]');
  if (!g) return;
  const index = +g.dataset.row;
  if (isBand(rows[index])) {
    if (folded.has(index)) folded.delete(index); else folded.add(index);
    rebuild();
  } else {
    hit = index;
    drawn = null;
    render();
    show(index);
  }
});
document.addEventListener('click', event => {
  const link = event.target.closest('a[href^="#seq-"]');
  if (!link) return;
  event.preventDefault();
  gotoSeq(+link.getAttribute('href').slice(5));
});
box.addEventListener('scroll', () => requestAnimationFrame(render));
window.addEventListener('resize', rebuild);

// Printing: every row in view of the filters (up to a bound), in pictures of a page each,
// each with the lifelines' names, the lanes fitted to a landscape page.
const PRINT_ROWS = 5000, FIRST_PAGE_ROWS = 18, PAGE_ROWS = 30;
const printed = document.getElementById('print');
window.addEventListener('beforeprint', () => {
  const page = placeLanes(1040, 56);
  const count = Math.min(shown.length, PRINT_ROWS);
  printed.replaceChildren();
  // The first page also holds the header: its picture is shorter.
  for (let first = 0, rows = FIRST_PAGE_ROWS; first < count; first += rows, rows = PAGE_ROWS)
    printed.appendChild(picture(shown, first, Math.min(count, first + rows), page, true));
  if (count < shown.length) {
    const note = document.createElement('p');
    note.textContent = 'The first ' + count + ' of ' + shown.length + ' rows are printed.';
    printed.appendChild(note);
  }
});
window.addEventListener('afterprint', () => printed.replaceChildren());

rebuild();
if (location.hash.startsWith('#seq-')) gotoSeq(+location.hash.slice(5));
document.body.dataset.ready = 'true';
})();
