import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserPerFile, openPage } from './harness.mjs';

// The page's own modules on the built document and style sheet, with nothing
// started, so that positions and centres can be set by hand.
let page;
browserPerFile(async (browser) => {
  ({ page } = await openPage(browser, { path: '/__display.html' }));
  await page.waitForFunction(() => window.__display);
});

test('renderFrame: the worked example in a 620 px window', async () => {
  const rows = await page.evaluate(() => {
    const { state, loadScript, renderFrame } = window.__display;
    loadScript('một hai ba bốn năm');
    state.wordCenters = [33, 33, 99, 99, 165];
    return [0, 0.25, 1.5, 3.75, 7, -2.5].map((p) => {
      state.follower.reset(p);
      renderFrame();
      const spans = state.wordSpans;
      return {
        p,
        now: spans.findIndex((s) => s.dataset.s === 'now'),
        transform: document.getElementById('script').style.transform,
        stage: document.getElementById('stage').clientHeight,
      };
    });
  });
  assert.deepEqual(rows, [
    { p: 0, now: 0, transform: 'translateY(159px)', stage: 576 },
    { p: 0.25, now: 0, transform: 'translateY(159px)', stage: 576 },
    { p: 1.5, now: 2, transform: 'translateY(126px)', stage: 576 },
    { p: 3.75, now: 4, transform: 'translateY(43.5px)', stage: 576 },
    { p: 7, now: 4, transform: 'translateY(27px)', stage: 576 },
    { p: -2.5, now: 0, transform: 'translateY(159px)', stage: 576 },
  ]);
});

test('renderFrame: current index rounding and the word states around it', async () => {
  const rows = await page.evaluate(() => {
    const { state, loadScript, renderFrame } = window.__display;
    loadScript('a1 b2 c3 d4 e5');
    state.wordCenters = [10, 10, 10, 10, 10];
    return [2.5, 2.4999, -0.5, 9].map((p) => {
      state.follower.reset(p);
      renderFrame();
      return state.wordSpans.map((s) => `${s.dataset.s}:${s.className}`).join(' ');
    });
  });
  assert.deepEqual(rows, [
    'read:w read read:w read read:w read now:w now next:w next',
    'read:w read read:w read now:w now next:w next next:w next',
    'now:w now next:w next next:w next next:w next next:w next',
    'read:w read read:w read read:w read read:w read now:w now',
  ]);
});

test('renderFrame restyles only the words between the old and the new current word', async () => {
  const written = await page.evaluate(() => {
    const { state, loadScript, renderFrame } = window.__display;
    loadScript(Array.from({ length: 12 }, (_, i) => `w${i}`).join(' '));
    state.wordCenters = state.wordSpans.map(() => 20);
    state.follower.reset(3);
    renderFrame();
    const touched = [];
    const observer = new MutationObserver((records) => {
      for (const r of records) touched.push(`${state.wordSpans.indexOf(r.target)}:${r.attributeName}`);
    });
    for (const s of state.wordSpans) observer.observe(s, { attributes: true });
    const steps = [];
    for (const p of [6, 6.2, 4]) {
      state.follower.reset(p);
      renderFrame();
      steps.push(
        [...new Set(observer.takeRecords().map((r) => state.wordSpans.indexOf(r.target)))].sort((x, y) => x - y),
      );
    }
    state.lastNowIndex = -1;
    state.follower.reset(4);
    renderFrame();
    steps.push(observer.takeRecords().length);
    observer.disconnect();
    return { steps, states: state.wordSpans.map((s) => s.dataset.s) };
  });
  assert.deepEqual(written.steps, [
    [3, 4, 5, 6], // from 3 to 6: word 3 becomes read, 6 now; nothing else changes state
    [], // 6.2 still rounds to 6
    [4, 5, 6], // back to 4
    0, // -1 asks for every word, but each already holds its state
  ]);
  assert.deepEqual(written.states, [
    'read',
    'read',
    'read',
    'read',
    'now',
    'next',
    'next',
    'next',
    'next',
    'next',
    'next',
    'next',
  ]);
});

test('renderFrame does nothing without words or without centres', async () => {
  const rows = await page.evaluate(() => {
    const { state, loadScript, renderFrame } = window.__display;
    const block = document.getElementById('script');
    const out = [];
    block.style.transform = 'translateY(12px)';
    loadScript('');
    state.wordCenters = [5, 6];
    renderFrame();
    out.push([block.style.transform, state.lastNowIndex]);
    loadScript('một hai');
    state.wordCenters = [];
    renderFrame();
    out.push([block.style.transform, state.lastNowIndex, state.wordSpans.filter((s) => s.dataset.s).length]);
    return out;
  });
  assert.deepEqual(rows, [
    ['translateY(12px)', -1],
    ['translateY(12px)', -1, 0],
  ]);
});

test('measureWords: centres ignore the scroll and the mirror, and the transform is always restored', async () => {
  const result = await page.evaluate(() => {
    const { state, loadScript, measureWords } = window.__display;
    const block = document.getElementById('script');
    loadScript('một hai ba');
    block.style.transform = 'translateY(-300px)';
    measureWords();
    const plain = [...state.wordCenters];
    block.classList.add('mirrored');
    measureWords();
    const mirrored = [...state.wordCenters];
    block.classList.remove('mirrored');
    state.wordSpans[1].getBoundingClientRect = () => {
      throw new Error('layout gone');
    };
    let failure = null;
    try {
      measureWords();
    } catch (err) {
      failure = err.message;
    }
    delete state.wordSpans[1].getBoundingClientRect;
    return { plain, mirrored, failure, transform: block.style.transform, kept: state.wordCenters };
  });
  assert.equal(result.plain.length, 3);
  assert.ok(Math.abs(result.plain[0] - 33) <= 1, `first centre ${result.plain[0]}`);
  assert.deepEqual(result.mirrored, result.plain);
  assert.equal(result.failure, 'layout gone');
  assert.equal(result.transform, 'translateY(-300px)');
  assert.deepEqual(result.kept, result.plain);
});

// Runs last: frameLoop keeps requesting frames from here on.
test('frameLoop counts a long pause between frames as 0.1 s', async () => {
  const positions = await page.evaluate(() => {
    const { state, loadScript, frameLoop } = window.__display;
    loadScript('một hai ba bốn năm sáu bảy tám chín mười mười một');
    state.follower.setTarget(10);
    state.lastFrameTime = 1000;
    frameLoop(1500);
    const first = state.follower.getPosition();
    frameLoop(1500 + 1000 / 60);
    return { first, second: state.follower.getPosition(), last: state.lastFrameTime };
  });
  assert.equal(positions.first.toFixed(3), '5.934');
  const oneFrame = positions.first + (10 - positions.first) * (1 - Math.exp(-9 / 60));
  assert.ok(Math.abs(positions.second - oneFrame) < 1e-9, `second frame at ${positions.second}`);
  assert.equal(positions.last, 1500 + 1000 / 60);
});

test('renderFrame: a jump across paragraphs draws what a walk word by word draws, without a fade per word', async () => {
  const result = await page.evaluate(() => {
    const { state, loadScript, renderFrame } = window.__display;
    // Paragraphs of 3, 1, 70, 2 and 80 words, and one with no word at all.
    const para = (size, tag) => Array.from({ length: size }, (_, i) => `${tag}${i}`).join(' ');
    loadScript([para(3, 'a'), para(1, 'b'), '—', para(70, 'c'), para(2, 'd'), para(80, 'e')].join('\n\n'));
    state.wordCenters = state.wordSpans.map(() => 20);
    const drawn = () => {
      for (const a of document.getAnimations()) a.finish();
      return state.wordSpans.map((s) => {
        const style = getComputedStyle(s);
        const whole = ['read', 'next'].find((c) => s.parentElement.classList.contains(`all-${c}`));
        return `${s.dataset.s ?? whole}:${style.color}:${style.textShadow}`;
      });
    };
    const show = (p) => {
      state.follower.reset(p);
      renderFrame();
    };
    // The walk: every word in turn, from the first to the last and back.
    const walked = new Map();
    const n = state.wordSpans.length;
    for (const i of [...Array(n).keys(), ...[...Array(n).keys()].reverse()]) {
      show(i);
      walked.set(i, drawn());
    }
    // Jumps: forward and back across whole paragraphs, within one, to either end,
    // and after -1 (a click, a reset or a new script asks for every word).
    const jumps = [
      [0, 150],
      [150, 5],
      [5, 4],
      [4, 155],
      [155, 0],
      [40, 76],
      [76, -1, 2],
      [2, -1, 120],
    ];
    const rows = [];
    const mixed = () => new Set(state.wordSpans.filter((w) => w.dataset.s).map((w) => w.parentElement));
    for (const [from, to, again] of jumps) {
      show(from);
      drawn();
      const before = mixed();
      const observer = new MutationObserver(() => {});
      for (const w of state.wordSpans) observer.observe(w, { attributes: true });
      if (to === -1) state.lastNowIndex = -1;
      const target = to === -1 ? again : to;
      show(target);
      const home = state.wordSpans[target].parentElement;
      // Words written outside the paragraphs that held a state on each word and the new current word's.
      const outside = new Set(
        observer
          .takeRecords()
          .map((r) => r.target)
          .filter((w) => !before.has(w.parentElement) && w.parentElement !== home),
      ).size;
      observer.disconnect();
      const fading = document.getAnimations().length;
      const same = drawn().join() === walked.get(target).join();
      rows.push({ jump: `${from}→${target}`, same, outside, mixed: mixed().size, fading });
    }
    const looks = [...new Set(walked.get(76))].sort();
    return { n, rows, looks };
  });
  assert.equal(result.n, 156);
  assert.deepEqual(result.looks, [
    'next:rgb(203, 213, 224):none',
    'now:rgb(255, 255, 255):rgba(99, 179, 237, 0.5) 0px 0px 24px',
    'read:rgb(74, 85, 104):none',
  ]);
  // A jump writes no word of a paragraph that was whole and leaves a state on each word only
  // in the new current word's paragraph; 37 words is a step, and each of them fades.
  assert.deepEqual(result.rows, [
    { jump: '0→150', same: true, outside: 0, mixed: 1, fading: 0 },
    { jump: '150→5', same: true, outside: 0, mixed: 1, fading: 0 },
    { jump: '5→4', same: true, outside: 0, mixed: 1, fading: 2 },
    { jump: '4→155', same: true, outside: 0, mixed: 1, fading: 0 },
    { jump: '155→0', same: true, outside: 0, mixed: 1, fading: 0 },
    { jump: '40→76', same: true, outside: 2, mixed: 5, fading: 37 },
    { jump: '76→2', same: true, outside: 0, mixed: 1, fading: 0 },
    { jump: '2→120', same: true, outside: 0, mixed: 1, fading: 0 },
  ]);
});
