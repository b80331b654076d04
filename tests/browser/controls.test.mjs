import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserPerFile,
  commands,
  emit,
  openPage,
  reading,
  status,
  waitForStartUp,
  waitUntilReading,
} from './harness.mjs';

const browser = browserPerFile();

async function startedPage(options) {
  const opened = await openPage(browser, options);
  await waitForStartUp(opened.page);
  await opened.page.waitForFunction(() => document.getElementById('status').textContent !== '…');
  return opened;
}

const mic = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('mic');
    return { text: b.textContent, live: b.classList.contains('live') };
  });

const waitForStatus = (page, text) =>
  page.waitForFunction((t) => document.getElementById('status').textContent === t, text);

// The browser runs on Linux, where the shortcut is Super+Shift+P.
const CLICK_THROUGH_ON = 'Xuyên chuột BẬT — nhấn Super+Shift+P để tắt';
const STOPPED = { text: '▶ Bắt đầu', live: false };
const LIVE = { text: '■ Dừng', live: true };

test('Start and Stop: commands, button and status', async () => {
  const { page } = await startedPage();
  await page.click('#mic');
  await waitForStatus(page, 'Đang nghe…');
  assert.deepEqual(await mic(page), LIVE);
  await page.click('#mic');
  await waitForStatus(page, 'Đã dừng');
  assert.deepEqual(await mic(page), STOPPED);
  assert.deepEqual((await commands(page)).slice(-2), ['start_listening', 'stop_listening']);
  assert.deepEqual(await page.evaluate(() => window.__host.calls.slice(-2).map((c) => c.args)), [{}, {}]);
  await page.close();
});

test('a refused Start shows the error and changes nothing else', async () => {
  const { page } = await startedPage({ replies: { start_listening: { error: 'no input device' } } });
  await page.click('#mic');
  await waitForStatus(page, 'Lỗi: no input device');
  assert.deepEqual(await status(page), { text: 'Lỗi: no input device', err: true });
  assert.deepEqual(await mic(page), STOPPED);
  await page.evaluate(() => window.__host.setReply('start_listening', {}));
  await page.click('#mic');
  await waitForStatus(page, 'Đang nghe…');
  assert.deepEqual(await status(page), { text: 'Đang nghe…', err: false });
  await page.close();
});

test('an "asr:error" that arrives before the start reply leaves the page idle', async () => {
  const { page } = await startedPage({ replies: { start_listening: { hold: true } } });
  await page.click('#mic');
  await emit(page, 'asr:error', 'model not found at /m');
  await page.evaluate(() => window.__host.release('start_listening'));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.deepEqual(await status(page), { text: 'Lỗi ASR: model not found at /m', err: true });
  assert.deepEqual(await mic(page), STOPPED);
  await page.keyboard.press('Space');
  assert.deepEqual(
    (await commands(page)).filter((c) => c.endsWith('_listening')),
    ['start_listening', 'start_listening'],
  );
  await page.close();
});

test('two Start presses before the reply send two starts and end listening', async () => {
  const { page } = await startedPage({ replies: { start_listening: { hold: true } } });
  await page.click('#mic');
  await page.click('#mic');
  assert.equal(await page.evaluate(() => window.__host.heldCount('start_listening')), 2);
  assert.deepEqual(await mic(page), STOPPED, 'changed before the reply');
  await page.evaluate(() => window.__host.release('start_listening'));
  await page.evaluate(() => window.__host.release('start_listening'));
  await waitForStatus(page, 'Đang nghe…');
  assert.deepEqual(await mic(page), LIVE);
  assert.ok(!(await commands(page)).includes('stop_listening'));
  await page.click('#mic');
  await waitForStatus(page, 'Đã dừng');
  await page.close();
});

test('"asr:error" ends listening on the page; the next press starts again', async () => {
  const { page } = await startedPage();
  await page.click('#mic');
  await waitForStatus(page, 'Đang nghe…');
  await emit(page, 'asr:error', 'failed to open the input stream');
  assert.deepEqual(await status(page), { text: 'Lỗi ASR: failed to open the input stream', err: true });
  assert.deepEqual(await mic(page), STOPPED);
  const before = (await commands(page)).length;
  await page.click('#mic');
  await waitForStatus(page, 'Đang nghe…');
  assert.deepEqual((await commands(page)).slice(before), ['start_listening']);
  await page.close();
});

test('every status text, and whether it shows the error style', async () => {
  const { page } = await startedPage({
    replies: { stop_listening: {}, 'host:window.start_dragging': { error: 'host:window.start_dragging not allowed' } },
  });
  const steps = [
    { name: 'start', act: () => page.click('#mic'), text: 'Đang nghe…', err: false },
    { name: 'drag refused', act: () => page.click('#status'), text: 'Không kéo được cửa sổ (thiếu quyền)', err: true },
    { name: 'home while listening', act: () => page.keyboard.press('Home'), text: 'Đang nghe…', err: false },
    {
      name: 'run failed',
      act: () => emit(page, 'asr:error', 'no input device'),
      text: 'Lỗi ASR: no input device',
      err: true,
    },
    { name: 'click-through on', act: () => page.locator('#click-through').check(), text: CLICK_THROUGH_ON, err: false },
    {
      name: 'click-through off, idle',
      act: () => page.locator('#click-through').uncheck(),
      text: 'Sẵn sàng',
      err: false,
    },
    { name: 'start again', act: () => page.click('#mic'), text: 'Đang nghe…', err: false },
    { name: 'shortcut on', act: () => emit(page, 'ui:click-through', true), text: CLICK_THROUGH_ON, err: false },
    {
      name: 'shortcut off, listening',
      act: () => emit(page, 'ui:click-through', false),
      text: 'Đang nghe…',
      err: false,
    },
    { name: 'stop', act: () => page.click('#mic'), text: 'Đã dừng', err: false },
    { name: 'reset button, idle', act: () => page.click('#reset'), text: 'Sẵn sàng', err: false },
  ];
  for (const s of steps) {
    await s.act();
    await waitForStatus(page, s.text);
    assert.deepEqual(await status(page), { text: s.text, err: s.err }, s.name);
  }
  await page.close();
});

test('status texts are precomposed', async () => {
  const { page } = await startedPage();
  const texts = await page.evaluate(() => [
    document.title,
    document.body.innerText,
    document.getElementById('editor').placeholder,
  ]);
  for (const t of texts) assert.equal(t, t.normalize('NFC'));
  assert.equal(texts[0], 'Lectaro');
  await page.close();
});

test('the click-through checkbox and "ui:click-through" keep each other in step', async () => {
  const { page } = await startedPage();
  await page.locator('#click-through').check();
  // The host answers with "ui:click-through", which must not send the command again.
  await page.waitForTimeout(100);
  const calls = await page.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'set_click_through'));
  assert.deepEqual(calls, [{ cmd: 'set_click_through', args: { enabled: true } }]);
  await emit(page, 'ui:click-through', false);
  assert.equal(await page.locator('#click-through').isChecked(), false);
  await emit(page, 'ui:click-through', true);
  assert.equal(await page.locator('#click-through').isChecked(), true);
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'set_click_through').length), 1);
  await page.close();
});

test('a refused click-through is shown with its reason and leaves the checkbox off', async () => {
  const refusal = 'click-through needs its shortcut to turn it off again, and that is off: lost';
  const { page } = await startedPage({ replies: { set_click_through: { error: refusal } } });
  // Not check(): that insists on the checkbox staying checked.
  await page.click('#click-through');
  await waitForStatus(page, `Không bật được xuyên chuột: ${refusal}`);
  assert.equal(await page.locator('#click-through').isChecked(), false);
  assert.deepEqual(await status(page), { text: `Không bật được xuyên chuột: ${refusal}`, err: true });
  await page.close();
});

test('while the shortcut is not held the page says so in place of its hint, until it is back', async () => {
  const { page } = await startedPage();
  const reason = 'global shortcut Super+Shift+KeyP is already taken by another program';
  const hint = () =>
    page.evaluate(() => {
      const h = document.querySelector('#bar .hint');
      return { text: h.textContent, off: h.classList.contains('off'), title: h.closest('label').title };
    });
  const held = {
    text: 'Super+Shift+P',
    off: false,
    title: 'Cho phép click xuyên qua cửa sổ. Nhấn Super+Shift+P để bật/tắt.',
  };
  assert.deepEqual(await hint(), held);
  await emit(page, 'ui:click-through', true);
  await emit(page, 'ui:shortcut', reason);
  const lost = `Xuyên chuột BẬT — Super+Shift+P không dùng được: ${reason}`;
  await waitForStatus(page, lost);
  assert.deepEqual(await status(page), { text: lost, err: true });
  assert.deepEqual(await hint(), {
    text: 'Super+Shift+P',
    off: true,
    title: `Cho phép click xuyên qua cửa sổ. Super+Shift+P không dùng được: ${reason}`,
  });
  await emit(page, 'ui:shortcut', null);
  await waitForStatus(page, CLICK_THROUGH_ON);
  assert.deepEqual(await status(page), { text: CLICK_THROUGH_ON, err: false });
  assert.deepEqual(await hint(), held);
  // With click-through off, the status has no hint to replace.
  await emit(page, 'ui:click-through', false);
  await emit(page, 'ui:shortcut', reason);
  await page.waitForFunction(() => document.querySelector('#bar .hint').classList.contains('off'));
  assert.deepEqual(await status(page), { text: 'Sẵn sàng', err: false });
  await page.close();
});

test('on-top sends set_always_on_top; the editor button shows and hides the editor', async () => {
  const { page } = await startedPage();
  await page.locator('#on-top').uncheck();
  await page.locator('#on-top').check();
  const calls = await page.evaluate(() => window.__host.calls.filter((c) => c.cmd === 'set_always_on_top'));
  assert.deepEqual(
    calls.map((c) => c.args),
    [{ enabled: false }, { enabled: true }],
  );
  const hidden = () => page.evaluate(() => document.getElementById('editor-panel').classList.contains('hidden'));
  assert.equal(await hidden(), true);
  await page.click('#toggle-editor');
  assert.equal(await hidden(), false);
  assert.ok(await page.locator('#editor').isVisible());
  await page.click('#toggle-editor');
  assert.equal(await hidden(), true);
  await page.close();
});

test('keys: arrows step five words from the cursor, Home goes back, Space toggles', async () => {
  const { page } = await startedPage();
  const last = (await reading(page)).states.length - 1;
  const steps = [
    { key: 'ArrowUp', now: 0 },
    { key: 'ArrowDown', now: 5 },
    { key: 'ArrowDown', now: 10 },
    { key: 'ArrowUp', now: 5 },
    { key: 'Home', now: 0 },
  ];
  for (const s of steps) {
    await page.keyboard.press(s.key);
    await waitUntilReading(page, s.now);
  }
  // Off screen: a real click would scroll the stage into view first.
  await page.evaluate((i) => document.querySelectorAll('#script .w')[i].click(), last - 2);
  await waitUntilReading(page, last - 2);
  await page.keyboard.press('ArrowDown');
  await waitUntilReading(page, last);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  // The tracker was clamped to the last word, so one step up lands five before it.
  await waitUntilReading(page, last - 5);

  const prevented = await page.evaluate(() =>
    ['Space', 'Home', 'ArrowDown', 'KeyA'].map((code) => {
      const e = new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    }),
  );
  assert.deepEqual(prevented, [true, true, false, false]);
  await waitForStatus(page, 'Đang nghe…');
  await page.close();
});

test('Space held down toggles on every repeat; Space in the editor types a space', async () => {
  const { page } = await startedPage();
  await page.evaluate(() => {
    for (let i = 0; i < 3; i += 1) window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', repeat: i > 0 }));
  });
  await page.waitForFunction(() => window.__host.calls.filter((c) => c.cmd.endsWith('_listening')).length === 3);
  const before = await commands(page);
  await page.click('#toggle-editor');
  await page.locator('#editor').focus();
  await page.keyboard.press('Control+End');
  await page.keyboard.press('Space');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  // The edit asks whether its text is kept; nothing else goes out.
  const since = (await commands(page)).slice(before.length);
  assert.deepEqual([...new Set(since)], ['host:storage.check'], 'keys in the editor reached the page');
  const text = await page.evaluate(() => [
    document.getElementById('editor').value,
    localStorage.getItem('lectaro.script'),
  ]);
  assert.ok(text[0].endsWith(' '));
  assert.equal(text[1], text[0]);
  await page.close();
});

test('Space on a focused control toggles listening once and leaves the control alone', async () => {
  const { page } = await startedPage();
  await page.click('#mic');
  await waitForStatus(page, 'Đang nghe…');
  await page.keyboard.press('Space');
  await waitForStatus(page, 'Đã dừng');
  await page.locator('#mirror').check();
  await page.keyboard.press('Space');
  await waitForStatus(page, 'Đang nghe…');
  await page.waitForTimeout(200);
  assert.deepEqual(
    (await commands(page)).filter((c) => c.endsWith('_listening')),
    ['start_listening', 'stop_listening', 'start_listening'],
  );
  assert.equal(await page.locator('#mirror').isChecked(), true);
  await page.close();
});

const DRAG_CASES = [
  { name: 'empty bar', selector: '#bar', drag: true },
  { name: 'status text', selector: '#status', drag: true },
  { name: 'spacer', selector: '.spacer', drag: true },
  { name: 'stage', selector: '#stage', drag: true },
  { name: 'anchor line', selector: '#anchor-line', drag: true },
  { name: 'script block', selector: '#script', drag: true },
  { name: 'paragraph', selector: '.para', drag: true },
  { name: 'word with Command', selector: '.w', meta: true, drag: true },
  { name: 'word', selector: '.w', drag: false },
  { name: 'button', selector: '#mic', drag: false },
  { name: 'slider', selector: '#font-size', drag: false },
  { name: 'checkbox', selector: '#mirror', drag: false },
  { name: 'label text', selector: '#bar label', drag: false },
  { name: 'hint', selector: '.hint', drag: false },
  { name: 'editor', selector: '#editor', drag: false },
  { name: 'right button on the bar', selector: '#bar', button: 2, drag: false },
  { name: 'middle button on the stage', selector: '#stage', button: 1, drag: false },
];

test('which mouse-downs drag the window', async () => {
  const { page } = await startedPage();
  for (const c of DRAG_CASES) {
    const result = await page.evaluate(({ selector, meta, button }) => {
      const before = window.__host.calls.length;
      const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: button ?? 0, metaKey: !!meta });
      document.querySelector(selector).dispatchEvent(e);
      const sent = window.__host.calls.slice(before);
      return { prevented: e.defaultPrevented, sent };
    }, c);
    const expected = c.drag ? [{ cmd: 'host:window.start_dragging', args: {} }] : [];
    assert.deepEqual(result.sent, expected, c.name);
    assert.equal(result.prevented, c.drag, `${c.name}: default action`);
  }
  await page.close();
});

test('real mouse gestures: a word with Command drags and does not jump; a word without it jumps', async () => {
  const { page } = await startedPage();
  await waitUntilReading(page, 0);
  const word = page.locator('#script .w').nth(3);
  await page.keyboard.down('Meta');
  await word.click();
  await page.keyboard.up('Meta');
  assert.deepEqual(
    (await commands(page)).filter((c) => c.startsWith('host:window')),
    ['host:window.start_dragging'],
  );
  await page.waitForTimeout(300);
  assert.equal((await reading(page)).now, 0, 'Command-click jumped');
  await word.click();
  await waitUntilReading(page, 3);
  assert.equal((await commands(page)).filter((c) => c.startsWith('host:window')).length, 1);
  await page
    .locator('#bar label')
    .first()
    .click({ position: { x: 5, y: 5 } });
  assert.equal((await commands(page)).filter((c) => c.startsWith('host:window')).length, 1, 'label text dragged');
  await page.close();
});

test('a refused drag is logged and shown', async () => {
  const { page, consoleLines } = await startedPage({
    replies: { 'host:window.start_dragging': { error: 'host:window.start_dragging not allowed for this window' } },
  });
  await page.mouse.move(20, 500); // the stage's margin, beside the words
  await page.mouse.down();
  await page.mouse.up();
  await waitForStatus(page, 'Không kéo được cửa sổ (thiếu quyền)');
  assert.deepEqual(await status(page), { text: 'Không kéo được cửa sổ (thiếu quyền)', err: true });
  const line = consoleLines.find((l) => l.text.startsWith('startDragging failed'));
  assert.equal(line?.type, 'error');
  assert.match(line.text, /host:window\.start_dragging not allowed for this window/);
  await page.close();
});

test('a press already over when the drag request arrives keeps the status; any other refusal shows the error', async () => {
  const cases = [
    { name: 'quick click', error: 'the mouse button was released before the drag could start', shown: false },
    { name: 'no press seen', error: 'no mouse button is down on window main', shown: true },
    { name: 'no grant', error: 'host:window.start_dragging not allowed on window main: no grant for it', shown: true },
  ];
  for (const c of cases) {
    const { page, consoleLines } = await startedPage({ replies: { 'host:window.start_dragging': { error: c.error } } });
    await page.click('#mic');
    await waitForStatus(page, 'Đang nghe…');
    await page.mouse.click(20, 500);
    await page.waitForFunction(() => window.__host.commands().includes('host:window.start_dragging'));
    // A later call's reply comes after the drag's, and after the page has handled it.
    await page.evaluate(() => window.webkit.messageHandlers.lectaro.postMessage({ cmd: 'model_status', args: {} }));
    const expected = c.shown
      ? { text: 'Không kéo được cửa sổ (thiếu quyền)', err: true }
      : { text: 'Đang nghe…', err: false };
    assert.deepEqual(await status(page), expected, c.name);
    assert.equal(
      consoleLines.some((l) => l.text.startsWith('startDragging failed')),
      c.shown,
      `${c.name}: console`,
    );
    await page.close();
  }
});
