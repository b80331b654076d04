// Word records: one word as written plus four forms that forgive, in turn,
// case and punctuation, tone and vowel marks, Vietnamese spelling variants,
// and vowels. All strings are handled as UTF-16 code units.

export const punctuationClass = Object.freeze([
  '.',
  ',',
  '!',
  '?',
  ';',
  ':',
  '"',
  "'",
  '`',
  '(',
  ')',
  '[',
  ']',
  '{',
  '}',
  '<',
  '>',
  '\u00AB',
  '\u00BB',
  '\u2013',
  '\u2014',
  '\u2026',
  '/',
  '\\',
  '|',
  '*',
  '_',
  '~',
  '#',
  '@',
  '$',
  '%',
  '^',
  '&',
  '+',
  '=',
]);

const PUNCTUATION = new Uint8Array(0x2027);
for (const ch of punctuationClass) PUNCTUATION[ch.charCodeAt(0)] = 1;
const LINE_FEED = 0x0a;
// Without the u flag these match single UTF-16 code units.
const COMBINING_MARKS = /[\u0300-\u036f]/g;
const D_WITH_STROKE = /\u0111/g;
const CAPITAL_D_WITH_STROKE = /\u0110/g;

// Our own set, not the engine's \s or trim(), so the word cuts cannot drift
// with the engine's Unicode version.
function isWhiteSpace(code) {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0x00a0) return false;
  return (
    code === 0x00a0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

function removePunctuation(text) {
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    if (PUNCTUATION[text.charCodeAt(i)] === 1) {
      out += text.slice(from, i);
      from = i + 1;
    }
  }
  return from === 0 ? text : out + text.slice(from);
}

function trimWhiteSpace(text) {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

function isAscii(text) {
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) > 0x7f) return false;
  }
  return true;
}

// Letters whose decomposition is an ASCII letter and marks of U+0300 to
// U+036F, mapped to that letter; taken from the engine's own decomposition.
// Marks are never moved past a letter, so a word made only of ASCII, these
// letters and such marks strips letter by letter to the same result.
const MARKED_LETTERS = new Map();
for (const [first, last] of [
  [0x00c0, 0x024f],
  [0x1e00, 0x1eff],
]) {
  for (let code = first; code <= last; code++) {
    const base = String.fromCharCode(code).normalize('NFD').replace(COMBINING_MARKS, '');
    if (base.length === 1 && base.charCodeAt(0) < 0x80) MARKED_LETTERS.set(code, base);
  }
}
MARKED_LETTERS.set(0x0111, 'd');
MARKED_LETTERS.set(0x0110, 'D');

function stripKnownLetters(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) {
      out += text[i];
    } else if (code < 0x0300 || code > 0x036f) {
      const base = MARKED_LETTERS.get(code);
      if (base === undefined) return undefined;
      out += base;
    }
  }
  return out;
}

export function stripDiacritics(text) {
  if (isAscii(text)) return text;
  const known = stripKnownLetters(text);
  if (known !== undefined) return known;
  return text
    .normalize('NFD')
    .replace(COMBINING_MARKS, '')
    .replace(D_WITH_STROKE, 'd')
    .replace(CAPITAL_D_WITH_STROKE, 'D');
}

// Rewrites at the start of the word, in this order, each at most once.
const START_REWRITES = [
  ['gh', 'g'],
  ['ngh', 'ng'],
  ['kh', 'k'],
  ['ph', 'f'],
  ['qu', 'kw'],
  ['c', 'k'],
  ['tr', 'ch'],
  ['gi', 'd'],
  ['x', 's'],
];

function collapseRuns(text) {
  let out = '';
  let from = 0;
  for (let i = 1; i < text.length; i++) {
    if (text.charCodeAt(i) === text.charCodeAt(i - 1)) {
      out += text.slice(from, i);
      from = i + 1;
    }
  }
  return from === 0 ? text : out + text.slice(from);
}

// Only these letters start a rewrite, and only these end one.
const REWRITE_STARTS = 'gnkpqctx';
const REWRITE_ENDS = 'ghc';

function rewriteStart(text) {
  if (text.length === 0 || !REWRITE_STARTS.includes(text[0])) return text;
  let key = text;
  for (const [find, replacement] of START_REWRITES) {
    if (key.startsWith(find)) key = replacement + key.slice(find.length);
  }
  return key;
}

function rewriteEnd(key) {
  if (key.length === 0 || !REWRITE_ENDS.includes(key[key.length - 1])) return key;
  if (key.endsWith('ng') || key.endsWith('nh')) key = key.slice(0, -2) + 'n';
  if (key.endsWith('ch')) return key.slice(0, -2) + 'k';
  if (key.endsWith('c')) return key.slice(0, -1) + 'k';
  return key;
}

export function phoneticKey(text) {
  const key = rewriteEnd(rewriteStart(text));
  return collapseRuns(key.includes('y') ? key.replaceAll('y', 'i') : key);
}

// First class in test order wins, so n lands in the l class, never in m.
const CONSONANT_CLASSES = [
  ['bpv', 'b'],
  ['dtz', 'd'],
  ['kgqc', 'k'],
  ['sxj', 's'],
  ['lrn', 'l'],
  ['mn', 'm'],
  ['fh', 'f'],
];
const SKELETON_VOWELS = 'aeiouy';

const DELETED = -1;

// Output code for each ASCII code unit: DELETED for a vowel, its class
// letter, or itself.
const SKELETON_CODES = Int32Array.from({ length: 0x80 }, (_, code) => {
  const ch = String.fromCharCode(code);
  if (SKELETON_VOWELS.includes(ch)) return DELETED;
  const consonantClass = CONSONANT_CLASSES.find(([letters]) => letters.includes(ch));
  return consonantClass ? consonantClass[1].charCodeAt(0) : code;
});

// Collapses runs while mapping: a code equal to the last one written would
// only be collapsed away afterwards.
export function consonantSkeleton(text) {
  let skeleton = '';
  let last = DELETED;
  for (let i = 0; i < text.length; i++) {
    let code = text.charCodeAt(i);
    if (code < 0x80) code = SKELETON_CODES[code];
    if (code === DELETED || code === last) continue;
    skeleton += String.fromCharCode(code);
    last = code;
  }
  return skeleton;
}

function plainForm(raw) {
  return trimWhiteSpace(removePunctuation(raw.toLowerCase()));
}

function wordRecord(raw, plain) {
  const bare = stripDiacritics(plain);
  return { raw, plain, bare, phon: phoneticKey(bare), skel: consonantSkeleton(bare) };
}

export function normalizeToken(raw) {
  return wordRecord(raw, plainForm(raw));
}

// Calls onWord(start, end) for each run of non-white-space in text[from, to).
function forEachWord(text, from, to, onWord) {
  let start = -1;
  for (let i = from; i < to; i++) {
    if (isWhiteSpace(text.charCodeAt(i))) {
      if (start >= 0) onWord(start, i);
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  if (start >= 0) onWord(start, to);
}

// A paragraph break is a line feed, any white space, then a line feed; it
// reaches to the last line feed of its white-space run. Returns the index
// just past that line feed, or -1 when the line feed at i starts no break.
function paragraphBreakEnd(text, i) {
  let lastLineFeed = i;
  for (let j = i + 1; j < text.length; j++) {
    const code = text.charCodeAt(j);
    if (!isWhiteSpace(code)) break;
    if (code === LINE_FEED) lastLineFeed = j;
  }
  return lastLineFeed > i ? lastLineFeed + 1 : -1;
}

// The texts between paragraph breaks, in order: piece i holds paragraph i.
export function scriptPieces(text) {
  const pieces = [];
  let pieceStart = 0;
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) !== LINE_FEED) continue;
    const breakEnd = paragraphBreakEnd(text, i);
    if (breakEnd < 0) continue;
    pieces.push(text.slice(pieceStart, i));
    pieceStart = breakEnd;
    i = breakEnd - 1;
  }
  pieces.push(text.slice(pieceStart));
  return pieces;
}

// A word's forms, or null for punctuation alone, kept in known by how the word
// is written: a script writes most of its words many times.
function knownRecord(raw, known) {
  let record = known.get(raw);
  if (record === undefined) {
    const plain = plainForm(raw);
    record = plain === '' ? null : wordRecord(raw, plain);
    known.set(raw, record);
  }
  return record;
}

// The script tokens of one piece, numbered as paragraph para; known holds the
// forms of the words already seen in this script.
export function tokenizePiece(piece, para, known = new Map()) {
  const tokens = [];
  forEachWord(piece, 0, piece.length, (start, end) => {
    const record = knownRecord(piece.slice(start, end), known);
    if (record !== null) tokens.push({ ...record, para });
  });
  return tokens;
}

export function tokenizeScript(text) {
  const known = new Map();
  return scriptPieces(text).flatMap((piece, para) => tokenizePiece(piece, para, known));
}

// The runs of non-white-space in text, in order.
export function splitWords(text) {
  const words = [];
  forEachWord(text, 0, text.length, (start, end) => words.push(text.slice(start, end)));
  return words;
}

// Words of punctuation alone have no plain form and are dropped.
export function heardRecords(words) {
  const records = [];
  for (const word of words) {
    const plain = plainForm(word);
    if (plain !== '') records.push(wordRecord(word, plain));
  }
  return records;
}

export function tokenizeHeard(text) {
  return heardRecords(splitWords(text));
}
