import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tokenizeHeard, tokenizeScript } from '../../web/src/words.js';
import { HeardWordBuffer, ScriptTracker, defaultTrackerConfig, handleHypothesis } from '../../web/src/tracker.js';

const COFFEE_SCRIPT = tokenizeScript(
  [
    'Xin chào các bạn. Hôm nay mình sẽ nói về cách pha cà phê sữa đá tại nhà.',
    'Đầu tiên các bạn chuẩn bị cà phê phin, sữa đặc và một ly đá. Cho hai muỗng cà phê vào phin rồi rót nước sôi.',
    'Chờ khoảng năm phút cho cà phê nhỏ giọt hết. Cuối cùng khuấy đều với sữa đặc và thêm đá.',
  ].join('\n\n'),
);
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
    [
      'a final result repeating the partial leaves the window',
      [partial('xin chào'), final('xin chào')],
      ['xin', 'chào'],
    ],
    ['finals append', [final('a b'), final('c')], ['a', 'b', 'c']],
    ['an empty partial empties the partial words', [final('a'), partial('b c'), partial('')], ['a']],
    ['a white-space final adds nothing', [final('a'), partial('b'), final(' \u3000\t')], ['a']],
    ['white space is the fixed set', [partial(' x\u00a0y\u200bz\u0085w\n')], ['x', 'y\u200bz\u0085w']],
    ['confirmed words keep the last 24', [final(words(0, 20).join(' ')), final(words(20, 10).join(' '))], words(6, 24)],
    ['a long partial makes a window of its own', [final('a b'), partial(words(0, 30).join(' '))], words(6, 24)],
    [
      'confirmed and partial words share the 24',
      [final(words(0, 20).join(' ')), partial(words(20, 6).join(' '))],
      words(2, 24),
    ],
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

test('a reading session: skip the greeting, read on, jump to the third paragraph', () => {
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

test('runs of misses and relocation', () => {
  const far = ['chờ', 'chờ khoảng', 'chờ khoảng năm', 'chờ khoảng năm phút', 'chờ khoảng năm phút cho'];
  const repeat = (text, times) => Array.from({ length: times }, () => partial(text));
  const cases = [
    // name, overrides, results, cursor after, misses after
    [
      'a refused relocation leaves the misses counting',
      { relocateScore: 0.95 },
      [final(FIRST_PARAGRAPH), ...far.map(partial)],
      18,
      4,
    ],
    [
      'from four misses on every miss tries again',
      { relocateScore: 0.95 },
      [final(FIRST_PARAGRAPH), ...far.map(partial), partial('chờ khoảng năm phút cho cà')],
      49,
      0,
    ],
    ['a tail of three never relocates', {}, repeat('chờ khoảng năm', 5), 0, 5],
    ['a tail of four does', {}, [...repeat('chờ khoảng năm', 5), partial('chờ khoảng năm phút')], 47, 0],
    ['three matched words are too few', { relocateScore: 0.3 }, repeat('zz zz zz chờ khoảng năm', 4), 0, 4],
    ['four matched words are enough', { relocateScore: 0.3 }, repeat('zz zz chờ khoảng năm phút', 4), 47, 0],
    ['relocation after a set number of misses', { relocateAfterMisses: 2 }, repeat('chờ khoảng năm phút', 2), 47, 0],
  ];
  for (const [name, overrides, results, cursor, misses] of cases) {
    const { tracker, hear } = follower(COFFEE_SCRIPT, overrides);
    for (const hypothesis of results) hear(hypothesis);
    assert.deepEqual([tracker.getCursor(), tracker.misses], [cursor, misses], name);
  }
});

test('a refusal between misses neither counts nor clears them', () => {
  const tracker = new ScriptTracker(COFFEE_SCRIPT);
  tracker.reset(22);
  const steps = [
    ['qqq', 22, 1],
    ['qqq', 22, 2],
    ['cà', 22, 2],
    ['qqq', 22, 3],
  ];
  for (const [heard, cursor, misses] of steps) {
    const result = tracker.update(tokenizeHeard(heard));
    assert.deepEqual([result.cursor, result.moved, tracker.misses], [cursor, false, misses], heard);
  }
});

test('relocate scores the whole script and the first best position wins', () => {
  const script = tokenizeScript('một hai ba bốn năm x y z một hai ba bốn năm');
  const tracker = new ScriptTracker(script);
  assert.deepEqual(tracker.relocate(tokenizeHeard('một hai ba bốn')), {
    cursor: 3,
    score: 1,
    moved: true,
    anchorLen: 4,
    relocated: true,
  });
  assert.deepEqual([tracker.misses, tracker.lastScore], [0, 1]);
  tracker.reset(5);
  assert.equal(tracker.relocate(tokenizeHeard('không có đâu nhé')), undefined);
  assert.equal(tracker.getCursor(), 5);
  // three matching words score 0.68 with a fourth that fits nothing: below 0.78
  assert.equal(tracker.relocate(tokenizeHeard('hai ba bốn qqq')), undefined);
});

test('the chosen candidate alone is held against the accept score', () => {
  const script = tokenizeScript('aaaa bbbb cccc dddd eeee ffff gggg hhhh');
  const tracker = new ScriptTracker(script, { backwardPenalty: 0.5 });
  tracker.reset(5);
  // 2 fits fully (raw 1) but is behind; the cursor's own 5 scores lower and is chosen
  const result = tracker.update(tokenizeHeard('aaaa bbbb ffff'));
  assert.deepEqual([result.cursor, result.moved, tracker.misses], [5, false, 1]);
  assert.ok(result.score < 0.62 && result.score > 0);
});

test('small and empty scripts, empty heard lists, resets', () => {
  const empty = new ScriptTracker([]);
  assert.deepEqual(empty.update(tokenizeHeard('xin chào')), {
    cursor: 0,
    score: 0,
    moved: false,
    anchorLen: 0,
    relocated: false,
  });
  empty.reset(7);
  assert.equal(empty.getCursor(), 0);

  const one = new ScriptTracker(tokenizeScript('Xin'));
  const oneCases = [
    ['a b c xin', 0, 1],
    ['a b c d', 1, 0],
    ['e f g h', 2, 0],
    ['q r s t', 3, 0],
    ['u v w z', 4, 0],
    ['a b c xin', 0, 1],
  ];
  for (const [heard, misses, score] of oneCases) {
    const result = one.update(tokenizeHeard(heard));
    assert.deepEqual([result.cursor, result.moved, result.score, one.misses], [0, false, score, misses], heard);
  }

  const tracker = new ScriptTracker(COFFEE_SCRIPT);
  tracker.update(tokenizeHeard('xin chào các bạn'));
  tracker.misses = 3;
  assert.deepEqual(tracker.update([]), { cursor: 3, score: 1, moved: false, anchorLen: 0, relocated: false });
  assert.deepEqual(tracker.update(tokenizeHeard('… , !')).anchorLen, 0);
  assert.equal(tracker.misses, 3);
  for (const [index, cursor] of [
    [-5, 0],
    [1000, 63],
    [22, 22],
  ]) {
    tracker.reset(index);
    assert.deepEqual([tracker.getCursor(), tracker.lastScore, tracker.misses], [cursor, 0, 0], `reset ${index}`);
  }
  tracker.setScript(tokenizeScript('a b'));
  assert.deepEqual([tracker.getCursor(), tracker.script.length], [0, 2]);
});

test('accepting at the cursor, and coming back after an arrow key', () => {
  const { tracker, hear } = follower();
  hear(partial('xin chào các bạn'));
  const again = hear(final('xin chào các bạn'));
  assert.deepEqual([again.cursor, again.moved, tracker.lastScore, tracker.misses], [3, false, 1, 0]);

  const reader = follower();
  reader.hear(final(FIRST_PARAGRAPH));
  reader.tracker.reset(reader.tracker.getCursor() + 5);
  const back = reader.hear(partial('đầu'));
  assert.deepEqual([back.cursor, back.score, back.anchorLen], [18, 1, 6]);
});

test('tracker settings are the defaults with listed overrides laid over', () => {
  const defaults = {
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
  };
  assert.deepEqual(defaultTrackerConfig(), defaults);
  assert.deepEqual(defaultTrackerConfig({ lookAhead: 3, colour: 'red' }), { ...defaults, lookAhead: 3 });
  defaultTrackerConfig().lookAhead = 99;
  assert.equal(defaultTrackerConfig().lookAhead, 25);
  assert.deepEqual(new ScriptTracker([], { tailWords: 2 }).cfg, { ...defaults, tailWords: 2 });
});

test('only the last six heard records are placed', () => {
  const tracker = new ScriptTracker(COFFEE_SCRIPT);
  tracker.reset(10);
  const noise = Array.from({ length: 18 }, () => 'zzz').join(' ');
  const result = tracker.update(tokenizeHeard(`${noise} , … mình sẽ nói về cách pha`));
  assert.deepEqual([result.cursor, result.anchorLen, result.score], [11, 6, 1]);
});

test('the handler drops window words of punctuation alone before it places the tail', () => {
  const { buffer, tracker, hear } = follower();
  tracker.reset(10);
  hear(final('zzz zzz , …'));
  const spoken = partial('Mình sẽ, nói — về cách … pha.');
  const result = hear(spoken);
  // the window keeps every word as received; only the placement skips them
  assert.deepEqual(buffer.push(spoken).slice(-3), ['cách', '…', 'pha.']);
  assert.deepEqual([result.cursor, result.anchorLen, result.score], [11, 6, 1]);
});

// Forty-four vowels, and the same with nine of the last twenty-two changed:
// as a two-word span that scores 0.88 × (1 − 9/44), exactly 0.7.
function vowelSpanOf07() {
  const word = 'aeiou'.repeat(9).slice(0, 44);
  const changed = [...word];
  for (let i = 23; i < 41; i += 2) {
    changed[i] = [...'aeiou'].find((v) => v !== word[i] && v !== word[i - 1] && v !== word[i + 1]);
  }
  return { word, heard: `${changed.slice(0, 22).join('')} ${changed.slice(22).join('')}` };
}

test('a step counts as matched from a similarity of 0.7', () => {
  const exact = vowelSpanOf07();
  const cases = [
    ['trang', 'trong', 0.72, 1],
    [exact.word, exact.heard, 0.7, 1],
    ['trong', 'chong', 0.6, 0],
  ];
  for (const [word, heard, score, matched] of cases) {
    const tracker = new ScriptTracker(tokenizeScript(word));
    const placed = tracker.scorePlacement(tokenizeHeard(heard), 0);
    assert.deepEqual([round3(placed.score), placed.matched], [score, matched], word);
  }
  const tracker = new ScriptTracker(tokenizeScript(exact.word));
  assert.equal(tracker.scorePlacement(tokenizeHeard(exact.heard), 0).score, 0.7);
});

test('a raw score equal to the accept or relocate score is enough', () => {
  const one = new ScriptTracker(tokenizeScript('Xin'), { acceptScore: 1 });
  one.misses = 2;
  assert.deepEqual([one.update(tokenizeHeard('xin')).score, one.misses], [1, 0]);
  const tracker = new ScriptTracker(COFFEE_SCRIPT, { relocateScore: 1 });
  assert.equal(tracker.relocate(tokenizeHeard('khoảng năm phút cho cà phê')).cursor, 50);
});

test('a miss reports the chosen candidate, and placements scoring 0 are never chosen', () => {
  const tracker = new ScriptTracker(tokenizeScript('một hai ba bốn năm sáu bảy tám'));
  tracker.reset(7);
  // only the oldest heard word fits, one behind: raw 0.090, adjusted below 0
  const result = tracker.update(tokenizeHeard('hai qqq qqq qqq qqq qqq'));
  assert.deepEqual([result.cursor, round3(result.score), result.anchorLen, tracker.misses], [7, 0.09, 1, 1]);
});

test('relocation finds what scoring every position finds', () => {
  const script = tokenizeScript(
    [
      'một hai ba bốn năm sáu bảy',
      'một hai ba bốn năm xxx',
      'hai ba bốn năm sáu',
      'một hai ba bốn năm sáu',
      'ba bốn năm sáu bảy tám',
      'một hai ba bốn nam sau',
    ].join(' '),
  );
  const tails = [
    'một hai ba bốn năm sáu',
    'hai ba bốn năm sáu bảy',
    'bốn năm sáu bảy tám',
    'ba bốn nam sau',
    'một hai ba bốn năm',
    'xxx hai ba bốn năm sáu',
    'sáu bảy tám chín mười',
    // a miss right after the newest word still relocates, on the four older steps
    'một hai ba bốn zzz sáu',
  ];
  for (const text of tails) {
    const tail = tokenizeHeard(text);
    const tracker = new ScriptTracker(script);
    let best = { score: 0, position: -1, matched: 0 };
    script.forEach((_, position) => {
      const placed = tracker.scorePlacement(tail, position);
      if (placed.score > best.score) best = { score: placed.score, position, matched: placed.matched };
    });
    const found =
      best.score >= 0.78 && best.matched >= 4
        ? { cursor: best.position, score: best.score, moved: true, anchorLen: best.matched, relocated: true }
        : undefined;
    assert.deepEqual(tracker.relocate(tail), found, text);
  }
});
