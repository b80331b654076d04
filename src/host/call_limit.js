// Whether a call from the page is at most `limit` in size: characters of its
// strings and keys, bytes of its buffers, and at least one for every other
// value and every element. Every real call is a few dozen. The walk reads
// lengths without copying anything and stops as soon as the total passes the
// limit, so its cost is bounded by the limit, not by the size of the call.
// Shared and cyclic parts count each time they are reached, as JSON would
// write them.
function fitsCallLimit(message, limit) {
  let left = limit;
  const pending = [message];
  while (pending.length > 0 && left >= 0) {
    const value = pending.pop();
    if (typeof value === 'string') {
      left -= value.length;
    } else if (typeof value !== 'object' || value === null) {
      left -= 1;
    } else if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) {
      left -= value.byteLength;
    } else if (Array.isArray(value)) {
      left -= 1 + value.length;
      for (let i = 0; i < value.length && left >= 0; i++) pending.push(value[i]);
    } else {
      const keys = Object.keys(value);
      left -= 1 + keys.length;
      for (let i = 0; i < keys.length && left >= 0; i++) {
        left -= keys[i].length;
        pending.push(value[keys[i]]);
      }
    }
  }
  return left >= 0;
}
