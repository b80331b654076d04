import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { runInThisContext } from 'node:vm';

// The host embeds both files as they are: each is one function.
const load = (name) =>
  runInThisContext(`(${readFileSync(new URL(`../../src/host/${name}`, import.meta.url), 'utf8')})`);
const fitsCallLimit = load('call_limit.js');
const nestsWithin = load('call_depth.js');
const guardCalls = load('call_guard.js');
const LIMIT = 64 * 1024;
const DEPTH = 64;
const BIG = 5 * 1024 * 1024;
const guard = () =>
  guardCalls('lectaro', LIMIT, 'too large', 'not copyable', fitsCallLimit, DEPTH, 'too deep', nestsWithin);

// A message whose innermost value sits `levels` objects and arrays deep.
function nested(levels, wrap = (inner) => [inner]) {
  let value = 'core';
  for (let i = 0; i < levels; i++) value = wrap(value);
  return value;
}

test('fitsCallLimit passes real calls and refuses oversized ones without walking them', () => {
  const cyclic = { cmd: 'start_listening', args: {} };
  cyclic.args.self = cyclic;
  let doubling = 'x';
  for (let i = 0; i < 40; i++) doubling = [doubling, doubling];
  const cases = [
    ['set_click_through', { cmd: 'set_click_through', args: { enabled: true } }, true],
    ['host:event.listen', { cmd: 'host:event.listen', args: { event: 'asr:hypothesis' } }, true],
    ['no args', { cmd: 'host:window.start_dragging', args: {} }, true],
    ['null', null, true],
    ['undefined', undefined, true],
    ['a string', 'start_listening', true],
    ['an array', [{ cmd: 'start_listening', args: {} }], true],
    ['40,000 characters', { cmd: 'echo', args: { text: 'chữ '.repeat(10000) } }, true],
    ['a small typed array', new Uint8Array(1000), true],
    ['a small DataView', new DataView(new ArrayBuffer(64)), true],
    ['a 5 MB argument', { cmd: 'set_click_through', args: { enabled: 'y'.repeat(BIG) } }, false],
    ['a 5 MB command', { cmd: 'x'.repeat(BIG), args: {} }, false],
    ['a long key', { ['k'.repeat(LIMIT + 1)]: 1 }, false],
    ['100,000 numbers', { cmd: 'echo', args: { list: Array.from({ length: 100000 }, (_, i) => i) } }, false],
    ['40,000 keys', Object.fromEntries(Array.from({ length: 40000 }, (_, i) => [`k${i}`, i])), false],
    ['an empty array of 2^32-1', new Array(2 ** 32 - 1), false],
    ['a 400 MB typed array', new Float64Array(50 * 1024 * 1024), false],
    ['33,000 16-bit numbers', new Uint16Array(33000), false],
    ['a 1 MB buffer', { cmd: 'echo', args: { bytes: new ArrayBuffer(1024 * 1024) } }, false],
    ['a DataView of 1 MB', new DataView(new ArrayBuffer(1024 * 1024)), false],
    ['a cycle', cyclic, false],
    ['2^40 shared leaves', doubling, false],
  ];
  for (const [label, message, fits] of cases) assert.equal(fitsCallLimit(message, LIMIT), fits, label);
});

test('fitsCallLimit takes exactly the limit and refuses one more', () => {
  assert.equal(fitsCallLimit('é'.repeat(LIMIT), LIMIT), true);
  assert.equal(fitsCallLimit('é'.repeat(LIMIT + 1), LIMIT), false);
  assert.equal(fitsCallLimit(new ArrayBuffer(LIMIT), LIMIT), true);
  assert.equal(fitsCallLimit(new ArrayBuffer(LIMIT + 1), LIMIT), false);
});

test('nestsWithin counts objects and arrays, the message first, and nothing else', () => {
  const call = (args) => ({ cmd: 'model_status', args });
  const cases = [
    ['a real call', call({ enabled: true }), true],
    ['a string', 'x', true],
    ['null', null, true],
    ['64 arrays', nested(64), true],
    ['65 arrays', nested(65), false],
    ['64 objects', nested(64, (inner) => ({ inner })), true],
    ['65 objects', nested(65, (inner) => ({ inner })), false],
    ['65 levels of both', nested(65, (inner) => (Array.isArray(inner) ? { inner } : [inner])), false],
    ['a call 30,000 deep', call({ x: nested(30000) }), false],
    ['a deep branch beside shallow ones', call({ a: 1, b: [2, 3], c: nested(63) }), false],
    ['a typed array at the last level', nested(63, (inner) => [inner, new Uint8Array(4)]), true],
    ['a typed array past the last level', nested(64, (inner) => [inner, new Uint8Array(4)]), false],
  ];
  for (const [label, message, within] of cases) assert.equal(nestsWithin(message, DEPTH), within, label);
});

function fakeHandler() {
  const posted = [];
  class UserMessageHandler {
    postMessage(message) {
      posted.push({ self: this, message });
      return Promise.resolve('reply');
    }
  }
  const handler = new UserMessageHandler();
  return { handler, posted, window: { webkit: { messageHandlers: { lectaro: handler } } } };
}

function inPage(t, window) {
  globalThis.window = window;
  t.after(() => delete globalThis.window);
}

test('the guard posts calls within the limit and refuses the rest before posting', async (t) => {
  const { handler, posted, window } = fakeHandler();
  inPage(t, window);
  guard();

  assert.equal(await handler.postMessage({ cmd: 'model_status', args: {} }), 'reply');
  assert.deepEqual(posted, [{ self: handler, message: { cmd: 'model_status', args: {} } }]);
  await assert.rejects(
    handler.postMessage({ cmd: 'x'.repeat(BIG), args: {} }),
    (e) => e instanceof Error && e.message === 'too large',
  );
  assert.equal(posted.length, 1);
  // A handler object made anew is guarded too.
  const again = new handler.constructor();
  await assert.rejects(again.postMessage({ cmd: 'x'.repeat(BIG), args: {} }), /too large/);
  assert.equal(posted.length, 1);
});

test('the guard leaves a page without the handler alone', (t) => {
  inPage(t, {});
  assert.doesNotThrow(guard);
});

test('the guard refuses at once what cannot be copied and posts plain data', async (t) => {
  const { handler, posted, window } = fakeHandler();
  inPage(t, window);
  guard();

  const refused = [
    ['a function', { cmd: 'echo', args: { f() {} } }],
    ['a symbol', { cmd: 'echo', args: { s: Symbol('s') } }],
    ['a proxy', { cmd: 'echo', args: new Proxy({}, {}) }],
    ['a proxy as the message', new Proxy({ cmd: 'echo', args: {} }, {})],
    ['toJSON as a function', { cmd: 'echo', args: { toJSON: () => ({}) } }],
    ['a function deep inside', { cmd: 'echo', args: { list: [1, [2, { f: Math.max }]] } }],
  ];
  for (const [label, message] of refused)
    await assert.rejects(
      handler.postMessage(message),
      (e) => e instanceof Error && e.message === 'not copyable',
      label,
    );
  assert.equal(posted.length, 0);

  const plain = { cmd: 'echo', args: { text: 'xin chào', n: 1.5, list: [null, true], nested: { a: [] } } };
  assert.equal(await handler.postMessage(plain), 'reply');
  assert.deepEqual(
    posted.map((p) => p.message),
    [plain],
  );
  // Oversized and not copyable: the size is checked first, so a huge call is never cloned.
  await assert.rejects(handler.postMessage({ cmd: 'x'.repeat(BIG), args: { f() {} } }), /too large/);
});

test('the guard refuses a message nested too deep before it is copied or posted', async (t) => {
  const { handler, posted, window } = fakeHandler();
  inPage(t, window);
  const copied = [];
  const realClone = globalThis.structuredClone;
  globalThis.structuredClone = (value) => {
    copied.push(value);
    return realClone(value);
  };
  t.after(() => {
    globalThis.structuredClone = realClone;
  });
  guard();

  await assert.rejects(
    handler.postMessage({ cmd: 'model_status', args: { x: nested(30000) } }),
    (e) => e instanceof Error && e.message === 'too deep',
  );
  assert.deepEqual([copied.length, posted.length], [0, 0]);
  // Too large and too deep: the size is checked first, so a huge call is never walked twice.
  await assert.rejects(handler.postMessage({ cmd: 'x'.repeat(BIG), args: nested(100) }), /too large/);
  const deepest = { cmd: 'echo', args: { x: nested(62) } };
  assert.equal(await handler.postMessage(deepest), 'reply');
  assert.deepEqual([copied.length, posted.length], [1, 1]);
});
