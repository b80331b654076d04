// Runs the generated test models, the tiny one and those with the released
// model's interface, in the real sherpa-onnx and checks what they hear: one
// word per loud 0.32 s chunk, nothing in silence, endpoints after it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sherpa = createRequire(import.meta.url)('sherpa-onnx-linux-x64');
const tool = new URL('../../tools/make-test-model', import.meta.url).pathname;
const [ENCODER, DECODER, JOINER, TOKENS] = readFileSync(
  new URL('../../src/asr/model_files.txt', import.meta.url),
  'utf8',
).split(/\s+/);
const RATE = 16000;
const CHUNK = 0.32;
// A chunk is decoded only once the next 13 feature frames (10 ms apart, 25 ms
// long) have come.
const LOOK_AHEAD = 0.145;

function makeRecognizer(folder) {
  return sherpa.createOnlineRecognizer({
    featConfig: { sampleRate: RATE, featureDim: 80 },
    modelConfig: {
      transducer: {
        encoder: join(folder, ENCODER),
        decoder: join(folder, DECODER),
        joiner: join(folder, JOINER),
      },
      tokens: join(folder, TOKENS),
      numThreads: 1,
      provider: 'cpu',
    },
    decodingMethod: 'greedy_search',
    enableEndpoint: 1,
    rule1MinTrailingSilence: 2.4,
    rule2MinTrailingSilence: 0.8,
    rule3MinUtteranceLength: 20,
  });
}

// Deterministic white noise with the given RMS.
function noise(seconds, rms) {
  let state = 2463534242;
  const out = new Float32Array(Math.round(seconds * RATE));
  for (let i = 0; i < out.length; i++) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    out[i] = (((state >>> 0) / 4294967296) * 2 - 1) * rms * Math.sqrt(3);
  }
  return out;
}

const silence = (seconds) => new Float32Array(Math.round(seconds * RATE));

function concat(parts) {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Feeds the audio in 0.1 s batches, as the listening run does, and returns
// every change of transcript and every endpoint with the audio time it came at.
function listen(recognizer, audio) {
  const stream = sherpa.createOnlineStream(recognizer);
  const heard = [];
  let last = '';
  for (let at = 0; at < audio.length; at += RATE / 10) {
    const batch = audio.subarray(at, at + RATE / 10);
    sherpa.acceptWaveformOnline(stream, { sampleRate: RATE, samples: batch });
    while (sherpa.isOnlineStreamReady(recognizer, stream)) sherpa.decodeOnlineStream(recognizer, stream);
    const { text } = JSON.parse(sherpa.getOnlineStreamResultAsJson(recognizer, stream));
    const endpoint = Boolean(sherpa.isEndpoint(recognizer, stream));
    const seconds = Number(((at + batch.length) / RATE).toFixed(2));
    if (text !== last || endpoint) heard.push({ seconds, text, endpoint });
    last = text;
    if (endpoint) {
      sherpa.reset(recognizer, stream);
      last = '';
    }
  }
  return heard;
}

const cases = [
  {
    label: 'speech then silence: growing partials, then an endpoint about a second into the silence',
    words: ['xin', 'chào', 'các', 'bạn', 'nhé'],
    audio: [noise(4 * CHUNK, 0.1), silence(1.2)],
    texts: ['xin', 'xin chào', 'xin chào các', 'xin chào các bạn', 'xin chào các bạn'],
    endpoints: [{ text: 'xin chào các bạn', after: 4 * CHUNK, rule: 0.8 }],
  },
  {
    label: 'words cycle when the list runs out',
    words: ['a', 'b', 'c'],
    audio: [noise(5 * CHUNK, 0.3), silence(LOOK_AHEAD + 0.01)],
    texts: ['a', 'a b', 'a b c', 'a b c a', 'a b c a b'],
    endpoints: [],
  },
  {
    label: 'the next utterance goes on with the next word',
    words: ['một', 'hai', 'ba', 'bốn'],
    audio: [noise(2 * CHUNK, 0.1), silence(1.28), noise(CHUNK, 0.1), silence(1.28)],
    texts: ['một', 'một hai', 'một hai', 'ba', 'ba'],
    endpoints: [
      { text: 'một hai', after: 2 * CHUNK, rule: 0.8 },
      { text: 'ba', after: 3 * CHUNK + 1.28, rule: 0.8 },
    ],
  },
  {
    label: 'silence alone: no words, an endpoint after 2.4 s',
    words: ['a'],
    audio: [silence(3.2)],
    texts: [''],
    endpoints: [{ text: '', after: 0, rule: 2.4 }],
  },
  {
    label: 'faint noise is silence',
    words: ['a'],
    audio: [noise(1.6, 0.0003)],
    texts: [],
    endpoints: [],
  },
  {
    label: 'a burst shorter than half a chunk is no word',
    words: ['a'],
    audio: [noise(0.1, 0.3), silence(0.7)],
    texts: [],
    endpoints: [],
  },
];

// The released model's interface: the same behaviour, but each chunk gives 16
// encoder frames, and sherpa-onnx counts each as 40 ms of trailing silence, so
// silence reaches an endpoint rule in half the rule's time.
const releaseCases = [
  cases[0],
  {
    label: 'words cycle and a repeated word keeps its place',
    words: ['a', 'b', 'a', 'c'],
    audio: [noise(5 * CHUNK, 0.3), silence(LOOK_AHEAD + 0.01)],
    texts: ['a', 'a b', 'a b a', 'a b a c', 'a b a c a'],
    endpoints: [],
  },
  {
    // sherpa-onnx takes an utterance for silence alone while its counted
    // silence is as long as the utterance: three chunks of sound, not two.
    label: 'the next utterance goes on with the next word',
    words: ['một', 'hai', 'ba', 'bốn', 'năm'],
    audio: [noise(3 * CHUNK, 0.1), silence(0.9), noise(3 * CHUNK, 0.1), silence(0.9)],
    texts: ['một', 'một hai', 'một hai ba', 'một hai ba', 'bốn', 'bốn năm', 'bốn năm một', 'bốn năm một'],
    endpoints: [
      { text: 'một hai ba', after: 3 * CHUNK, rule: 0.8 },
      { text: 'bốn năm một', after: 6 * CHUNK + 0.9, rule: 0.8 },
    ],
  },
  {
    label: 'silence alone: no words, an endpoint after 1.2 s',
    words: ['a'],
    audio: [silence(2.0)],
    texts: [''],
    endpoints: [{ text: '', after: 0, rule: 2.4 }],
  },
  {
    label: 'faint noise is silence',
    words: ['a'],
    audio: [noise(1.0, 0.0003)],
    texts: [],
    endpoints: [],
  },
];
const interfaces = ['release', 'release-float-encoder', 'release-batch-1', 'release-crlf-tokens'];

const tmp = mkdtempSync(join(tmpdir(), 'test-model-'));
after(() => rmSync(tmp, { recursive: true, force: true }));

// silenceCount: how many times over sherpa-onnx counts the model's trailing silence.
function checkHeard(c, folder, silenceCount) {
  const heard = listen(makeRecognizer(folder), concat(c.audio));
  assert.deepEqual(
    heard.map((h) => h.text),
    c.texts,
  );
  const endpoints = heard.filter((h) => h.endpoint);
  assert.equal(endpoints.length, c.endpoints.length, `endpoints: ${JSON.stringify(endpoints)}`);
  c.endpoints.forEach((want, i) => {
    assert.equal(endpoints[i].text, want.text);
    // Silence counts once decoded, and a chunk is decoded only when its
    // look-ahead has come: the rule's time plus the look-ahead at least, plus
    // up to one chunk and one batch more.
    const rule = want.rule / silenceCount;
    const delay = endpoints[i].seconds - want.after;
    assert.ok(
      delay >= rule + LOOK_AHEAD && delay <= rule + LOOK_AHEAD + CHUNK + 0.1,
      `endpoint ${delay.toFixed(2)} s after the sound`,
    );
  });
}

cases.forEach((c, n) =>
  test(c.label, () => {
    const folder = join(tmp, String(n));
    execFileSync(tool, [folder, ...c.words]);
    checkHeard(c, folder, 1);
  }),
);

for (const name of interfaces) {
  releaseCases.forEach((c, n) =>
    test(`${name}: ${c.label}`, () => {
      const folder = join(tmp, `${name}-${n}`);
      execFileSync(tool, ['--interface', name, folder, ...c.words]);
      checkHeard(c, folder, 2);
    }),
  );
}
