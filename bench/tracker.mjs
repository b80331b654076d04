// Medians of the page's per-result, relocation and tokenising costs.
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { tokenizeHeard, tokenizeScript } from '../web/src/words.js';
import { HeardWordBuffer, ScriptTracker, handleHypothesis } from '../web/src/tracker.js';

const EXAMPLE_SCRIPT = [
  'Xin chào các bạn. Hôm nay mình sẽ nói về cách pha cà phê sữa đá tại nhà.',
  'Đầu tiên các bạn chuẩn bị cà phê phin, sữa đặc và một ly đá. Cho hai muỗng cà phê vào phin rồi rót nước sôi.',
  'Chờ khoảng năm phút cho cà phê nhỏ giọt hết. Cuối cùng khuấy đều với sữa đặc và thêm đá.',
].join('\n\n');

// prettier-ignore
const SYLLABLES = [
  'người', 'chào', 'được', 'không', 'những', 'trong', 'nghiêng', 'khuyên', 'thì', 'là', 'và', 'của',
  'mình', 'bạn', 'cà', 'phê', 'sữa', 'đá', 'nhà', 'tại', 'giờ', 'quá', 'xa', 'gần', 'container',
  'deploy', 'server.', 'Docker', 'terminal', 'lệnh', 'build', 'image,', 'một', 'hai', 'ba', 'chạy',
];

// Deterministic pseudo-random words, paragraphs of about sixty words.
function generatedScript(wordCount) {
  let seed = 12345;
  const words = [];
  for (let i = 0; i < wordCount; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    words.push(SYLLABLES[seed % SYLLABLES.length]);
    if (i % 60 === 59) words.push('\n\n');
  }
  return words.join(' ');
}

// Each long run starts on a collected heap, as a freshly loaded page would,
// so one run does not pay for the garbage of the runs before it.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc');

function measure(runs, body, collectFirst) {
  for (let i = 0; i < Math.min(runs, 20); i++) body();
  const samples = [];
  for (let i = 0; i < runs; i++) {
    if (collectFirst) collectGarbage();
    const start = process.hrtime.bigint();
    body();
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  samples.sort((x, y) => x - y);
  return { median: samples[Math.floor(samples.length / 2)], fastest: samples[0] };
}

// A partial result of the words around the script's middle, so the tail
// matches and the search window is full on both sides.
function oneResultCost(text) {
  const script = tokenizeScript(text);
  const middle = Math.floor(script.length / 2);
  const spoken = script
    .slice(Math.max(0, middle - 23), middle + 1)
    .map((t) => t.raw)
    .join(' ');
  const buffer = new HeardWordBuffer();
  const tracker = new ScriptTracker(script);
  return measure(5000, () => {
    tracker.reset(middle - 1);
    handleHypothesis(buffer, tracker, { text: spoken, isFinal: false, t: 0 });
  });
}

// Heard words that occur nowhere in the script: every position is scored
// and the relocation is refused, its slowest path.
function relocationCost(wordCount) {
  const script = tokenizeScript(generatedScript(wordCount));
  const tracker = new ScriptTracker(script);
  const tail = tokenizeHeard('hôm nay trời đẹp lắm nhé');
  return measure(41, () => tracker.relocate(tail), true);
}

// Heard words that match the script near its end, so the relocation succeeds.
function successfulRelocationCost(wordCount) {
  const script = tokenizeScript(generatedScript(wordCount));
  const tracker = new ScriptTracker(script);
  const tail = script.slice(-10, -4);
  return measure(41, () => tracker.relocate(tail), true);
}

// The fastest run shows the cost without other processes on the same cores.
const format = ({ median, fastest }, scale, digits) =>
  `median ${(median * scale).toFixed(digits)}, fastest ${(fastest * scale).toFixed(digits)}`;
const scriptText = generatedScript(50000);
console.log(
  `tokenizeScript, 50,000 words:      ${format(
    measure(41, () => tokenizeScript(scriptText), true),
    1,
    2,
  )} ms`,
);
console.log(`one result, 64-word script:        ${format(oneResultCost(EXAMPLE_SCRIPT), 1000, 1)} µs`);
console.log(`one result, 10,000-word script:    ${format(oneResultCost(generatedScript(10000)), 1000, 1)} µs`);
console.log(`relocation, 10,000 words, refused: ${format(relocationCost(10000), 1, 2)} ms`);
console.log(`relocation, 10,000 words, found:   ${format(successfulRelocationCost(10000), 1, 2)} ms`);
console.log(`relocation, 50,000 words, refused: ${format(relocationCost(50000), 1, 2)} ms`);
console.log(`relocation, 50,000 words, found:   ${format(successfulRelocationCost(50000), 1, 2)} ms`);
