// Shared set-up for the browser tests: a loopback server for dist/, headless
// Chromium with a fresh profile, and pages that start with the host double.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { installHostDouble } from './host-double.js';

const root = fileURLToPath(new URL('../..', import.meta.url));
const dist = join(root, 'dist');
const source = join(root, 'web', 'src');
const pageFiles = JSON.parse(await readFile(join(root, 'web', 'page-files.json'), 'utf8'));

// The model folder's name, which the native side's messages carry.
export const modelName = (await readFile(join(root, 'src', 'asr', 'model_name.txt'), 'utf8')).trim();

// What every wait on the browser allows: enough for a busy machine with two cores.
const DEADLINE_MS = 60000;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// The built document with the page's modules loaded one by one instead of the
// bundle, and nothing started, so a test can drive the display directly.
const DISPLAY_ENTRY = `
import { state } from '/src/page-state.js';
import * as display from '/src/display.js';
window.__display = { state, ...display };
`;

async function serve(req, res) {
  const path = new URL(req.url, 'http://x').pathname;
  let body;
  try {
    if (path === '/__blank') body = '<!doctype html><title>blank</title>';
    else if (path === '/__display.js') body = DISPLAY_ENTRY;
    else if (path === '/__display.html') {
      const html = await readFile(join(dist, pageFiles.document), 'utf8');
      body = html.replace(pageFiles.script, '/__display.js');
    } else if (path.startsWith('/src/')) body = await readFile(join(source, normalize(path.slice(5))));
    else body = await readFile(join(dist, normalize(path === '/' ? pageFiles.document : path)));
  } catch {
    res.writeHead(404).end();
    return;
  }
  const type = TYPES[extname(path)] ?? TYPES['.html'];
  res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' }).end(body);
}

export async function startBrowser() {
  const server = createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(join(tmpdir(), 'lectaro-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    viewport: { width: 1000, height: 620 },
  });
  return {
    origin,
    context,
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// One browser for the calling test file: started (then setUp run on it) before
// its first test, closed after its last. The returned object is that browser
// once the tests run. setUp is here because Node 20 runs a file's before hooks
// side by side.
export function browserPerFile(setUp = async () => {}) {
  const browser = {};
  before(async () => {
    Object.assign(browser, await startBrowser());
    await setUp(browser);
  });
  after(() => browser.close());
  return browser;
}

// Opens the built page. saved: the stored script (undefined: none stored);
// replies: host replies by command ({ value }, { error } or { hold: true });
// refuseEvents: events whose subscription the host refuses; css: extra style
// rules in force before the page script runs; refuseSaving: the storage refuses
// every write, as a full one does; platform: what navigator.platform says
// (this machine's when not given).
export async function openPage(
  browser,
  { saved, replies = {}, refuseEvents = [], css = '', path = '/', refuseSaving = false, platform } = {},
) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(DEADLINE_MS);
  const consoleLines = [];
  const errors = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${browser.origin}/__blank`);
  await page.evaluate((text) => {
    localStorage.clear();
    if (text !== undefined) localStorage.setItem('lectaro.script', text);
  }, saved);
  await page.addInitScript(installHostDouble, { replies, refuseEvents });
  if (css) {
    await page.addInitScript((rules) => {
      document.addEventListener('DOMContentLoaded', () => {
        document.head.append(Object.assign(document.createElement('style'), { textContent: rules }));
      });
    }, css);
  }
  if (refuseSaving) await page.addInitScript(refuseStorageWrites);
  if (platform) {
    await page.addInitScript((name) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => name });
    }, platform);
  }
  await page.goto(`${browser.origin}${path}`);
  return { page, consoleLines, errors };
}

export function refuseStorageWrites() {
  Storage.prototype.setItem = () => {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  };
}

// Waits until the page has logged a line starting with prefix.
export async function waitForConsoleLine(consoleLines, prefix) {
  const deadline = Date.now() + DEADLINE_MS;
  while (!consoleLines.some((l) => l.text.startsWith(prefix))) {
    if (Date.now() > deadline) {
      throw new Error(
        `timed out after ${DEADLINE_MS / 1000} s waiting for a console line "${prefix}…"; ` +
          `last lines: ${JSON.stringify(consoleLines.slice(-5))}`,
      );
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export async function waitForStartUp(page) {
  await page.waitForFunction(() => window.__host.isSubscribed('ui:click-through'));
  await page.waitForFunction(() => document.querySelector('#script .w.now'));
}

export const status = (page) =>
  page.evaluate(() => {
    const el = document.getElementById('status');
    return { text: el.textContent, err: el.classList.contains('err') };
  });

export const commands = (page) => page.evaluate(() => window.__host.commands());

export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__host.emit(n, p), [name, payload]);

// The current word and how far its centre lies from the reading line that the
// display holds it on (a third of the stage's height below the stage's top).
export const reading = (page) =>
  page.evaluate(() => {
    const spans = [...document.querySelectorAll('#script .w')];
    const now = spans.findIndex((s) => s.classList.contains('now'));
    const stage = document.getElementById('stage');
    const anchorY = stage.getBoundingClientRect().top + stage.clientHeight / 3;
    const box = spans[now]?.getBoundingClientRect();
    // A paragraph all read or all to come carries its words' state itself.
    const whole = (s) => ['read', 'next'].find((c) => s.parentElement.classList.contains(`all-${c}`));
    return {
      now,
      word: spans[now]?.textContent,
      offset: box ? box.top + box.height / 2 - anchorY : NaN,
      states: spans.map((s) => s.dataset.s ?? whole(s) ?? ''),
    };
  });

// Waits until word index is current and sits on the reading line.
export async function waitUntilReading(page, index) {
  await page.waitForFunction((i) => {
    const spans = [...document.querySelectorAll('#script .w')];
    const stage = document.getElementById('stage');
    const box = spans[i]?.getBoundingClientRect();
    if (!box || !spans[i].classList.contains('now')) return false;
    const anchorY = stage.getBoundingClientRect().top + stage.clientHeight / 3;
    return Math.abs(box.top + box.height / 2 - anchorY) < 0.5;
  }, index);
}
