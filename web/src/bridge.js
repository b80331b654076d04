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

export function currentWindow() {
  return {
    startDragging: () => invoke('host:window.start_dragging', {}),
  };
}
