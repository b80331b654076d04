// The page's side of the window host bridge; the wire protocol is in docs/bridge.md.

const handlersByEvent = new Map();

// The native side delivers every event through this one entry point.
window.__lectaroEvent = (event, payload) => {
  for (const handler of handlersByEvent.get(event) ?? []) handler({ event, payload });
};

// Resolves with the command's JSON reply; rejects with the error text alone.
export async function invoke(cmd, args = {}) {
  const host = window.webkit?.messageHandlers?.lectaro;
  if (!host) throw 'window host bridge not available';
  try {
    return await host.postMessage({ cmd, args });
  } catch (err) {
    throw err instanceof Error ? err.message : String(err);
  }
}

// Completes once the host has subscribed this page to the event.
export async function listen(event, handler) {
  if (!handlersByEvent.has(event)) handlersByEvent.set(event, []);
  const handlers = handlersByEvent.get(event);
  handlers.push(handler);
  try {
    await invoke('host:event.listen', { event });
  } catch (err) {
    handlers.splice(handlers.indexOf(handler), 1);
    throw err;
  }
}

// The host's refusal of a drag whose press is over before the call arrives (a
// quick click, a tap): nothing moves, and nothing went wrong.
const PRESS_ENDED = 'the mouse button was released before the drag could start';

export function currentWindow() {
  return {
    async startDragging() {
      try {
        await invoke('host:window.start_dragging', {});
      } catch (err) {
        if (err !== PRESS_ENDED) throw err;
      }
    },
  };
}
