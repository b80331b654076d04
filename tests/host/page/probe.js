// Test page for the window host: reports what it sees through the probe's
// own `report` command.
const label = location.search.slice(1);
document.documentElement.className = label;
const post = (message) => window.webkit.messageHandlers.lectaro.postMessage(message);
const outcome = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (e) => ({ ok: false, error: e.message }),
  );
const report = (data) => post({ cmd: 'report', args: data });
// Its arguments show only after the page's size check has read them once,
// so that what WebKit copies and the host receives is the whole message.
const postPastTheGuard = ({ cmd, args }) => {
  let reads = 0;
  return post({
    cmd,
    get args() {
      return reads++ === 0 ? {} : args;
    },
  });
};
const postEach = async (messages, send) => {
  const outcomes = [];
  for (const message of messages) outcomes.push(await outcome(send(message)));
  return outcomes;
};

const handlers = {};
window.__lectaroEvent = (event, payload) => handlers[event]?.(payload);

const cases = {
  async assets(paths) {
    const served = [];
    for (const path of paths) {
      const response = await fetch(path);
      // A digest: the largest asset is far larger than any call may be.
      const digest = await crypto.subtle.digest('SHA-256', await response.arrayBuffer());
      served.push({
        path,
        status: response.status,
        type: response.headers.get('content-type'),
        policy: response.headers.get('content-security-policy'),
        sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
      });
    }
    return served;
  },
  async methods(requests) {
    const answered = [];
    for (const [method, path] of requests) {
      try {
        const response = await fetch(path, { method });
        answered.push([method, path, response.status, (await response.text()).length]);
      } catch (e) {
        answered.push([method, path, String(e)]);
      }
    }
    return answered;
  },
  bridge: (messages) => postEach(messages, post),
  'bridge past the guard': (messages) => postEach(messages, postPastTheGuard),
  async navigate(url) {
    location.href = url;
    return null;
  },
};

handlers['probe:run'] = async ({ to, name, input }) => {
  if (to !== label) return;
  report({ case: name, result: await cases[name](input) });
};
for (const event of ['ev:a', 'ev:b']) handlers[event] = (payload) => report({ case: 'event', event, payload });

document.addEventListener('click', () => report({ case: 'click' }));
document.getElementById('bar').addEventListener('mousedown', async () => {
  report({ case: 'drag', result: await outcome(post({ cmd: 'host:window.start_dragging', args: {} })) });
});

const subscriptions = { main: ['probe:run', 'ev:a'], side: ['probe:run', 'ev:b'], stranger: ['ev:a'] }[label];
const listened = [];
for (const event of subscriptions) listened.push(await outcome(post({ cmd: 'host:event.listen', args: { event } })));
const visits = Number(localStorage.getItem(`probe.visits.${label}`) ?? 0);
localStorage.setItem(`probe.visits.${label}`, String(visits + 1));
report({ case: 'ready', listened, visits });
