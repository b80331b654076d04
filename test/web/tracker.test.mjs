import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tokenizeHeard, tokenizeScript } from '../../web/src/words.js';
import { HeardWordBuffer, ScriptTracker, defaultTrackerConfig, handleHypothesis } from '../../web/src/tracker.js';

const COFFEE_SCRIPT = tokenizeScript([
  'Xin chào các bạn. Hôm nay mình sẽ nói về cách pha cà phê sữa đá tại nhà.',
  'Đầu tiên các bạn chuẩn bị cà phê phin, sữa đặc và một ly đá. Cho hai muỗng cà phê vào phin rồi rót nước sôi.',
  'Chờ khoảng năm phút cho cà phê nhỏ giọt hết. Cuối cùng khuấy đều với sữa đặc và thêm đá.',
].join('\n\n'));
const FIRST_PARAGRAPH = 'hôm nay mình sẽ nói về cách pha cà phê sữa đá tại nhà';

const partial = (text) => ({ text, isFinal: false, t: 0 });
const final = (text) => ({ text, isFinal: true, t: 0 });
const round3 = (x) => Math.round(x * 1000) / 1000;

function follower(script = COFFEE_SCRIPT, overrides = {}) {
  const buffer = new HeardWordBuffer();
  const tracker = new ScriptTracker(script, overrides);
  const hear = (hypothesis) => handleHypothesis(buffer, tracker, hypothesis);
  return { buffer, tracker, hear };
}

test('the heard-word window', () => {
  const words = (from, count) => Array.from({ length: count }, (_, i) => `w${from + i}`);
  const cases = [
    ['a partial result replaces the previous one', [partial('xin'), partial('xin chào')], ['xin', 'chào']],
    ['a final result confirms its words', [partial('xin'), final('xin chào'), partial('các')], ['xin', 'chào', 'các']],
    ['a final result repeating the partial leaves the window', [partial('xin chào'), final('xin chào')], ['xin', 'chào']],
    ['finals append', [final('a b'), final('c')], ['a', 'b', 'c']],
    ['an empty partial empties the partial words', [final('a'), partial('b c'), partial('')], ['a']],
    ['a white-space final adds nothing', [final('a'), partial('b'), final(' \u3000\t')], ['a']],
    ['white space is the fixed set', [partial(' x\u00a0y\u200bz\u0085w\n')], ['x', 'y\u200bz\u0085w']],
    ['confirmed words keep the last 24', [final(words(0, 20).join(' ')), final(words(20, 10).join(' '))], words(6, 24)],
    ['a long partial makes a window of its own', [final('a b'), partial(words(0, 30).join(' '))], words(6, 24)],
    ['confirmed and partial words share the 24', [final(words(0, 20).join(' ')), partial(words(20, 6).join(' '))], words(2, 24)],
  ];
  for (const [name, pushes, expected] of cases) {
    const buffer = new HeardWordBuffer();
    let window;
    for (const hypothesis of pushes) window = buffer.push(hypothesis);
    assert.deepEqual(window, expected, name);
  }
});

test('the window is a copy, and reset empties the buffer', () => {
  const buffer = new HeardWordBuffer(3);
  const first = buffer.push(final('a b'));
  buffer.push(partial('c d'));
  assert.deepEqual(first, ['a', 'b']);
  assert.deepEqual(buffer.push(partial('c d')), ['b', 'c', 'd']);
  assert.deepEqual(buffer.words, ['a', 'b']);
  buffer.reset();
  assert.deepEqual(buffer.push(partial('e')), ['e']);
});

test('the worked example: skip the greeting, read on, jump to the third paragraph', () => {
  const { tracker, hear } = follower();
  // result, cursor, misses, reported score, anchorLen, moved, relocated
  const rows = [
    [partial('hôm'), 0, 0, 1, 1, false, false],
    [partial('hôm nay mình'), 6, 0, 1, 3, true, false],
    [partial('hôm nay mình sẽ nói về cách pha'), 11, 0, 1, 6, true, false],
    [final(FIRST_PARAGRAPH), 17, 0, 1, 6, true, false],
    [partial('chờ'), 18, 0, 0.686, 5, true, false],
    [partial('chờ khoảng'), 18, 1, 0.477, 4, false, false],
    [partial('chờ khoảng năm'), 18, 2, 0.32, 3, false, false],
    [partial('chờ khoảng năm phút'), 18, 3, 0.194, 2, false, false],
    [partial('chờ khoảng năm phút cho'), 48, 0, 0.91, 5, true, true],
    [partial('chờ khoảng năm phút cho cà phê'), 50, 0, 1, 6, true, false],
    [final('chờ khoảng năm phút cho cà phê nhỏ giọt hết'), 53, 0, 1, 6, true, false],
  ];
  rows.forEach(([hypothesis, cursor, misses, score, anchorLen, moved, relocated], i) => {
    const result = hear(hypothesis);
    const row = `row ${i + 1}`;
    assert.deepEqual({ ...result, score: round3(result.score) }, { cursor, score, moved, anchorLen, relocated }, row);
    assert.equal(tracker.getCursor(), cursor, row);
    assert.equal(tracker.misses, misses, row);
    if (i === 0) assert.equal(tracker.lastScore, 0, row);
  });
});

test('placements walk back through script and heard words together', () => {
  const tracker = new ScriptTracker(COFFEE_SCRIPT);
  const tail = tokenizeHeard('phê sữa đá tại nhà chờ');
  const cases = [
    [18, 0.686, 5], // one word on over an unmatched word
    [17, 0, 0], // every step pairs a script word with the heard word after its own
    [2, 0, 0],
    [0, 0, 0],
  ];
  for (const [index, score, matched] of cases) {
    const placed = tracker.scorePlacement(tail, index);
    assert.deepEqual({ score: round3(placed.score), matched: placed.matched }, { score, matched }, `at ${index}`);
  }
  // only three steps fit before the script's start
  assert.deepEqual(tracker.scorePlacement(tokenizeHeard('a b c xin chào các'), 2), { score: 1, matched: 3 });
});

test('a script word split in three heard words', () => {
  const script = tokenizeScript('Đầu tiên các bạn mở terminal lên và chạy lệnh build image.');
  const tracker = new ScriptTracker(script);
  const heard = tokenizeHeard('đầu tiên các bạn mở tơ mi nồ lên và chạy');
  const placed = tracker.scorePlacement(heard.slice(-6), 8);
  assert.equal(placed.matched, 4);
  assert.equal(placed.score, (1 + 2 / 3 + 1 / 2 + 0.88 * (2 / 5)) / (1 + 2 / 3 + 1 / 2 + 2 / 5));
  assert.equal(round3(placed.score), 0.981);
  assert.equal(tracker.update(heard).cursor, 8);
});

test('moves of two or more words need two matched words; a refusal is no miss', () => {
  const { buffer, tracker, hear } = follower();
  tracker.reset(22);
  tracker.misses = 2;
  tracker.lastScore = 0.5;
  assert.deepEqual(hear(partial('cà')), { cursor: 22, score: 1, moved: false, anchorLen: 1, relocated: false });
  assert.deepEqual([tracker.misses, tracker.lastScore], [2, 0.5]);
  assert.deepEqual(hear(partial('cà phê')), { cursor: 25, score: 1, moved: true, anchorLen: 2, relocated: false });
  assert.equal(tracker.misses, 0);
  // one word on needs no matched word at all
  buffer.reset();
  tracker.reset(24);
  assert.equal(hear(partial('phê')).cursor, 25);
});

test('which occurrence of a repeated phrase wins', () => {
  const counting = tokenizeScript('một hai ba một hai ba bốn năm sáu bảy tám chín mười');
  const thanks = tokenizeScript('xin cảm ơn rất rất nhiều');
  const cases = [
    ['nearest ahead, through the per-word penalty', COFFEE_SCRIPT, 22, 'cà phê', 25],
    ['ten ahead beats three behind', COFFEE_SCRIPT, 40, 'cà phê', 50],
    ['equal scores behind go to the lower position', counting, 12, 'một hai ba', 2],
    ['equal scores at distance 0 and 1 keep the cursor', thanks, 3, 'rất', 3],
    ['the better placement one ahead wins', thanks, 3, 'rất rất', 4],
  ];
  for (const [name, script, from, heard, cursor] of cases) {
    const tracker = new ScriptTracker(script);
    tracker.reset(from);
    assert.equal(tracker.update(tokenizeHeard(heard)).cursor, cursor, name);
  }
});

test('going back over a paragraph already read', () => {
  const { tracker, hear } = follower();
  hear(final(FIRST_PARAGRAPH));
  const steps = [
    [partial('hôm'), 18, 0.686, 0],
    [partial('hôm nay'), 18, 0.477, 1],
    // twelve back, the edge of the search window, accepted on the raw score
    [partial('hôm nay mình'), 6, 0.68, 0],
    // the confirmed nhà still leads the tail
    [partial('hôm nay mình sẽ nói'), 8, 0.91, 0],
  ];
  for (const [hypothesis, cursor, score, misses] of steps) {
    const result = hear(hypothesis);
    assert.deepEqual([result.cursor, round3(result.score), tracker.misses], [cursor, score, misses], hypothesis.text);
  }
});
