// Follows the speaker through the script: keeps the recent heard words and
// moves a cursor to the script word being spoken.

import { heardRecords, splitWords } from './words.js';
import { bestSuffixMatchInto, createScratch } from './similarity.js';

const HEARD_WINDOW_WORDS = 24;
const MATCHED_STEP_SIM = 0.7;
const STEP_WEIGHT_DECAY = 0.5;
const HEARD_PER_STEP = 3;
// Far above the rounding of a six-term weighted mean, far below any real gap.
const CEILING_MARGIN = 1e-9;

const TRACKER_DEFAULTS = Object.freeze({
  lookBehind: 12,
  lookAhead: 25,
  tailWords: 6,
  acceptScore: 0.62,
  backwardPenalty: 0.12,
  jumpPenaltyPerToken: 0.004,
  minAnchorTokens: 2,
  relocateAfterMisses: 4,
  relocateScore: 0.78,
  relocateMinAnchor: 4,
});

export function defaultTrackerConfig(overrides = {}) {
  const config = { ...TRACKER_DEFAULTS };
  for (const key of Object.keys(TRACKER_DEFAULTS)) {
    if (Object.hasOwn(overrides, key)) config[key] = overrides[key];
  }
  return config;
}

function lastItems(list, count) {
  return list.slice(Math.max(0, list.length - count));
}

export class HeardWordBuffer {
  constructor(maxWords = HEARD_WINDOW_WORDS) {
    this.maxWords = maxWords;
    this.words = [];
    this.lastPartial = [];
  }

  push(hypothesis) {
    const heard = splitWords(hypothesis.text);
    if (hypothesis.isFinal) {
      this.words = lastItems(this.words.concat(heard), this.maxWords);
      this.lastPartial = [];
    } else {
      this.lastPartial = heard;
    }
    return lastItems(this.words.concat(this.lastPartial), this.maxWords);
  }

  reset() {
    this.words = [];
    this.lastPartial = [];
  }
}

function stepWeight(step) {
  return 1 / (1 + STEP_WEIGHT_DECAY * step);
}

function trackerResult(cursor, score, moved, anchorLen, relocated = false) {
  return { cursor, score, moved, anchorLen, relocated };
}

export class ScriptTracker {
  constructor(script, overrides = {}) {
    this.script = script;
    this.cfg = defaultTrackerConfig(overrides);
    this.cursor = 0;
    this.lastScore = 0;
    this.misses = 0;
    this.scratch = createScratch();
    this.match = { sim: 0, consumed: 1 };
    this.placed = { score: 0, matched: 0 };
  }

  getCursor() {
    return this.cursor;
  }

  reset(index = 0) {
    this.cursor = Math.max(0, Math.min(index, this.script.length - 1));
    this.lastScore = 0;
    this.misses = 0;
  }

  setScript(script) {
    this.script = script;
    this.reset(0);
  }

  scorePlacement(heard, index) {
    this.place(heard, index, -Infinity, -Infinity);
    return { score: this.placed.score, matched: this.placed.matched };
  }

  // Places heard with its last record at script position index, into
  // this.placed. Gives up (returns false) as soon as even perfect remaining
  // steps could not reach atLeast or beat above: a placement that cannot win
  // never needs its exact score.
  place(heard, index, atLeast, above) {
    const pruning = atLeast > -Infinity || above > -Infinity;
    let weighted = 0;
    let weights = 0;
    let matched = 0;
    let a = heard.length - 1;
    for (let step = 0; a >= 0 && step < heard.length; step++) {
      const u = index - step;
      if (u < 0 || u >= this.script.length) break;
      const match = bestSuffixMatchInto(
        this.script[u],
        heard,
        Math.max(0, a - HEARD_PER_STEP + 1),
        a + 1,
        this.scratch,
        this.match,
      );
      const weight = stepWeight(step);
      weighted += match.sim * weight;
      weights += weight;
      if (match.sim >= MATCHED_STEP_SIM) matched++;
      a -= match.consumed;
      if (pruning) {
        const ceiling = this.placementCeiling(
          weighted,
          weights,
          step + 1,
          Math.min(heard.length, index + 1, step + 2 + a),
        );
        if (ceiling < atLeast || ceiling <= above) return false;
      }
    }
    this.placed.score = weights > 0 ? weighted / weights : 0;
    this.placed.matched = matched;
    return true;
  }

  // The best mean that steps nextStep..lastStep-1 could still give, plus a
  // margin that covers rounding.
  placementCeiling(weighted, weights, nextStep, lastStep) {
    let rest = 0;
    for (let step = nextStep; step < lastStep; step++) rest += stepWeight(step);
    return (weighted + rest) / (weights + rest) + CEILING_MARGIN;
  }

  relocate(tail) {
    const { relocateScore, relocateMinAnchor } = this.cfg;
    let bestScore = 0;
    let bestPosition = -1;
    let bestMatched = 0;
    for (let position = 0; position < this.script.length; position++) {
      if (!this.place(tail, position, relocateScore, bestScore)) continue;
      if (this.placed.score > bestScore) {
        bestScore = this.placed.score;
        bestPosition = position;
        bestMatched = this.placed.matched;
      }
    }
    if (bestPosition < 0 || bestScore < relocateScore || bestMatched < relocateMinAnchor) return undefined;
    this.cursor = bestPosition;
    this.lastScore = bestScore;
    this.misses = 0;
    return trackerResult(this.cursor, bestScore, true, bestMatched, true);
  }

  adjustedScore(raw, position) {
    const distance = position - this.cursor;
    if (distance < 0) return raw - this.cfg.backwardPenalty;
    if (distance > 1) return raw - (distance - 1) * this.cfg.jumpPenaltyPerToken;
    return raw;
  }

  update(heard) {
    const cfg = this.cfg;
    if (heard.length === 0 || this.script.length === 0) {
      return trackerResult(this.cursor, this.lastScore, false, 0);
    }
    const tail = lastItems(heard, cfg.tailWords);
    const first = Math.max(0, this.cursor - cfg.lookBehind);
    const last = Math.min(this.script.length - 1, this.cursor + cfg.lookAhead);
    let bestAdjusted = -Infinity;
    let chosen = -1;
    let chosenRaw = 0;
    let chosenMatched = 0;
    for (let position = first; position <= last; position++) {
      this.place(tail, position, -Infinity, -Infinity);
      const raw = this.placed.score;
      if (raw <= 0) continue;
      const adjusted = this.adjustedScore(raw, position);
      if (adjusted > bestAdjusted) {
        bestAdjusted = adjusted;
        chosen = position;
        chosenRaw = raw;
        chosenMatched = this.placed.matched;
      }
    }
    if (chosen < 0 || chosenRaw < cfg.acceptScore) return this.miss(tail, chosenRaw, chosenMatched);
    if (Math.abs(chosen - this.cursor) > 1 && chosenMatched < cfg.minAnchorTokens) {
      return trackerResult(this.cursor, chosenRaw, false, chosenMatched);
    }
    const moved = chosen !== this.cursor;
    this.cursor = chosen;
    this.lastScore = chosenRaw;
    this.misses = 0;
    return trackerResult(this.cursor, chosenRaw, moved, chosenMatched);
  }

  miss(tail, raw, matched) {
    this.misses++;
    if (this.misses >= this.cfg.relocateAfterMisses && tail.length >= this.cfg.relocateMinAnchor) {
      const relocated = this.relocate(tail);
      if (relocated) return relocated;
    }
    return trackerResult(this.cursor, raw, false, matched);
  }
}

// One recognition result: window, heard records, one tracker step. The
// window's words are already cut, so they are normalised as they stand.
export function handleHypothesis(buffer, tracker, hypothesis) {
  return tracker.update(heardRecords(buffer.push(hypothesis)));
}
