// Runs in the page before any of its own scripts. WebKit copies a message
// out of the page inside postMessage, before the native side sees it, so an
// oversized call is refused here, where that copy would stall the page, and
// a message WebKit cannot copy is refused here, where WebKit would never
// answer it. So is one nested deeper than WebKit's copy can go, before the
// copy that would end the page's process.
(handlerName, limit, tooLarge, notCopyable, fits, depth, tooDeep, nestsWithin) => {
  const handler = window.webkit?.messageHandlers?.[handlerName];
  if (!handler) return;
  // Taken now, before the page's scripts could replace it.
  const clone = structuredClone;
  const copyable = (message) => {
    try {
      clone(message);
      return true;
    } catch {
      return false;
    }
  };
  // The prototype, not the handler: WebKit may drop the handler object in a
  // garbage collection and make it anew, without what was set on it.
  const prototype = Object.getPrototypeOf(handler);
  const post = prototype.postMessage;
  prototype.postMessage = async function (message) {
    if (!fits(message, limit)) throw new Error(tooLarge);
    if (!nestsWithin(message, depth)) throw new Error(tooDeep);
    if (!copyable(message)) throw new Error(notCopyable);
    return post.call(this, message);
  };
}
