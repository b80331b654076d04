// What an edit changed: the paragraphs before the first and after the last
// that differ stay on display as they are.

// head: how many pieces both lists begin with; tail: how many of the rest
// they both end with. The two never overlap, so head + tail is at most the
// length of either list.
export function diffPieces(before, after) {
  const most = Math.min(before.length, after.length);
  let head = 0;
  while (head < most && before[head] === after[head]) head++;
  let tail = 0;
  while (tail < most - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  return { head, tail };
}
