import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ScrollFollower, defaultFollowerConfig } from '../../web/src/follower.js';

const FRAME = 1 / 60;

function followerAt(pos, target, overrides) {
  const f = new ScrollFollower(overrides);
  f.reset(pos);
  f.setTarget(target);
  return f;
}

// Frames until pos equals target exactly.
function framesToSettle(f, dt = FRAME) {
  let frames = 0;
  while (f.getPosition() !== f.target) {
    f.tick(dt);
    frames += 1;
    assert.ok(frames < 1000, 'follower never settled');
  }
  return frames;
}

test('settings: defaults, overrides laid over key by key', () => {
  assert.deepEqual(defaultFollowerConfig(), {
    anchorRatio: 1 / 3,
    stiffness: 9,
    teleportThreshold: 60,
    idleDriftWordsPerSec: 0,
  });
  const f = new ScrollFollower({ stiffness: 4 });
  assert.deepEqual(f.cfg, {
    anchorRatio: 1 / 3,
    stiffness: 4,
    teleportThreshold: 60,
    idleDriftWordsPerSec: 0,
  });
  assert.equal(new ScrollFollower().cfg.stiffness, 9, 'overrides of one follower leak into another');
  assert.deepEqual([f.pos, f.target, f.speaking], [0, 0, false]);
});

test('one 60 fps frame closes 13.93% of the distance, in either direction', () => {
  for (const [from, to] of [
    [0, 10],
    [3, 8],
    [20, 0],
    [-4, 6],
  ]) {
    const f = followerAt(from, to);
    const pos = f.tick(FRAME);
    assert.equal(pos, f.getPosition());
    assert.ok(Math.abs((pos - from) / (to - from) - 0.139292) < 1e-6, `${from}→${to}: ${pos}`);
  }
});

test('a click from word 3 to word 8 eases through the known positions and lands after 42 frames', () => {
  const f = followerAt(3, 8);
  const first = [1, 2, 3, 4].map(() => Number(f.tick(FRAME).toFixed(3)));
  assert.deepEqual(first, [3.696, 4.296, 4.812, 5.256]);
  assert.equal(4 + framesToSettle(f), 42);
});

test('frames until the position equals its target', () => {
  const cases = [
    { name: 'one-word step', from: 0, to: 1, frames: 31 },
    { name: 'one word back', from: 5, to: 4, frames: 31 },
    { name: '60-word step, approached', from: 0, to: 60, frames: 58 },
    { name: '60-word step back, approached', from: 60, to: 0, frames: 58 },
    { name: 'just over 60 words jumps', from: 0, to: 60.0001, frames: 1 },
    { name: '61 words jumps', from: 10, to: 71, frames: 1 },
    { name: '61 words back jumps', from: 71, to: 10, frames: 1 },
    { name: 'already there', from: 7, to: 7, frames: 0 },
  ];
  for (const c of cases) {
    assert.equal(framesToSettle(followerAt(c.from, c.to)), c.frames, c.name);
  }
});

test('a distance of exactly 60 words is approached, not jumped', () => {
  const f = followerAt(0, 60);
  assert.equal(f.tick(FRAME).toFixed(2), '8.36');
});

test('step sizes: 0.1 s closes 59.34%, a longer step closes more', () => {
  const cases = [
    { dt: 0.1, share: 0.5934 },
    { dt: 0.5, share: 0.9889 },
  ];
  for (const { dt, share } of cases) {
    const f = followerAt(0, 10);
    assert.equal((f.tick(dt) / 10).toFixed(4), share.toFixed(4), `dt ${dt}`);
  }
});

test('the position snaps onto the target once less than 0.01 word remains', () => {
  const cases = [
    // remaining after the frame: 0.011 × 0.8607 = 0.00947
    { target: 0.011, snapped: true },
    // remaining after the frame: 0.0117 × 0.8607 = 0.01007
    { target: 0.0117, snapped: false },
    { target: -0.011, snapped: true },
  ];
  for (const { target, snapped } of cases) {
    const f = followerAt(0, target);
    f.tick(FRAME);
    assert.equal(f.getPosition() === target, snapped, `target ${target}: ${f.getPosition()}`);
  }
});

test('targets outside the script are neither clamped nor refused', () => {
  const f = followerAt(0, -5);
  framesToSettle(f);
  assert.equal(f.getPosition(), -5);
});

test('reset puts position and target on the index and keeps the speech flag', () => {
  const f = followerAt(2, 40);
  f.setSpeaking(true);
  f.reset(9);
  assert.deepEqual([f.pos, f.target, f.speaking], [9, 9, true]);
  f.reset();
  assert.deepEqual([f.pos, f.target], [0, 0]);
});

test('idle drift: forward only while silent, never past the target', () => {
  const drift = { idleDriftWordsPerSec: 2 };
  const cases = [
    { name: 'silent, far target', from: 0, to: 10, speaking: false, dt: 0.5, pos: 1 },
    { name: 'silent, drift would pass the target', from: 0, to: 0.5, speaking: false, dt: 0.5, pos: 0.5 },
    { name: 'silent, target behind is reached at once', from: 6, to: 2, speaking: false, dt: FRAME, pos: 2 },
    { name: 'speaking eases as usual', from: 0, to: 10, speaking: true, dt: 0.1, pos: 10 * (1 - Math.exp(-0.9)) },
    { name: 'teleport wins over drift', from: 0, to: 100, speaking: false, dt: FRAME, pos: 100 },
  ];
  for (const c of cases) {
    const f = followerAt(c.from, c.to, drift);
    f.setSpeaking(c.speaking);
    assert.ok(Math.abs(f.tick(c.dt) - c.pos) < 1e-12, `${c.name}: ${f.getPosition()}`);
  }
});

test('speech activity changes nothing with the default settings', () => {
  const silent = followerAt(0, 10);
  const speaking = followerAt(0, 10);
  speaking.setSpeaking(true);
  for (let i = 0; i < 5; i += 1) assert.equal(silent.tick(FRAME), speaking.tick(FRAME));
});
