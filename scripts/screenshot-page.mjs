// Renders docs/screenshot.png: the built page at 1000x620 with the sample script,
// a word of its second paragraph current, against the stand-in window host.
// Run `npm run build` first.
import { fileURLToPath } from 'node:url';
import { emit, openPage, startBrowser, waitForStartUp, waitUntilReading } from '../tests/browser/harness.mjs';

const out = fileURLToPath(new URL('../docs/screenshot.png', import.meta.url));
const spoken = 'chào mọi người hôm nay mình sẽ hướng dẫn cách deploy một ứng dụng docker lên server';
const partial = 'đầu tiên các bạn mở terminal lên và chạy lệnh build'.split(' ');

const browser = await startBrowser();
try {
  const { page } = await openPage(browser);
  await waitForStartUp(page);
  await emit(page, 'asr:hypothesis', { text: spoken, isFinal: true, t: 4200 });
  for (let n = 1; n <= partial.length; n += 1) {
    await emit(page, 'asr:hypothesis', { text: partial.slice(0, n).join(' '), isFinal: false, t: 4200 + n * 300 });
  }
  await page.click('#mic');
  await waitUntilReading(page, 27);
  await page.mouse.move(0, 300);
  // Let the last colour transitions finish.
  await page.waitForTimeout(500);
  await page.screenshot({ path: out, omitBackground: true });
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
}
