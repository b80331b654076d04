import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import {
  browserPerFile,
  commands,
  emit,
  openPage,
  reading,
  refuseStorageWrites,
  status,
  waitForStartUp,
  waitUntilReading,
} from './harness.mjs';

const browser = browserPerFile();

async function startedPage(options) {
  const opened = await openPage(browser, options);
  await waitForStartUp(opened.page);
  await waitUntilReading(opened.page, 0);
  return opened;
}

const wordBox = (page, i) =>
  page.evaluate((n) => {
    const r = document.querySelectorAll('#script .w')[n].getBoundingClientRect();
    return { top: r.top, left: r.left, height: r.height };
  }, i);

const clickWord = (page, i) => page.locator('#script .w').nth(i).click();

// Spoken word by word, as the recogniser's partial results grow.
async function speak(page, words, isFinal = false) {
  for (let n = 1; n <= words.length; n += 1) {
    await emit(page, 'asr:hypothesis', {
      text: words.slice(0, n).join(' '),
      isFinal: isFinal && n === words.length,
      t: n * 100,
    });
  }
}

function nowWords(states) {
  return { first: states.indexOf('now'), count: states.filter((s) => s === 'now').length };
}

test('recognised words bring the spoken word onto the reading line', async () => {
  const { page } = await startedPage();
  await speak(
    page,
    'chào mọi người hôm nay mình sẽ hướng dẫn cách deploy một ứng dụng docker lên server'.split(' '),
    true,
  );
  await waitUntilReading(page, 16);
  assert.equal((await reading(page)).word, 'server.');
  await speak(page, 'đầu tiên các bạn mở terminal'.split(' '));
  await waitUntilReading(page, 22);
  const view = await reading(page);
  assert.equal(view.word, 'terminal');
  assert.deepEqual(nowWords(view.states), { first: 22, count: 1 });
  assert.ok(view.states.slice(0, 22).every((s) => s === 'read'));
  assert.ok(view.states.slice(23).every((s) => s === 'next'));
  // The drawn anchor line (2 px high) runs through the current word's centre.
  const line = await page.evaluate(() => {
    const r = document.getElementById('anchor-line').getBoundingClientRect();
    const w = document.querySelector('#script .w.now').getBoundingClientRect();
    return { gap: r.top + r.height / 2 - (w.top + w.height / 2), width: r.width, height: r.height };
  });
  assert.ok(Math.abs(line.gap) <= 1.5, `anchor line ${line.gap} px off the word`);
  assert.deepEqual([line.width, line.height], [1000, 2]);
  await page.close();
});

test('a click on a word jumps there, forgets the heard words and does not drag', async () => {
  const { page } = await startedPage();
  await speak(
    page,
    'chào mọi người hôm nay mình sẽ hướng dẫn cách deploy một ứng dụng docker lên server'.split(' '),
    true,
  );
  await waitUntilReading(page, 16);
  await clickWord(page, 35); // "push"
  await waitUntilReading(page, 35);
  const view = await reading(page);
  assert.equal(view.word, 'push');
  assert.ok(view.states.slice(0, 35).every((s) => s === 'read'));
  assert.ok(view.states.slice(36).every((s) => s === 'next'));
  assert.ok(!(await commands(page)).includes('host:window.start_dragging'));
  // Only the words after the jump are placed: with the old ones still heard
  // the tail would not match here.
  await emit(page, 'asr:hypothesis', { text: 'image đó', isFinal: false, t: 1 });
  await waitUntilReading(page, 37);
  await page.close();
});

test('a jump of more than 60 words lands in one frame with a full restyle', async () => {
  const text = Array.from({ length: 120 }, (_, i) => `từ${i}`).join(' ');
  const { page } = await startedPage({ saved: text });
  await page.evaluate(() => document.querySelectorAll('#script .w')[100].click());
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const view = await reading(page);
  assert.equal(view.now, 100);
  assert.ok(view.states.slice(0, 100).every((s) => s === 'read'));
  assert.ok(view.states.slice(101).every((s) => s === 'next'));
  await page.close();
});

test('a new font size or window size is measured again and the word stays on the reading line', async () => {
  const { page } = await startedPage();
  await clickWord(page, 22);
  await waitUntilReading(page, 22);
  await page.locator('#font-size').fill('90');
  assert.equal(await page.evaluate(() => document.getElementById('script').style.fontSize), '90px');
  await waitUntilReading(page, 22);
  assert.ok((await wordBox(page, 22)).height > 90, 'font size not applied');

  await page.locator('#font-size').fill('20');
  await waitUntilReading(page, 22);

  await page.setViewportSize({ width: 520, height: 400 });
  await waitUntilReading(page, 22);
  await page.setViewportSize({ width: 1000, height: 620 });
  await waitUntilReading(page, 22);
  await page.close();
});

test('the mirror image flips the words sideways and keeps them on their lines', async () => {
  const { page } = await startedPage();
  await clickWord(page, 3);
  await waitUntilReading(page, 3);
  const [a, b] = [await wordBox(page, 3), await wordBox(page, 4)];
  assert.ok(a.left < b.left);
  await page.locator('#mirror').check();
  const style = await page.evaluate(() => {
    const block = document.getElementById('script');
    return { mirrored: block.classList.contains('mirrored'), scale: getComputedStyle(block).scale };
  });
  assert.deepEqual(style, { mirrored: true, scale: '-1 1' });
  await waitUntilReading(page, 3);
  const [ma, mb] = [await wordBox(page, 3), await wordBox(page, 4)];
  assert.ok(ma.left > mb.left, 'words not mirrored');
  assert.ok(Math.abs(ma.top - a.top) < 0.5, 'mirror moved the line');
  await page.keyboard.press('ArrowDown');
  await waitUntilReading(page, 8);
  await page.locator('#mirror').uncheck();
  assert.equal(await page.evaluate(() => document.getElementById('script').classList.contains('mirrored')), false);
  await page.close();
});

// Alpha of one window pixel where only the page background paints.
async function backgroundAlpha(page) {
  const png = await page.screenshot({ clip: { x: 990, y: 600, width: 1, height: 1 }, omitBackground: true });
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  // Colour type 6 is RGBA; an opaque shot may come without alpha (type 2).
  const hasAlpha = png[25] === 6;
  // One pixel: a filter byte and then its samples, unchanged by any filter.
  return hasAlpha ? inflateSync(Buffer.concat(chunks))[4] / 255 : 1;
}

test('the opacity slider sets the alpha of the one window background', async () => {
  const { page } = await startedPage();
  const cases = [
    { value: null, css: 'rgba(10, 12, 16, 0.88)', alpha: 0.88 },
    { value: '15', css: 'rgba(10, 12, 16, 0.15)', alpha: 0.15 },
    { value: '50', css: 'rgba(10, 12, 16, 0.5)', alpha: 0.5 },
    { value: '100', css: 'rgb(10, 12, 16)', alpha: 1 },
  ];
  for (const c of cases) {
    if (c.value) await page.locator('#opacity').fill(c.value);
    const css = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    assert.equal(css, c.css, `slider ${c.value}`);
    const alpha = await backgroundAlpha(page);
    assert.ok(Math.abs(alpha - c.alpha) < 0.01, `slider ${c.value}: window alpha ${alpha}`);
  }
  await page.close();
});

test('a one-word script keeps its word current and on the reading line', async () => {
  const { page } = await startedPage({ saved: 'Xin' });
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'Home']) {
    await page.keyboard.press(key);
    await waitUntilReading(page, 0);
  }
  await clickWord(page, 0);
  await waitUntilReading(page, 0);
  await page.close();
});

test('editing the script rebuilds the words, saves the text and returns to the first word', async () => {
  const { page, errors } = await startedPage();
  await clickWord(page, 20);
  await waitUntilReading(page, 20);
  await page.click('#toggle-editor');
  await page.locator('#editor').focus();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('\n\nMột đoạn mới');
  await waitUntilReading(page, 0);
  const after = await page.evaluate(() => ({
    saved: localStorage.getItem('lectaro.script'),
    editor: document.getElementById('editor').value,
    paragraphs: [...document.querySelectorAll('#script .para')].map((p) => p.textContent),
  }));
  assert.equal(after.saved, after.editor);
  assert.equal(after.paragraphs.at(-1), 'Một đoạn mới ');

  await page.locator('#editor').fill('');
  await page.waitForFunction(() => document.getElementById('script').childElementCount === 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('lectaro.script')), '');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a script that the storage refuses to keep is still shown whole, and the status says so', async () => {
  const { page, errors, consoleLines } = await startedPage({ saved: 'một hai ba' });
  await page.evaluate(refuseStorageWrites);
  await clickWord(page, 2);
  await waitUntilReading(page, 2);
  await page.click('#toggle-editor');
  await page.locator('#editor').fill('bốn năm sáu bảy\n\ntám chín');
  await waitUntilReading(page, 0);
  const view = await reading(page);
  assert.deepEqual(view.states, ['now', 'next', 'next', 'next', 'next', 'next']);
  assert.deepEqual(await status(page), {
    text: 'Không lưu được kịch bản: QuotaExceededError: The quota has been exceeded.',
    err: true,
  });
  assert.equal(await page.evaluate(() => localStorage.getItem('lectaro.script')), 'một hai ba');
  assert.ok(consoleLines.some((l) => l.type === 'error' && l.text.startsWith('saving the script failed')));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a storage that refuses every write does not stop the start-up', async () => {
  const { page, errors } = await startedPage({ refuseSaving: true });
  assert.deepEqual(await status(page), { text: 'Sẵn sàng', err: false });
  await page.keyboard.press('ArrowDown');
  await waitUntilReading(page, 5);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a word wider than the line breaks inside the line, and is highlighted and read on the anchor line', async () => {
  const path =
    '/home/nguoidung/.lectaro/models/sherpa_onnx_streaming_zipformer_ar_en_id_ja_ru_th_vi_zh_2025_02_10/encoder.int8.onnx';
  const { page } = await startedPage({ saved: `Mở tệp ${path} rồi đọc tiếp` });
  for (const size of [
    { width: 1000, height: 620 },
    { width: 420, height: 260 },
  ]) {
    await page.setViewportSize(size);
    await waitUntilReading(page, 0);
    const lines = await page.evaluate(() => {
      const block = document.getElementById('script');
      const style = getComputedStyle(block);
      const r = block.getBoundingClientRect();
      const left = r.left + parseFloat(style.paddingLeft);
      const right = r.right - parseFloat(style.paddingRight);
      return [...block.querySelectorAll('.w')].map((w) => ({
        word: w.textContent,
        rects: w.getClientRects().length,
        inside: [...w.getClientRects()].every((b) => b.left >= left - 0.5 && b.right <= right + 0.5),
      }));
    });
    const where = `${size.width}×${size.height}`;
    assert.deepEqual(
      lines.filter((l) => !l.inside),
      [],
      `${where}: words past the line's end`,
    );
    assert.ok(lines[2].rects > 1, `${where}: the long word kept on one line`);
    const first = await page.evaluate(() => {
      const b = document.querySelectorAll('#script .w')[2].getClientRects()[0];
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    });
    await page.mouse.click(first.x, first.y);
    await waitUntilReading(page, 2);
    assert.deepEqual((await reading(page)).states, ['read', 'read', 'now', 'next', 'next', 'next']);
    const check = await page.evaluate(() => window.__selfCheck());
    assert.equal(check.ok, true, `${where}: ${JSON.stringify(check)}`);
    await page.keyboard.press('Home');
  }
  await page.close();
});

test('an edit keeps the paragraphs it did not change, and the display reads as if the script were loaded anew', async () => {
  const [a, b, c] = ['Một hai ba bốn.', 'Năm sáu bảy tám chín.', 'Mười mười một mười hai.'];
  const { page, errors } = await startedPage({ saved: [a, b, c].join('\n\n') });
  // Labels each paragraph element not labelled yet: a kept element keeps its label.
  const mark = (label) =>
    page.evaluate((l) => {
      document.querySelectorAll('#script .para').forEach((p, i) => {
        p.dataset.mark ??= `${l}${i}`;
      });
    }, label);
  const shown = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#script .para')].map((p) => [p.dataset.mark ?? '', p.textContent]),
    );
  await mark('start');
  await clickWord(page, 10);
  await waitUntilReading(page, 10);
  // The middle paragraph grows to several lines first, so every word after it moves down.
  const long = `Năm sáu bảy tám chín ${'rất dài '.repeat(30)}hết.`;
  const edits = [
    {
      pieces: [a, long, c],
      shown: [
        ['start0', a],
        ['', long],
        ['start2', c],
      ],
    },
    {
      pieces: [a, 'Năm sáu', 'bảy tám chín.', c],
      shown: [
        ['start0', a],
        ['', 'Năm sáu'],
        ['', 'bảy tám chín.'],
        ['start2', c],
      ],
    },
    {
      pieces: [a, b, c],
      shown: [
        ['start0', a],
        ['', b],
        ['start2', c],
      ],
    },
    { pieces: ['', c], shown: [['start2', c]] },
  ];
  for (const [n, edit] of edits.entries()) {
    const where = JSON.stringify(edit.pieces);
    await page.click('#toggle-editor');
    await page.locator('#editor').fill(edit.pieces.join('\n\n'));
    await page.click('#toggle-editor');
    await waitUntilReading(page, 0);
    assert.deepEqual(
      await shown(),
      edit.shown.map(([label, text]) => [label, `${text} `]),
      where,
    );
    const { states } = await reading(page);
    assert.deepEqual(
      states,
      states.map((_, i) => (i === 0 ? 'now' : 'next')),
      where,
    );
    // The last word, measured where the edit moved it. It lies below the stage, where a
    // pointer would first scroll the stage: the page clicks it.
    await page.evaluate((i) => document.querySelectorAll('#script .w')[i].click(), states.length - 1);
    await waitUntilReading(page, states.length - 1);
    await mark(`edit${n}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});
