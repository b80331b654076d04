import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeToken, tokenizeHeard } from '../../web/src/words.js';
import {
  bestSuffixMatch,
  editSimilarity,
  lcsRatio,
  levenshtein,
  matchSpan,
  wordSimilarity,
} from '../../web/src/similarity.js';

const record = (text) => normalizeToken(text);

test('levenshtein and editSimilarity count code-unit edits', () => {
  const cases = [
    ['', '', 0, 1],
    ['', 'abc', 3, 0],
    ['abc', '', 3, 0],
    ['abc', 'abc', 0, 1],
    ['kitten', 'sitting', 3, 1 - 3 / 7],
    ['ab', 'ba', 2, 0],
    ['trang', 'trong', 1, 0.8],
    ['flaw', 'lawn', 2, 0.5],
    ['\u{1f600}', '\u{1f601}', 1, 0.5],
  ];
  for (const [a, b, distance, similarity] of cases) {
    assert.equal(levenshtein(a, b), distance, `${a}/${b}`);
    assert.equal(levenshtein(b, a), distance, `${b}/${a}`);
    assert.equal(editSimilarity(a, b), similarity, `${a}/${b}`);
  }
});

test('lcsRatio divides by the first string', () => {
  const cases = [
    ['', 'abc', 0],
    ['abc', '', 0],
    ['abc', 'abc', 1],
    ['sb', 'slbl', 1],
    ['slbl', 'sb', 0.5],
    ['dkk', 'dkl', 2 / 3],
    ['abcd', 'acbd', 0.75],
  ];
  for (const [a, b, ratio] of cases) assert.equal(lcsRatio(a, b), ratio, `${a}/${b}`);
});

test('wordSimilarity rows and gates', () => {
  const cases = [
    ['Người,', 'người', 1],
    ['người', 'nguoi', 0.94],
    ['kiểm', 'kiếm', 0.94],
    ['đi', 'di', 0.94],
    ['cà', 'ka', 0.86],
    ['là', 'ra', 0],
    ['là', 'lá', 0.94],
    // bare one edit in five is exactly 0.8 and passes
    ['trang', 'trong', 0.9 * 0.8],
    ['trong', 'chong', 0.8 * 0.75],
    ['lên', 'nên', 0],
    // one edit in four on bare (0.75) fails 0.8; phon 0.75 passes 0.72
    ['bank', 'bang', 0.8 * 0.75],
    // two edits in seven on phon (0.714...) is below 0.72
    ['abcdefg', 'abcdexy', 0],
    ['abcdefgh', 'abcdefxy', 0.8 * 0.75],
    ['abcdefghij', 'abcdefghxy', 0.9 * 0.8],
    // three code units clear the length cut: phon one edit in four
    ['ban', 'bant', 0.8 * 0.75],
    // phon seven edits in twenty-five is exactly 0.72 and passes
    ['bdfhjklmnpqrstvwxzbdfhjkl', 'bdfhjklmnpqrstvwxzaeiouae', 0.8 * 0.72],
  ];
  for (const [x, y, expected] of cases) {
    assert.equal(wordSimilarity(record(x), record(y)), expected, `${x}/${y}`);
    assert.equal(wordSimilarity(record(y), record(x)), expected, `${y}/${x}`);
  }
});

test('bestSuffixMatch scores spans that end at the last heard word', () => {
  const cases = [
    ['người', 'người', 1, 1],
    ['người', 'nguoi', 0.94, 1],
    ['kiểm', 'kiếm', 0.94, 1],
    ['cà', 'ka', 0.86, 1],
    ['trang', 'trong', 0.9 * 0.8, 1],
    ['trong', 'chong', 0.8 * 0.75, 1],
    ['lên', 'nên', 0, 1],
    ['container', 'con tai nơ', 0.88, 3],
    ['deploy', 'đi ploi', 0.88, 2],
    ['push', 'pu sơ', 0.88, 2],
    ['server', 'sơ vơ', 0.88 * 0.85, 2],
    ['Docker', 'đốc cơ', 0.88 * (2 / 3), 2],
    ['registry', 'rê gít tri', 0.88 * 0.8, 3],
    ['người', 'các bạn người', 1, 1],
    ['người', 'người ta', 0, 1],
    ['người', '', 0, 1],
    ['xyzxyz', 'abc', 0, 1],
    // ry er and o ry er both score 0.748: the shorter span keeps it
    ['terminal', 'o ry er', 0.88 * 0.85, 2],
  ];
  for (const [word, heard, sim, consumed] of cases) {
    assert.deepEqual(bestSuffixMatch(record(word), tokenizeHeard(heard)), { sim, consumed }, `${word} / ${heard}`);
  }
});

test('span floor: a best value of exactly 0.625 gives 0.55 and counts, below it gives 0', () => {
  const cases = [
    // joined bare bannguoi against nguoi: three edits in eight
    ['người', 'bạn người', 0.55, 2],
    // no skeleton to help: three substitutions in eight
    ['aeiouaei', 'aei oulmn', 0.55, 2],
    // four edits in nine
    ['aeiouaeio', 'aei oulmn', 0, 1],
  ];
  for (const [word, heard, sim, consumed] of cases) {
    assert.deepEqual(matchSpan(record(word), tokenizeHeard(heard), 2), { sim, consumed }, `${word} / ${heard}`);
  }
});

test("matchSpan ranks with the span bonus but returns the span's own score", () => {
  const word = record('registry');
  const heard = tokenizeHeard('rê gít tri');
  const cases = [
    [1, 0, 1],
    [2, 0.88 * 0.95, 2],
    [3, 0.88 * 0.8, 3],
  ];
  for (const [longest, sim, consumed] of cases) {
    assert.deepEqual(matchSpan(word, heard, longest), { sim, consumed }, `longest ${longest}`);
  }
  assert.deepEqual(matchSpan(word, heard), { sim: 0.88 * 0.8, consumed: 3 });
  assert.deepEqual(matchSpan(word, []), { sim: 0, consumed: 1 });
  // a bạn (0.748, ranking 0.898) beats a bạn ra (0.587, ranking 0.887)
  assert.deepEqual(matchSpan(record('revers'), tokenizeHeard('a bạn ra')), { sim: 0.88 * 0.85, consumed: 2 });
  // joined forms are plain concatenations: người ta against người alone
  assert.deepEqual(matchSpan(record('người'), tokenizeHeard('người ta')), { sim: 1, consumed: 1 });
});

test('a short word skeleton is judged by bare and phon forms alone', () => {
  // người has skel lk: nga ười would match on skeleton, but not on bare or phon
  assert.equal(bestSuffixMatch(record('người'), tokenizeHeard('lo ka')).sim, 0);
  // the joined skeleton must be at least two code units: a ba gives b
  assert.equal(bestSuffixMatch(record('bank'), tokenizeHeard('a ba')).sim, 0);
});
