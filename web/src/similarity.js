// Grades a script word against one heard word or a run of two or three heard
// words whose forms, joined, may spell it. Scores are compared exactly as
// computed; the gates below are checked with the same expressions as the
// full computation, so the shortcuts never change a result.

const BARE_EQUAL_SCORE = 0.94;
const PHON_EQUAL_SCORE = 0.86;
const SHORT_WORD_LENGTH = 2;
const BARE_GATE = 0.8;
const BARE_WEIGHT = 0.9;
const PHON_GATE = 0.72;
const PHON_WEIGHT = 0.8;
const SPAN_WEIGHT = 0.88;
const SPAN_FLOOR = 0.55;
const SPAN_BONUS = 0.15;
const MIN_WORD_SKELETON = 3;
const MIN_JOINED_SKELETON = 2;
const SKELETON_SLACK = 0.35;
const LONGEST_SPAN = 3;

// Two dynamic-programming rows, reused by every comparison that one owner
// makes; grown when a longer string comes along.
export function createScratch() {
  return { prev: new Int32Array(64), cur: new Int32Array(64) };
}

function ensureRows(scratch, length) {
  if (scratch.prev.length < length) {
    scratch.prev = new Int32Array(length * 2);
    scratch.cur = new Int32Array(length * 2);
  }
}

const passesBareGate = (s) => s >= BARE_GATE;
const passesPhonGate = (p) => p >= PHON_GATE;
const passesSpanFloor = (v) => !(SPAN_WEIGHT * v < SPAN_FLOOR);

// The most edits with which 1 - edits/longest still passes; -1 when none.
// Similarity falls as edits grow, so the passing counts run from 0 up.
function editLimit(longest, passes) {
  let edits = -1;
  while (edits < longest && passes(1 - (edits + 1) / longest)) edits++;
  return edits;
}

// Edit distance between the concatenated `key` forms of heard[from, to) and
// target, without building the joined string. Stops early and returns
// limit + 1 once every cell of a row exceeds limit.
function spanDistance(target, heard, from, to, key, limit, scratch) {
  const n = target.length;
  ensureRows(scratch, n + 1);
  let prev = scratch.prev;
  let cur = scratch.cur;
  for (let j = 0; j <= n; j++) prev[j] = j;
  let i = 0;
  for (let k = from; k < to; k++) {
    const piece = heard[k][key];
    for (let p = 0; p < piece.length; p++) {
      const code = piece.charCodeAt(p);
      i++;
      cur[0] = i;
      let rowMin = i;
      for (let j = 1; j <= n; j++) {
        const substitute = prev[j - 1] + (code === target.charCodeAt(j - 1) ? 0 : 1);
        const remove = prev[j] + 1;
        const insert = cur[j - 1] + 1;
        const best =
          substitute < remove ? (substitute < insert ? substitute : insert) : remove < insert ? remove : insert;
        cur[j] = best;
        if (best < rowMin) rowMin = best;
      }
      if (rowMin > limit) return limit + 1;
      const swap = prev;
      prev = cur;
      cur = swap;
    }
  }
  return prev[n];
}

// editSimilarity of target against the joined forms (joined code units
// long) when it passes the gate, else 0 (every gate used here lies above 0).
function gatedSpanSimilarity(target, joined, heard, from, to, key, passes, scratch) {
  const longest = Math.max(target.length, joined);
  if (longest === 0) return passes(1) ? 1 : 0;
  // The length difference alone already costs that many edits.
  if (!passes(1 - Math.abs(target.length - joined) / longest)) return 0;
  const limit = editLimit(longest, passes);
  const edits = spanDistance(target, heard, from, to, key, limit, scratch);
  return edits > limit ? 0 : 1 - edits / longest;
}

function spanLcs(heard, from, to, target, scratch) {
  const n = target.length;
  ensureRows(scratch, n + 1);
  let prev = scratch.prev;
  let cur = scratch.cur;
  for (let j = 0; j <= n; j++) prev[j] = 0;
  for (let k = from; k < to; k++) {
    const piece = heard[k].skel;
    for (let p = 0; p < piece.length; p++) {
      const code = piece.charCodeAt(p);
      cur[0] = 0;
      for (let j = 1; j <= n; j++) {
        cur[j] = code === target.charCodeAt(j - 1) ? prev[j - 1] + 1 : prev[j] > cur[j - 1] ? prev[j] : cur[j - 1];
      }
      const swap = prev;
      prev = cur;
      cur = swap;
    }
  }
  return prev[n];
}

function skeletonAgreement(word, joined, heard, from, to, scratch) {
  const own = word.skel.length;
  if (own < MIN_WORD_SKELETON || joined < MIN_JOINED_SKELETON) return 0;
  const coverage = Math.min(1, joined / own + SKELETON_SLACK);
  // The common subsequence is never longer than the shorter skeleton.
  if (!passesSpanFloor((Math.min(own, joined) / joined) * coverage)) return 0;
  return (spanLcs(heard, from, to, word.skel, scratch) / joined) * coverage;
}

// wordSimilarity of word against the heard record heard[index].
function wordSimilarityAt(x, heard, index, scratch) {
  const y = heard[index];
  if (x.plain === y.plain) return 1;
  if (x.bare === y.bare) return BARE_EQUAL_SCORE;
  if (x.phon === y.phon) return PHON_EQUAL_SCORE;
  if (x.bare.length <= SHORT_WORD_LENGTH || y.bare.length <= SHORT_WORD_LENGTH) return 0;
  const s = gatedSpanSimilarity(x.bare, y.bare.length, heard, index, index + 1, 'bare', passesBareGate, scratch);
  if (s > 0) return BARE_WEIGHT * s;
  const p = gatedSpanSimilarity(x.phon, y.phon.length, heard, index, index + 1, 'phon', passesPhonGate, scratch);
  return p > 0 ? PHON_WEIGHT * p : 0;
}

// Similarity c of the span heard[from, from + length) against word.
function spanSimilarity(word, heard, from, length, scratch) {
  if (length === 1) return wordSimilarityAt(word, heard, from, scratch);
  const to = from + length;
  let bare = 0;
  let phon = 0;
  let skel = 0;
  for (let k = from; k < to; k++) {
    bare += heard[k].bare.length;
    phon += heard[k].phon.length;
    skel += heard[k].skel.length;
  }
  const r = gatedSpanSimilarity(word.bare, bare, heard, from, to, 'bare', passesSpanFloor, scratch);
  const x = gatedSpanSimilarity(word.phon, phon, heard, from, to, 'phon', passesSpanFloor, scratch);
  const a = skeletonAgreement(word, skel, heard, from, to, scratch);
  const c = SPAN_WEIGHT * Math.max(r, x, a);
  return c < SPAN_FLOOR ? 0 : c;
}

function rankingScore(sim, consumed) {
  return sim > 0 ? sim + SPAN_BONUS * (consumed - 1) : 0;
}

// bestSuffixMatch over heard[start, end), written into out. Only a span that
// ends at the last record and beats the best so far can change the answer,
// so the shorter spans it must outrank are scored only for such a span.
export function bestSuffixMatchInto(word, heard, start, end, scratch, out) {
  let bestSim = 0;
  let bestConsumed = 1;
  for (let length = 1; length <= end - start; length++) {
    const from = end - length;
    const c = spanSimilarity(word, heard, from, length, scratch);
    if (c <= bestSim) continue;
    const ranking = rankingScore(c, length);
    let outranked = false;
    for (let shorter = 1; shorter < length && !outranked; shorter++) {
      outranked = rankingScore(spanSimilarity(word, heard, from, shorter, scratch), shorter) >= ranking;
    }
    if (outranked) continue;
    bestSim = c;
    bestConsumed = length;
  }
  out.sim = bestSim;
  out.consumed = bestConsumed;
  return out;
}

export function levenshtein(a, b) {
  if (a === b) return 0;
  if (a.length === 0) return b.length;
  if (b.length === 0) return a.length;
  return spanDistance(b, [{ text: a }], 0, 1, 'text', Infinity, createScratch());
}

export function editSimilarity(a, b) {
  const longest = Math.max(a.length, b.length);
  return longest === 0 ? 1 : 1 - levenshtein(a, b) / longest;
}

export function lcsRatio(a, b) {
  if (a.length === 0) return 0;
  return spanLcs([{ skel: a }], 0, 1, b, createScratch()) / a.length;
}

export function wordSimilarity(x, y) {
  return wordSimilarityAt(x, [y], 0, createScratch());
}

export function matchSpan(word, heard, longestSpan = LONGEST_SPAN) {
  const scratch = createScratch();
  let best = { sim: 0, consumed: 1 };
  const last = Math.min(longestSpan, heard.length);
  for (let length = 1; length <= last; length++) {
    const c = spanSimilarity(word, heard, 0, length, scratch);
    if (rankingScore(c, length) > rankingScore(best.sim, best.consumed)) best = { sim: c, consumed: length };
  }
  return best;
}

export function bestSuffixMatch(word, slice) {
  return bestSuffixMatchInto(word, slice, 0, slice.length, createScratch(), { sim: 0, consumed: 1 });
}
