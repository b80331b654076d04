// Smoothed reading position that eases towards the tracker's word.

export function defaultFollowerConfig(overrides = {}) {
  return {
    anchorRatio: 1 / 3,
    stiffness: 9,
    teleportThreshold: 60,
    idleDriftWordsPerSec: 0,
    ...overrides,
  };
}

export class ScrollFollower {
  constructor(overrides = {}) {
    this.cfg = defaultFollowerConfig(overrides);
    this.pos = 0;
    this.target = 0;
    this.speaking = false;
  }

  setTarget(index) {
    this.target = index;
  }

  setSpeaking(flag) {
    this.speaking = flag;
  }

  getPosition() {
    return this.pos;
  }

  reset(index = 0) {
    this.pos = index;
    this.target = index;
  }

  tick(dt) {
    const { stiffness, teleportThreshold, idleDriftWordsPerSec } = this.cfg;
    const d = this.target - this.pos;
    if (Math.abs(d) > teleportThreshold) {
      this.pos = this.target;
      return this.pos;
    }
    if (!this.speaking && idleDriftWordsPerSec > 0) {
      // Drift only ever moves forward and never overshoots the target.
      this.pos = Math.min(this.pos + idleDriftWordsPerSec * dt, this.target);
      return this.pos;
    }
    this.pos += d * (1 - Math.exp(-stiffness * dt));
    if (Math.abs(this.target - this.pos) < 0.01) this.pos = this.target;
    return this.pos;
  }
}
