// Stand-in for the native window host, injected before the page script runs.
// It speaks the protocol of docs/bridge.md and records every call. Playwright
// sends it to the page as its source text: it uses nothing from this module.
export function installHostDouble(config) {
  const calls = [];
  const subscribed = new Set();
  const pending = new Map();
  const replies = { model_status: { value: '/root/.lectaro/models/m' }, ...config.replies };

  const deliver = (name, payload) => {
    if (subscribed.has(name)) window.__lectaroEvent(name, JSON.parse(JSON.stringify(payload)));
  };

  const answer = (msg, reply) => {
    if (reply.error !== undefined) return Promise.reject(new Error(reply.error));
    if (msg.cmd === 'host:event.listen') subscribed.add(msg.args.event);
    if (msg.cmd === 'set_click_through') setTimeout(() => deliver('ui:click-through', msg.args.enabled));
    return Promise.resolve(reply.value ?? null);
  };

  window.__host = {
    calls,
    commands: () => calls.map((c) => c.cmd),
    setReply(cmd, reply) {
      replies[cmd] = reply;
    },
    // Answers the oldest held call of cmd.
    release(cmd, reply = {}) {
      const queue = pending.get(cmd) ?? [];
      const { msg, resolve, reject } = queue.shift();
      answer(msg, reply).then(resolve, reject);
    },
    heldCount: (cmd) => (pending.get(cmd) ?? []).length,
    emit: deliver,
    isSubscribed: (name) => subscribed.has(name),
  };

  window.webkit = {
    messageHandlers: {
      lectaro: {
        postMessage(msg) {
          calls.push(JSON.parse(JSON.stringify(msg)));
          const reply = replies[msg.cmd] ?? {};
          const refused = msg.cmd === 'host:event.listen' && config.refuseEvents?.includes(msg.args.event);
          if (refused) return Promise.reject(new Error(`host:event.listen not allowed for ${msg.args.event}`));
          if (reply.hold) {
            return new Promise((resolve, reject) => {
              if (!pending.has(msg.cmd)) pending.set(msg.cmd, []);
              pending.get(msg.cmd).push({ msg, resolve, reject });
            });
          }
          return answer(msg, reply);
        },
      },
    },
  };
}
