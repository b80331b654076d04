import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserPerFile, emit, modelName, openPage, status, waitForStartUp, waitUntilReading } from './harness.mjs';

const browser = browserPerFile();

// The default window, one between, and the smallest the window can be.
const SIZES = [
  { width: 1000, height: 620 },
  { width: 700, height: 440 },
  { width: 420, height: 260 },
];

const MODEL_ERROR = `model not found at /home/nguoi-dung/.lectaro/models/${modelName} -- run scripts/fetch-model`;
const ASR_ERROR =
  'failed to open the input stream: the sound server refused the connection (unix:/run/user/1000/pulse/native)';
const START_ERROR = 'window host bridge refused start_listening: the application is shutting down';
const CLICK_THROUGH_ON = 'Xuyên chuột BẬT — nhấn Super+Shift+P để tắt';

// Where everything the bar holds lies, and whether each control can be hit at its centre.
const layout = (page) =>
  page.evaluate(() => {
    const box = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const hit = (e) => {
      const b = e.getBoundingClientRect();
      const t = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
      return t !== null && e.contains(t);
    };
    const status = document.getElementById('status');
    const stage = document.getElementById('stage');
    return {
      window: { left: 0, top: 0, right: innerWidth, bottom: innerHeight },
      scrolled: document.scrollingElement.scrollTop !== 0 || document.scrollingElement.scrollLeft !== 0,
      bar: box(document.getElementById('bar')),
      stage: { ...box(stage), height: stage.clientHeight },
      anchor: box(document.getElementById('anchor-line')),
      status: {
        ...box(status),
        text: status.textContent,
        whole: status.scrollWidth <= status.clientWidth && status.scrollHeight <= status.clientHeight,
      },
      items: [...document.querySelectorAll('#bar > :not(#status, .spacer)')].map((e) => ({
        name: e.id || e.textContent.trim(),
        ...box(e),
      })),
      controls: [...document.querySelectorAll('#bar button, #bar input')].map((e) => ({
        name: e.id,
        ...box(e),
        hit: hit(e),
      })),
    };
  });

const inside = (b, o) =>
  b.left >= o.left - 0.5 && b.right <= o.right + 0.5 && b.top >= o.top - 0.5 && b.bottom <= o.bottom + 0.5;
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

function layoutFaults(l) {
  const faults = [];
  if (l.scrolled) faults.push('the document scrolled');
  if (!inside(l.bar, l.window)) faults.push('the bar leaves the window');
  if (!l.status.whole) faults.push('the status is cut');
  if (!inside(l.status, l.bar)) faults.push('the status leaves the bar');
  for (const c of l.items) {
    if (!inside(c, l.bar)) faults.push(`${c.name} leaves the bar`);
    if (overlap(c, l.status)) faults.push(`${c.name} lies over the status`);
  }
  l.items.forEach((a, i) => {
    for (const b of l.items.slice(i + 1)) if (overlap(a, b)) faults.push(`${a.name} lies over ${b.name}`);
  });
  for (const c of l.controls) if (!c.hit) faults.push(`${c.name} cannot be hit`);
  if (Math.abs(l.stage.top - l.bar.bottom) > 0.5)
    faults.push(`the stage begins at ${l.stage.top}, the bar ends at ${l.bar.bottom}`);
  if (l.stage.bottom !== l.window.bottom || l.stage.height <= 0)
    faults.push('the stage does not fill the window below the bar');
  const third = l.stage.top + l.stage.height / 3;
  if (Math.abs(l.anchor.top - third) > 1)
    faults.push(`the anchor line at ${l.anchor.top}, a third of the stage at ${third}`);
  return faults;
}

// A real click at the element's centre: it only lands where the element can be reached.
async function clickAt(page, selector) {
  const b = await page.locator(selector).boundingBox();
  await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
}

const waitForStatus = (page, text) =>
  page.waitForFunction((t) => document.getElementById('status').textContent === t, text);

const STEPS = [
  { name: 'missing model', act: async () => {}, text: `Chưa có model: ${MODEL_ERROR}`, err: true },
  { name: 'run failed', act: (page) => emit(page, 'asr:error', ASR_ERROR), text: `Lỗi ASR: ${ASR_ERROR}`, err: true },
  { name: 'click-through on', act: (page) => clickAt(page, '#click-through'), text: CLICK_THROUGH_ON, err: false },
  { name: 'click-through off', act: (page) => clickAt(page, '#click-through'), text: 'Sẵn sàng', err: false },
  { name: 'start refused', act: (page) => clickAt(page, '#mic'), text: `Lỗi: ${START_ERROR}`, err: true },
  {
    name: 'drag refused',
    act: (page) => clickAt(page, '#status'),
    text: 'Không kéo được cửa sổ (thiếu quyền)',
    err: true,
  },
  {
    name: 'font size',
    act: (page) => page.locator('#font-size').fill('60'),
    text: 'Không kéo được cửa sổ (thiếu quyền)',
    err: true,
  },
];

test('at every size each status text shows whole, every control can be reached, and the reading stays on the anchor line', async () => {
  for (const size of SIZES) {
    const { page, errors } = await openPage(browser, {
      replies: {
        model_status: { error: MODEL_ERROR },
        start_listening: { error: START_ERROR },
        'host:window.start_dragging': {
          error: 'host:window.start_dragging not allowed on window main: no grant for it',
        },
      },
    });
    await page.setViewportSize(size);
    await waitForStartUp(page);
    for (const step of STEPS) {
      const where = `${size.width}×${size.height}, ${step.name}`;
      await step.act(page);
      await waitForStatus(page, step.text);
      assert.deepEqual(await status(page), { text: step.text, err: step.err }, where);
      assert.deepEqual(layoutFaults(await layout(page)), [], where);
      // The bar's height changed with the text: the first word still sits on the anchor line.
      await waitUntilReading(page, 0);
      assert.equal((await page.evaluate(() => window.__selfCheck())).ok, true, `${where}: self-check`);
    }
    await clickAt(page, '#toggle-editor');
    const panel = await page.evaluate(() => {
      const p = document.getElementById('editor-panel').getBoundingClientRect();
      return { top: p.top, bottom: p.bottom, barBottom: document.getElementById('bar').getBoundingClientRect().bottom };
    });
    assert.equal(panel.top, panel.barBottom, `${size.width}×${size.height}: the editor panel under the bar`);
    assert.ok(panel.bottom <= size.height, `${size.width}×${size.height}: the editor panel leaves the window`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a status that fits keeps its place in the one 44 px row; one that does not takes the last row and moves no control', async () => {
  const pressMic = (page) => clickAt(page, '#mic');
  const stopAgain = async (page) => {
    await pressMic(page);
    await waitForStatus(page, 'Đang nghe…');
    await pressMic(page);
  };
  const cases = [
    { name: 'wide window', platform: undefined, width: 1300, status: 'Sẵn sàng', ownRow: false },
    { name: 'macOS, default width', platform: 'MacIntel', width: 1000, status: 'Sẵn sàng', ownRow: false },
    // The Linux name of the shortcut and DejaVu Sans, a fresh Debian desktop's font, still leave the idle statuses room.
    { name: 'default width', platform: undefined, width: 1000, status: 'Sẵn sàng', ownRow: false },
    {
      name: 'default width, listening',
      platform: undefined,
      width: 1000,
      act: pressMic,
      status: 'Đang nghe…',
      ownRow: false,
    },
    {
      name: 'default width, stopped',
      platform: undefined,
      width: 1000,
      act: stopAgain,
      status: 'Đã dừng',
      ownRow: false,
    },
    { name: 'smallest width', platform: undefined, width: 420, status: 'Sẵn sàng', ownRow: false },
    {
      name: 'long text, wide window',
      platform: undefined,
      width: 1300,
      act: (page) => emit(page, 'asr:error', ASR_ERROR),
      status: `Lỗi ASR: ${ASR_ERROR}`,
      ownRow: true,
    },
  ];
  for (const c of cases) {
    const { page } = await openPage(browser, { platform: c.platform });
    await page.setViewportSize({ width: c.width, height: 620 });
    await waitForStartUp(page);
    await waitForStatus(page, 'Sẵn sàng');
    const ready = await layout(page);
    if (c.act) {
      await c.act(page);
      await waitForStatus(page, c.status);
    }
    const shown = await layout(page);
    assert.equal(shown.status.text, c.status, c.name);
    const mic = shown.controls.find((e) => e.name === 'mic');
    const beside = shown.status.top < mic.bottom;
    assert.equal(!beside, c.ownRow, `${c.name}: status on a row of its own`);
    if (beside) {
      const editorButton = shown.controls.find((e) => e.name === 'toggle-editor');
      assert.ok(shown.status.left > editorButton.right, `${c.name}: status after the buttons`);
    } else {
      assert.ok(
        shown.status.top >= Math.max(...shown.items.map((e) => e.bottom)),
        `${c.name}: status below the controls`,
      );
    }
    if (!c.ownRow) {
      const rows = new Set(shown.items.map((e) => Math.round(e.top + e.bottom)));
      if (c.width >= 1000) assert.equal(shown.bar.bottom, 44, `${c.name}: one row of 44 px`);
      if (c.width >= 1000) assert.equal(rows.size, 1, `${c.name}: controls on one row`);
    }
    // The buttons come before the status, and the mic button's own text changes with listening.
    const controlsAfter = (l) => l.items.filter((e) => !['mic', 'reset', 'toggle-editor'].includes(e.name));
    assert.deepEqual(controlsAfter(shown), controlsAfter(ready), `${c.name}: the status moved a control`);
    assert.deepEqual(layoutFaults(shown), [], c.name);
    await page.close();
  }
});

test('the shortcut is named as it is pressed: Super+Shift+P on Linux, ⌘⇧P on macOS', async () => {
  const cases = [
    { platform: 'Linux x86_64', name: 'Super+Shift+P' },
    { platform: 'MacIntel', name: '⌘⇧P' },
  ];
  for (const c of cases) {
    const { page } = await openPage(browser, { platform: c.platform });
    await waitForStartUp(page);
    await page.locator('#click-through').check();
    const texts = await page.evaluate(() => {
      const hint = document.querySelector('#bar .hint');
      return {
        hint: hint.textContent,
        title: hint.closest('label').title,
        status: document.getElementById('status').textContent,
      };
    });
    assert.deepEqual(
      texts,
      {
        hint: c.name,
        title: `Cho phép click xuyên qua cửa sổ. Nhấn ${c.name} để bật/tắt.`,
        status: `Xuyên chuột BẬT — nhấn ${c.name} để tắt`,
      },
      c.platform,
    );
    await page.close();
  }
});
