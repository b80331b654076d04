import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browserPerFile,
  commands,
  modelName,
  openPage,
  status,
  waitForConsoleLine,
  waitForStartUp,
} from './harness.mjs';
import { defaultScript } from '../../web/src/sample-script.js';

const browser = browserPerFile();

const shown = (page) =>
  page.evaluate(() => ({
    editor: document.getElementById('editor').value,
    paragraphs: [...document.querySelectorAll('#script > p.para')].map((p) => p.textContent),
    children: document.getElementById('script').childElementCount,
    saved: localStorage.getItem('lectaro.script'),
  }));

test('first start without a saved script shows the sample and saves it', async () => {
  const { page } = await openPage(browser);
  await waitForStartUp(page);
  const view = await shown(page);
  assert.equal(view.editor, defaultScript);
  assert.equal(view.saved, defaultScript);
  // Each word is followed by one space, the last of a paragraph too.
  assert.deepEqual(
    view.paragraphs,
    defaultScript.split('\n\n').map((p) => `${p} `),
  );
  await page.close();
});

test('a saved script is shown as stored; a saved empty text stays empty', async () => {
  const cases = [
    { name: 'empty', saved: '', paragraphs: [] },
    { name: 'blank lines and spaces', saved: '  một   hai\n\n\n\nba —  bốn \n', paragraphs: ['một hai ', 'ba bốn '] },
    { name: 'markup is text', saved: '<b>đậm</b> &amp;', paragraphs: ['<b>đậm</b> &amp; '] },
  ];
  for (const c of cases) {
    const { page } = await openPage(browser, { saved: c.saved });
    await page.waitForFunction(() => window.__host.isSubscribed('ui:click-through'));
    const view = await shown(page);
    assert.equal(view.editor, c.saved, c.name);
    assert.equal(view.saved, c.saved, c.name);
    assert.deepEqual(view.paragraphs, c.paragraphs, c.name);
    assert.equal(view.children, c.paragraphs.length, c.name);
    assert.equal(await page.locator('#script b').count(), 0, `${c.name}: words parsed as markup`);
    await page.close();
  }
});

test('start-up asks for the model and whether the script is kept, then subscribes to its events in order', async () => {
  const { page } = await openPage(browser, { replies: { model_status: { hold: true } } });
  await page.waitForFunction(() => window.__host.heldCount('model_status') === 1);
  assert.deepEqual(await status(page), { text: '…', err: false });
  assert.deepEqual(await commands(page), ['model_status'], 'went on before the model reply');
  await page.evaluate(() => window.__host.release('model_status', { value: '/m' }));
  await waitForStartUp(page);
  assert.deepEqual(await status(page), { text: 'Sẵn sàng', err: false });
  const calls = await page.evaluate(() => window.__host.calls);
  assert.deepEqual(calls, [
    { cmd: 'model_status', args: {} },
    // The room the script takes in WebKit's storage, two bytes for each UTF-16 unit.
    { cmd: 'host:storage.check', args: { bytes: 2 * defaultScript.length } },
    { cmd: 'host:event.listen', args: { event: 'asr:hypothesis' } },
    { cmd: 'host:event.listen', args: { event: 'asr:vad' } },
    { cmd: 'host:event.listen', args: { event: 'asr:error' } },
    { cmd: 'host:event.listen', args: { event: 'ui:click-through' } },
    { cmd: 'host:event.listen', args: { event: 'ui:shortcut' } },
  ]);
  await page.close();
});

test('a missing model is shown as an error, and a later start clears it', async () => {
  const { page } = await openPage(browser, {
    replies: { model_status: { error: 'model folder not found: /root/.lectaro/models/x' } },
  });
  await waitForStartUp(page);
  assert.deepEqual(await status(page), {
    text: 'Chưa có model: model folder not found: /root/.lectaro/models/x',
    err: true,
  });
  await page.click('#mic');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Đang nghe…');
  assert.deepEqual(await status(page), { text: 'Đang nghe…', err: false });
  assert.deepEqual((await commands(page)).at(-1), 'start_listening');
  await page.close();
});

test('a script the host cannot keep shows the save failure from the start and after every edit', async () => {
  const reason = 'the home folder /tmp/h is not a folder';
  const failure = { text: `Không lưu được kịch bản: ${reason}`, err: true };
  for (const model of [{ value: '/m' }, { error: 'model not found at /tmp/h/x -- run scripts/fetch-model' }]) {
    const label = model.error ? 'without a model' : 'with a model';
    const { page, errors } = await openPage(browser, {
      saved: 'một hai ba',
      replies: { model_status: model, 'host:storage.check': { value: reason } },
    });
    await waitForStartUp(page);
    assert.deepEqual(await status(page), failure, label);
    await page.click('#mic');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Đang nghe…');
    await page.click('#toggle-editor');
    await page.locator('#editor').fill('bốn năm');
    await page.waitForFunction(() => document.getElementById('script').textContent === 'bốn năm ');
    assert.deepEqual(await status(page), failure, `${label}: after an edit`);
    // The page's storage still holds the text for this run.
    assert.equal(await page.evaluate(() => localStorage.getItem('lectaro.script')), 'bốn năm', label);
    assert.deepEqual(errors, [], label);
    await page.close();
  }
});

test('an edit the disk cannot keep shows the save failure, and the status before it comes back once one can', async () => {
  const { page } = await openPage(browser, { saved: 'một hai ba' });
  await waitForStartUp(page);
  await page.click('#mic');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Đang nghe…');
  await page.click('#toggle-editor');
  const noRoom = 'no room for the script in /d/lectaro: No space left on device';
  const steps = [
    { reply: { value: noRoom }, text: 'bốn', status: { text: `Không lưu được kịch bản: ${noRoom}`, err: true } },
    { reply: { value: noRoom }, text: 'bốn năm', status: { text: `Không lưu được kịch bản: ${noRoom}`, err: true } },
    { reply: {}, text: 'bốn năm sáu', status: { text: 'Đang nghe…', err: false } },
  ];
  for (const s of steps) {
    await page.evaluate((r) => window.__host.setReply('host:storage.check', r), s.reply);
    const asked = await page.evaluate(() => window.__host.commands().length);
    await page.locator('#editor').fill(s.text);
    await page.waitForFunction((n) => window.__host.commands().slice(n).includes('host:storage.check'), asked);
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, s.status.text);
    assert.deepEqual(await status(page), s.status, s.text);
    const last = await page.evaluate(() => window.__host.calls.findLast((c) => c.cmd === 'host:storage.check'));
    assert.deepEqual(last.args, { bytes: 2 * s.text.length }, s.text);
  }
  await page.close();
});

// Boxes of the bar's controls (everything but the status and the spacer) and of the status line.
const barLayout = (page) =>
  page.evaluate(() => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
    };
    const status = document.getElementById('status');
    return {
      bar: box(document.getElementById('bar')),
      controls: [...document.querySelectorAll('#bar > :not(#status, .spacer)')].map((e) => ({
        name: e.id || e.textContent.trim(),
        ...box(e),
      })),
      status: {
        ...box(status),
        cut: status.scrollWidth > status.clientWidth || status.scrollHeight > status.clientHeight,
      },
      text: status.textContent,
    };
  });

test('a long missing-model message is shown whole on a row of its own and moves no control', async () => {
  const error = `model not found at /root/.lectaro/models/${modelName}`;
  const layouts = [];
  for (const replies of [{}, { model_status: { error } }]) {
    const { page } = await openPage(browser, { replies });
    await waitForStartUp(page);
    layouts.push(await barLayout(page));
    await page.close();
  }
  const [ready, missing] = layouts;
  assert.equal(ready.text, 'Sẵn sàng');
  assert.equal(missing.text, `Chưa có model: ${error}`);
  assert.deepEqual(missing.controls, ready.controls);
  assert.equal(missing.status.cut, false);
  assert.ok(missing.status.top >= Math.max(...missing.controls.map((c) => c.bottom)), 'status beside the controls');
  assert.ok(missing.status.bottom <= missing.bar.bottom, 'status leaves the bar');
  assert.ok(missing.status.right <= missing.bar.right, "status runs past the bar's end");
});

test('a refused subscription ends start-up at that step', async () => {
  const { page } = await openPage(browser, { refuseEvents: ['asr:vad'] });
  const upToRefusal = ['model_status', 'host:storage.check', 'host:event.listen', 'host:event.listen'];
  await page.waitForFunction((n) => window.__host.calls.length === n, upToRefusal.length);
  await page.waitForTimeout(500);
  assert.deepEqual(await commands(page), upToRefusal);
  await page.click('#mic');
  await page.keyboard.press('Space');
  assert.deepEqual(await commands(page), upToRefusal, 'controls were installed');
  assert.equal(await page.locator('#script .w[data-s]').count(), 0, 'the frame loop ran');
  await page.close();
});

test('the measurement self-check passes on the laid-out page and leaves the display as it was', async () => {
  const { page, consoleLines } = await openPage(browser);
  await waitForStartUp(page);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Sẵn sàng');
  await waitForConsoleLine(consoleLines, 'measurement self-check');
  const report = consoleLines.filter((l) => l.text.startsWith('measurement self-check'));
  assert.equal(report.length, 1);
  assert.equal(report[0].type, 'info');
  assert.match(report[0].text, /^measurement self-check ok /);

  const result = await page.evaluate(() => {
    const block = document.getElementById('script');
    const before = block.style.transform;
    const r = window.__selfCheck();
    return { ...r, spans: block.querySelectorAll('.w').length, kept: block.style.transform === before };
  });
  assert.equal(result.ok, true);
  assert.equal(result.drift, 0);
  assert.equal(result.words, result.spans);
  // Half a 66 px line at the start font size.
  assert.ok(Math.abs(result.firstTop - 33) <= 1, `firstTop ${result.firstTop}`);
  assert.ok(result.kept, 'probe transform left behind');
  assert.deepEqual(await status(page), { text: 'Sẵn sàng', err: false });
  await page.close();
});

test('a failed self-check is logged, and shown only when it measured a drift', async () => {
  const cases = [
    // Nothing laid out: every centre reads 0, so the first word is not below the top edge.
    {
      name: 'script not laid out',
      saved: undefined,
      hide: true,
      status: { text: 'Lỗi đo vị trí chữ (drift 0px)', err: true },
    },
    { name: 'no words', saved: '', hide: false, status: { text: 'Sẵn sàng', err: false } },
  ];
  for (const c of cases) {
    const css = c.hide ? '#script { display: none }' : '';
    const { page, consoleLines } = await openPage(browser, { saved: c.saved, css });
    await page.waitForFunction(() => window.__host.isSubscribed('ui:click-through'));
    await waitForConsoleLine(consoleLines, 'measurement self-check');
    const report = consoleLines.filter((l) => l.text.startsWith('measurement self-check'));
    assert.equal(report.length, 1, c.name);
    assert.equal(report[0].type, 'error', c.name);
    assert.match(report[0].text, /^measurement self-check failed /, c.name);
    assert.deepEqual(await status(page), c.status, c.name);
    if (!c.hide) assert.deepEqual(await page.evaluate(() => window.__selfCheck()), { ok: false, reason: 'no words' });
    await page.close();
  }
});
