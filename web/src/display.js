// The reading display: word elements, their measured centres, highlight and scroll.
import { tokenizeScript } from './words.js';
import { ScriptTracker } from './tracker.js';
import { elements } from './elements.js';
import { state } from './page-state.js';

export const SCRIPT_KEY = 'lectaro.script';

const MAX_FRAME_STEP_S = 0.1;

export function loadScript(text) {
  state.tokens = tokenizeScript(text);
  state.tracker = new ScriptTracker(state.tokens);
  state.follower.reset(0);
  elements.script.replaceChildren();
  state.wordSpans = [];
  let para = null;
  state.tokens.forEach((token, i) => {
    if (i === 0 || token.para !== state.tokens[i - 1].para) {
      para = document.createElement('p');
      para.className = 'para';
      elements.script.append(para);
    }
    const span = document.createElement('span');
    span.className = 'w';
    span.textContent = token.raw;
    para.append(span, ' ');
    state.wordSpans.push(span);
  });
  try {
    localStorage.setItem(SCRIPT_KEY, text);
  } finally {
    // A refused save (storage full or unavailable) still leaves the display whole;
    // the failure passes on to the caller.
    state.lastNowIndex = -1;
    requestAnimationFrame(() => measureWords());
  }
}

export function measureWords() {
  if (state.wordSpans.length === 0) return;
  const block = elements.script;
  const saved = block.style.transform;
  block.style.transform = 'none';
  try {
    const top = block.getBoundingClientRect().top;
    state.wordCenters = state.wordSpans.map((span) => {
      const box = span.getBoundingClientRect();
      return box.top - top + box.height / 2;
    });
  } finally {
    block.style.transform = saved;
  }
}

function wordState(i, current) {
  if (i < current) return 'read';
  return i === current ? 'now' : 'next';
}

function restyle(current) {
  const spans = state.wordSpans;
  const last = state.lastNowIndex;
  const from = last === -1 ? 0 : Math.min(current, last);
  const to = last === -1 ? spans.length - 1 : Math.min(spans.length - 1, Math.max(current, last));
  for (let i = from; i <= to; i += 1) {
    const s = wordState(i, current);
    // Untouched words keep their colour transition running undisturbed.
    if (spans[i].dataset.s !== s) {
      spans[i].dataset.s = s;
      spans[i].className = `w ${s}`;
    }
  }
  state.lastNowIndex = current;
}

function centreAt(p) {
  const centers = state.wordCenters;
  const last = centers.length - 1;
  const f = Math.floor(p);
  const lower = centers[Math.min(Math.max(f, 0), last)];
  const upper = centers[Math.max(0, Math.min(f + 1, last))];
  return lower + (upper - lower) * (p - f);
}

export function renderFrame() {
  const p = state.follower.getPosition();
  const n = state.wordSpans.length;
  if (n === 0 || state.wordCenters.length === 0) return;
  const current = Math.min(Math.max(Math.floor(p + 0.5), 0), n - 1);
  const block = elements.script;
  // Read before the restyle writes: read after, it would force the style work into this call.
  const anchor = block.parentElement.clientHeight * state.follower.cfg.anchorRatio;
  if (current !== state.lastNowIndex) restyle(current);
  block.style.transform = `translateY(${anchor - centreAt(p)}px)`;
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
