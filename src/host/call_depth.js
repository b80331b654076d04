// Whether a call from the page nests objects and arrays no deeper than
// `depth`, the message itself the first level. WebKit copies a message out of
// the page by recursion, and some thousands of levels end the page's process;
// real calls are two deep. The walk reads without copying anything, and it
// runs only on a call within the size limit, which bounds its cost.
function nestsWithin(message, depth) {
  const pending = [[message, 1]];
  while (pending.length > 0) {
    const [value, level] = pending.pop();
    if (typeof value !== 'object' || value === null) continue;
    if (level > depth) return false;
    if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) continue;
    const children = Array.isArray(value) ? value : Object.values(value);
    for (let i = 0; i < children.length; i++) pending.push([children[i], level + 1]);
  }
  return true;
}
