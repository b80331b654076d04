import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  consonantSkeleton,
  normalizeToken,
  phoneticKey,
  punctuationClass,
  stripDiacritics,
  tokenizeHeard,
  tokenizePiece,
  tokenizeScript,
} from '../../web/src/words.js';

test('phoneticKey rewrites starts, ends and runs in order', () => {
  const cases = [
    ['chao', 'khao'],
    ['khi', 'ki'],
    ['chi', 'khi'],
    ['tri', 'chi'],
    ['trong', 'chon'],
    ['gia', 'da'],
    ['ghi', 'd'],
    ['gi', 'd'],
    ['di', 'di'],
    ['nghieng', 'ngien'],
    ['qua', 'kwa'],
    ['pho', 'fo'],
    ['xa', 'sa'],
    ['cach', 'kak'],
    ['duoc', 'duok'],
    ['minh', 'min'],
    ['khuyen', 'kuien'],
    ['deploy', 'deploi'],
    ['container', 'kontainer'],
    ['gin', 'dn'],
    ['giu', 'du'],
    ['nhanh', 'nhan'],
    ['nguoi', 'nguoi'],
    ['ng', 'n'],
    ['ngh', 'n'],
    ['xoong', 'son'],
    ['3c', '3k'],
    ['-ca', '-ca'],
    ['\u201cchao\u201d', '\u201cchao\u201d'],
    ['', ''],
  ];
  for (const [bare, phon] of cases) assert.equal(phoneticKey(bare), phon, bare);
});

test('consonantSkeleton keeps an outline of consonant classes', () => {
  const cases = [
    ['nghieng', 'lkflk'],
    ['trong', 'dlk'],
    ['chao', 'kf'],
    ['minh', 'mlf'],
    ['pho', 'bf'],
    ['docker', 'dkl'],
    ['container', 'kldl'],
    ['deploy', 'dbl'],
    ['yeu', ''],
    ['thi', 'df'],
    ['gi', 'k'],
    ['qua', 'k'],
    ['zjw', 'dsw'],
    ['e-mail', '-ml'],
    ['---', '-'],
    ['m\u00f8n', 'm\u00f8l'],
  ];
  for (const [bare, skel] of cases) assert.equal(consonantSkeleton(bare), skel, bare);
});

test('normalizeToken gives the four forgiving forms', () => {
  const cases = [
    ['người,', 'người', 'nguoi', 'nguoi', 'lk'],
    ['Chào', 'chào', 'chao', 'khao', 'kf'],
    ['Đà', 'đà', 'da', 'da', 'd'],
    ['(Docker)', 'docker', 'docker', 'docker', 'dkl'],
    ['server.', 'server', 'server', 'server', 'slbl'],
    ['được', 'được', 'duoc', 'duok', 'dk'],
    ['yêu', 'yêu', 'yeu', 'ieu', ''],
    ['3.5', '35', '35', '35', '35'],
    ['50%', '50', '50', '50', '50'],
    ["don't", 'dont', 'dont', 'dont', 'dld'],
    ['a/b', 'ab', 'ab', 'ab', 'b'],
    ['e-mail', 'e-mail', 'e-mail', 'e-mail', '-ml'],
    ['---', '---', '---', '-', '-'],
    ['\u201cChào\u201d', '\u201cchào\u201d', '\u201cchao\u201d', '\u201cchao\u201d', '\u201ckf\u201d'],
    ['\u2018x\u2019', '\u2018x\u2019', '\u2018x\u2019', '\u2018x\u2019', '\u2018s\u2019'],
    ['…', '', '', '', ''],
    ['\u0301\u0300', '\u0301\u0300', '', '', ''],
    ['a\u200bb', 'a\u200bb', 'a\u200bb', 'a\u200bb', '\u200bb'],
    ['ĐƯỜNG', 'đường', 'duong', 'duon', 'dlk'],
  ];
  for (const [raw, plain, bare, phon, skel] of cases) {
    assert.deepEqual(normalizeToken(raw), { raw, plain, bare, phon, skel }, raw);
  }
});

test('every member of the punctuation set is removed, and nothing else', () => {
  assert.equal(punctuationClass.length, 36);
  assert.equal(normalizeToken(`a${punctuationClass.join('')}b`).plain, 'ab');
  const kept = '-\u2010\u2011\u2012\u2015\u201c\u201d\u2018\u20190123456789';
  assert.equal(normalizeToken(kept).plain, kept);
});

test('marks and the stroke of đ go; other letters and marks stay', () => {
  for (const word of ['lỗi', 'lối', 'lôi']) assert.equal(normalizeToken(word).bare, 'loi');
  const precomposed = normalizeToken('Việt');
  const combining = normalizeToken('Vie\u0323\u0302t');
  assert.notEqual(precomposed.plain, combining.plain);
  assert.equal(precomposed.bare, combining.bare);
  assert.equal(stripDiacritics('øłß'), 'øłß');
  assert.equal(stripDiacritics('ĐđĐ'), 'DdD');
  const kana = normalizeToken('が');
  assert.equal(kana.bare, 'か\u3099');
  assert.equal(kana.bare.length, kana.plain.length + 1);
});

test('white space is exactly the fixed set', () => {
  const separators = [
    '\t',
    '\n',
    '\u000b',
    '\f',
    '\r',
    ' ',
    '\u00a0',
    '\u1680',
    '\u2000',
    '\u200a',
    '\u2028',
    '\u2029',
    '\u202f',
    '\u205f',
    '\u3000',
    '\ufeff',
  ];
  for (const sep of separators) {
    assert.deepEqual(
      tokenizeHeard(`xin${sep}chào`).map((r) => r.plain),
      ['xin', 'chào'],
      sep.codePointAt(0).toString(16),
    );
    assert.equal(normalizeToken(`${sep}x${sep}`).plain, 'x');
  }
  for (const joiner of ['\u0085', '\u200b', '\u180e', '\u001c']) {
    assert.equal(tokenizeHeard(`xin${joiner}chào`).length, 1, joiner.codePointAt(0).toString(16));
  }
});

test('tokenizeHeard cuts at white-space runs and drops punctuation-only words', () => {
  assert.deepEqual(
    tokenizeHeard('xin  chào , các bạn').map((r) => r.plain),
    ['xin', 'chào', 'các', 'bạn'],
  );
  assert.deepEqual(tokenizeHeard('  Xin… ! '), [normalizeToken('Xin…')]);
  assert.deepEqual(tokenizeHeard(''), []);
  assert.equal('para' in tokenizeHeard('x')[0], false);
});

test('tokenizeScript numbers paragraph pieces', () => {
  const paragraphs = (text) =>
    tokenizeScript(text)
      .map((t) => `${t.raw}:${t.para}`)
      .join(' ');
  const cases = [
    ['Xin chào.\n\n…\n\nBắt đầu nhé!', 'Xin:0 chào.:0 Bắt:2 đầu:2 nhé!:2'],
    ['\n\nXin chào', 'Xin:1 chào:1'],
    ['\nXin chào', 'Xin:0 chào:0'],
    ['a\nb', 'a:0 b:0'],
    ['a\n   \nb', 'a:0 b:1'],
    ['a\n \t\n\n \n  b', 'a:0 b:1'],
    ['a\r\n\r\nb', 'a:0 b:1'],
    ['a\r\rb', 'a:0 b:0'],
    ['a\n\u00a0\nb\n\n\n\nc', 'a:0 b:1 c:2'],
    ['a\n—\n\nb', 'a:0 b:1'],
    ['a\n\nb\n\n', 'a:0 b:1'],
    ['   ', ''],
    ['', ''],
  ];
  for (const [text, expected] of cases) assert.equal(paragraphs(text), expected, JSON.stringify(text));
});

test('script tokens carry the record forms and para, in that order', () => {
  const [token] = tokenizeScript('người,');
  assert.deepEqual(Object.keys(token), ['raw', 'plain', 'bare', 'phon', 'skel', 'para']);
  assert.deepEqual(token, { ...normalizeToken('người,'), para: 0 });
  assert.equal(tokenizeScript('x \u0301 y').length, 3);
});

test('a word written again takes the forms already known, in a token of its own', () => {
  const known = new Map();
  const first = tokenizePiece('Người người, … người', 0, known);
  const again = tokenizePiece('… người người,', 1, known);
  const expected = (para, ...raws) => raws.map((raw) => ({ ...normalizeToken(raw), para }));
  assert.deepEqual(first, expected(0, 'Người', 'người,', 'người'));
  assert.deepEqual(again, expected(1, 'người', 'người,'));
  // The display numbers each token again; another token of the same word keeps its own.
  first[2].para = 7;
  assert.deepEqual([first[2].para, again[0].para], [7, 1]);
});
