// The reading display: word elements, their measured centres, highlight and scroll.
import { scriptPieces, tokenizePiece } from './words.js';
import { diffPieces } from './script-diff.js';
import { ScriptTracker } from './tracker.js';
import { elements } from './elements.js';
import { state } from './page-state.js';

export const SCRIPT_KEY = 'lectaro.script';

const MAX_FRAME_STEP_S = 0.1;
// More words than this change state at once only in a jump.
const JUMP_WORDS = 60;
const CLASS_OF = { read: 'w read', now: 'w now', next: 'w next' };
const PARAGRAPH_CLASS = { read: 'para all-read', next: 'para all-next' };

// One paragraph of the script on display: its text, its tokens, the element
// with one span per token (none for a piece without tokens), and how its
// words are shown (`shown`: 'read' or 'next' for every word by the
// paragraph's class, 'mixed' for a state on each word).
// A load leaves every word but the first to come: a paragraph is built so,
// and the engine styles its words once, not again when the next frame restyles it.
function buildParagraph(piece, known) {
  const tokens = tokenizePiece(piece, 0, known);
  if (tokens.length === 0) return { piece, tokens, element: null, spans: [] };
  const element = document.createElement('p');
  element.className = PARAGRAPH_CLASS.next;
  const spans = tokens.map((token) => {
    const span = document.createElement('span');
    span.className = 'w';
    span.textContent = token.raw;
    element.append(span, ' ');
    return span;
  });
  return { piece, tokens, element, spans, shown: 'next' };
}

// Builds only the paragraphs that the text changed; the others keep their
// tokens, elements and measured centres.
function showParagraphs(text) {
  const before = state.paragraphs;
  const pieces = scriptPieces(text);
  const { head, tail } = diffPieces(
    before.map((p) => p.piece),
    pieces,
  );
  const kept = before.slice(before.length - tail);
  for (const gone of before.slice(head, before.length - tail)) gone.element?.remove();
  const known = new Map();
  const added = pieces.slice(head, pieces.length - tail).map((piece) => buildParagraph(piece, known));
  const next = kept.find((p) => p.element)?.element ?? null;
  const fragment = document.createDocumentFragment();
  for (const p of added) if (p.element) fragment.append(p.element);
  elements.script.insertBefore(fragment, next);
  state.paragraphs = [...before.slice(0, head), ...added, ...kept];
  return state.paragraphs.slice(0, head).reduce((words, p) => words + p.tokens.length, 0);
}

export function loadScript(text) {
  const unchangedWords = showParagraphs(text);
  const tokens = [];
  const spans = [];
  const starts = [];
  state.paragraphs.forEach((p, para) => {
    starts.push(tokens.length);
    p.tokens.forEach((token, k) => {
      token.para = para;
      tokens.push(token);
      spans.push(p.spans[k]);
    });
  });
  state.tokens = tokens;
  state.tracker = new ScriptTracker(tokens);
  state.follower.reset(0);
  state.wordSpans = spans;
  state.paragraphStarts = starts;
  // Words above the first change keep their place; the rest are measured when shown.
  if (tokens.length > 0) {
    const centres = new Array(tokens.length);
    for (let i = 0; i < unchangedWords; i += 1) centres[i] = state.wordCenters[i];
    state.wordCenters = centres;
  }
  try {
    localStorage.setItem(SCRIPT_KEY, text);
  } finally {
    // A refused save (storage full or unavailable) still leaves the display whole;
    // the failure passes on to the caller.
    state.lastNowIndex = -1;
  }
}

// After a change of font size or window size: every centre is measured again when it is needed.
export function forgetCentres() {
  if (state.wordSpans.length > 0) state.wordCenters = new Array(state.wordSpans.length);
}

export function measureWords() {
  if (state.wordSpans.length === 0) return;
  const block = elements.script;
  const saved = block.style.transform;
  block.style.transform = 'none';
  try {
    const top = block.getBoundingClientRect().top;
    state.wordCenters = state.wordSpans.map((span) => centreBelow(span, top));
  } finally {
    block.style.transform = saved;
  }
}

function centreBelow(span, top) {
  const box = span.getBoundingClientRect();
  return box.top - top + box.height / 2;
}

// The paragraph that holds word i: the last whose first word is at or before it.
function paragraphOf(i) {
  const starts = state.paragraphStarts;
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid] <= i) low = mid;
    else high = mid - 1;
  }
  return low;
}

// Word i's centre, measured with the rest of its paragraph when it has none yet.
// Differences of boxes that the block's translate moves alike do not depend on it.
function centreOf(i) {
  const centres = state.wordCenters;
  if (centres[i] !== undefined) return centres[i];
  const para = paragraphOf(i);
  const first = state.paragraphStarts[para];
  const top = elements.script.getBoundingClientRect().top;
  state.paragraphs[para].spans.forEach((span, k) => {
    centres[first + k] = centreBelow(span, top);
  });
  return centres[i];
}

function wordState(i, current) {
  if (i < current) return 'read';
  return i === current ? 'now' : 'next';
}

// The state that every word of a paragraph has for current index c, or none
// when the paragraph holds c.
function paragraphWhole(first, p, c) {
  if (first > c) return 'next';
  return first + p.spans.length <= c ? 'read' : null;
}

// A word's state as drawn: its own, or its paragraph's when the paragraph is whole.
function shownState(p, k) {
  return p.shown === 'mixed' ? p.spans[k].dataset.s : p.shown;
}

// How many words of paragraph p (from lo to hi) change from the state they show.
function fadingIn(p, first, c, lo, hi) {
  let fading = 0;
  for (let k = lo; k <= hi; k += 1) if (shownState(p, k) !== wordState(first + k, c)) fading += 1;
  return fading;
}

// A paragraph all read or all to come takes one class and its words none.
function showWhole(p, whole) {
  if (p.shown === 'mixed') {
    for (const span of p.spans) {
      span.className = 'w';
      delete span.dataset.s;
    }
  }
  p.element.className = PARAGRAPH_CLASS[whole];
  p.shown = whole;
}

// Each word of paragraph p (from lo to hi) takes its own state. A jump's words
// take their colours at once; the next change of the paragraph fades again.
function showEachWord(p, first, c, lo, hi, jump) {
  const all = p.shown !== 'mixed';
  for (let k = all ? 0 : lo; k <= (all ? p.spans.length - 1 : hi); k += 1) {
    const s = wordState(first + k, c);
    if (!all && p.spans[k].dataset.s === s) continue;
    p.spans[k].dataset.s = s;
    p.spans[k].className = CLASS_OF[s];
  }
  const className = jump ? 'para jumped' : 'para';
  if (p.element.className !== className) p.element.className = className;
  p.shown = 'mixed';
}

// A jump across thousands of words changes one class per paragraph: only the
// paragraph of the current word, and those that a step fades, hold a state on each word.
function restyle(current) {
  const last = state.lastNowIndex;
  const n = state.wordSpans.length;
  const from = last === -1 ? 0 : Math.min(current, last);
  const to = last === -1 ? n - 1 : Math.min(n - 1, Math.max(current, last));
  const touched = [];
  let fading = 0;
  for (let para = paragraphOf(from); para <= paragraphOf(to); para += 1) {
    const p = state.paragraphs[para];
    if (!p.element) continue;
    const first = state.paragraphStarts[para];
    const lo = Math.max(from - first, 0);
    const hi = Math.min(to - first, p.spans.length - 1);
    const changes = fadingIn(p, first, current, lo, hi);
    fading += changes;
    touched.push({ p, first, lo, hi, changes });
  }
  // A colour fade for each of thousands of words would hold up the frames for its whole length.
  const jump = fading > JUMP_WORDS;
  for (const { p, first, lo, hi, changes } of touched) {
    const whole = paragraphWhole(first, p, current);
    if (whole && (jump || (p.shown !== 'mixed' && changes === 0))) {
      if (p.shown !== whole) showWhole(p, whole);
    } else if (p.shown !== 'mixed' || changes > 0) {
      showEachWord(p, first, current, lo, hi, jump);
    }
  }
  state.lastNowIndex = current;
}

function centreAt(p) {
  const last = state.wordCenters.length - 1;
  const f = Math.floor(p);
  const lower = centreOf(Math.min(Math.max(f, 0), last));
  const upper = centreOf(Math.max(0, Math.min(f + 1, last)));
  return lower + (upper - lower) * (p - f);
}

export function renderFrame() {
  const p = state.follower.getPosition();
  const n = state.wordSpans.length;
  if (n === 0 || state.wordCenters.length === 0) return;
  const current = Math.min(Math.max(Math.floor(p + 0.5), 0), n - 1);
  const block = elements.script;
  // Read before the restyle writes: read after, they would force the style work into this call.
  const anchor = block.parentElement.clientHeight * state.follower.cfg.anchorRatio;
  const y = centreAt(p);
  if (current !== state.lastNowIndex) restyle(current);
  block.style.transform = `translateY(${anchor - y}px)`;
}

export function frameLoop(t) {
  const dt = Math.min((t - state.lastFrameTime) / 1000, MAX_FRAME_STEP_S);
  state.lastFrameTime = t;
  state.follower.tick(dt);
  renderFrame();
  requestAnimationFrame(frameLoop);
}

// Measures under two probe translates: a sound measurement does not move with the scroll.
function selfCheck() {
  if (state.wordSpans.length === 0) return { ok: false, reason: 'no words' };
  const block = elements.script;
  const saved = block.style.transform;
  block.style.transform = 'translateY(0px)';
  measureWords();
  const a = [...state.wordCenters];
  block.style.transform = 'translateY(-900px)';
  measureWords();
  const b = [...state.wordCenters];
  block.style.transform = saved;
  measureWords();
  const drift = a.reduce((most, centre, i) => Math.max(most, Math.abs(centre - b[i])), 0);
  return { ok: drift < 0.5 && a.length > 0 && a[0] > 0, drift, firstTop: a[0], words: a.length };
}

window.__selfCheck = selfCheck;
