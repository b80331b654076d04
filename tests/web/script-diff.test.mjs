import { test } from 'node:test';
import assert from 'node:assert/strict';
import { diffPieces } from '../../web/src/script-diff.js';

test('diffPieces keeps the paragraphs before and after an edit', () => {
  // [before, after, head, tail]
  const cases = [
    [[], [], 0, 0],
    [[], ['a'], 0, 0],
    [['a'], [], 0, 0],
    [['a', 'b', 'c'], ['a', 'b', 'c'], 3, 0],
    [['a', 'b', 'c'], ['a', 'bx', 'c'], 1, 1],
    [['a', 'b', 'c'], ['x', 'b', 'c'], 0, 2],
    [['a', 'b', 'c'], ['a', 'b', 'x'], 2, 0],
    // A paragraph split in two, and two joined into one.
    [['a', 'bc', 'd'], ['a', 'b', 'c', 'd'], 1, 1],
    [['a', 'b', 'c', 'd'], ['a', 'bc', 'd'], 1, 1],
    // A new paragraph between equal ones: the tail never reaches into the head.
    [['a', 'a'], ['a', 'a', 'a'], 2, 0],
    [['a', 'a', 'a'], ['a', 'a'], 2, 0],
    [['a', 'b'], ['a', 'x', 'b'], 1, 1],
    // An empty piece (a run of blank lines) is a paragraph like any other.
    [['a', '', 'b'], ['a', 'b'], 1, 1],
    // Everything replaced, as by a paste over the whole script.
    [['a', 'b'], ['c', 'd', 'e'], 0, 0],
  ];
  for (const [before, after, head, tail] of cases) {
    assert.deepEqual(diffPieces(before, after), { head, tail }, `${JSON.stringify(before)} → ${JSON.stringify(after)}`);
  }
});
