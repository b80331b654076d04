// Page controls, status line, keys, mouse gestures and start-up.
import { placeStatus } from './bar.js';
import { currentWindow, invoke, listen } from './bridge.js';
import { SCRIPT_KEY, forgetCentres, frameLoop, loadScript } from './display.js';
import { elements } from './elements.js';
import { state } from './page-state.js';
import { defaultScript } from './sample-script.js';
import { SHORTCUT } from './shortcut.js';
import { handleHypothesis } from './tracker.js';

const READY = 'Sẵn sàng';
const LISTENING = 'Đang nghe…';
const KEY_STEP_WORDS = 5;
const SELF_CHECK_DELAY_MS = 300;
const NO_DRAG_SELECTOR = 'button, input, textarea, select, label';

function paintStatus(text, isError) {
  elements.status.textContent = text;
  elements.status.classList.toggle('err', isError);
  placeStatus();
}

// What a save failure covered, shown again once the script is kept.
let statusUnderSaveFailure = null;

function setStatus(text, isError = false) {
  statusUnderSaveFailure = null;
  paintStatus(text, isError);
}

function idleStatus() {
  setStatus(state.isListening ? LISTENING : READY);
}

function showMic(listening) {
  elements.micBtn.textContent = listening ? '■ Dừng' : '▶ Bắt đầu';
  elements.micBtn.classList.toggle('live', listening);
}

// The run's "asr:error" can reach the page before the reply of the start that
// made it; a start whose run already failed must not show listening.
let asrErrorsSeen = 0;

// Reads isListening before the call and writes it after the reply, so a second
// press while a call is pending sends the same command again.
async function toggleListening() {
  if (state.isListening) {
    await invoke('stop_listening', {});
    state.isListening = false;
    showMic(false);
    setStatus('Đã dừng');
    return;
  }
  const errorsBefore = asrErrorsSeen;
  try {
    await invoke('start_listening', {});
  } catch (err) {
    setStatus(`Lỗi: ${err}`, true);
    return;
  }
  if (asrErrorsSeen !== errorsBefore) return;
  state.isListening = true;
  state.heard.reset();
  showMic(true);
  setStatus(LISTENING);
}

function resetToStart() {
  state.tracker.reset(0);
  state.follower.reset(0);
  state.heard.reset();
  state.lastNowIndex = -1;
  idleStatus();
}

function showSaveFailure(reason) {
  statusUnderSaveFailure ??= {
    text: elements.status.textContent,
    isError: elements.status.classList.contains('err'),
  };
  paintStatus(`Không lưu được kịch bản: ${reason}`, true);
}

// WebKit keeps local storage as UTF-16.
const storedBytes = (text) => text.length * 2;

// Storage takes the text at once, but the disk may not: the host says whether
// it can keep it (its folder and the room there), or why not.
async function checkKept(text) {
  const reason = await invoke('host:storage.check', { bytes: storedBytes(text) });
  if (reason !== null) showSaveFailure(reason);
  else if (statusUnderSaveFailure) setStatus(statusUnderSaveFailure.text, statusUnderSaveFailure.isError);
}

// The text stays on display and in the editor; only keeping it for the next start failed.
function loadAndSave(text) {
  try {
    loadScript(text);
    return true;
  } catch (err) {
    console.error('saving the script failed', err);
    showSaveFailure(err);
    return false;
  }
}

function showScript(text) {
  if (loadAndSave(text)) checkKept(text);
}

function showClickThrough(enabled) {
  if (!enabled) idleStatus();
  else if (state.shortcutOff === null) setStatus(`Xuyên chuột BẬT — nhấn ${SHORTCUT} để tắt`);
  else setStatus(`Xuyên chuột BẬT — ${SHORTCUT} không dùng được: ${state.shortcutOff}`, true);
}

// The host refuses click-through while nothing could turn it off again.
async function setClickThrough(enabled) {
  const done = invoke('set_click_through', { enabled });
  showClickThrough(enabled);
  if (!enabled) return done;
  try {
    await done;
  } catch (err) {
    elements.clickThrough.checked = false;
    setStatus(`Không bật được xuyên chuột: ${err}`, true);
  }
}

function onHypothesis({ payload }) {
  const result = handleHypothesis(state.heard, state.tracker, payload);
  state.follower.setTarget(result.cursor);
}

function onAsrError({ payload }) {
  asrErrorsSeen += 1;
  setStatus(`Lỗi ASR: ${payload}`, true);
  state.isListening = false;
  showMic(false);
}

function onClickThroughEvent({ payload }) {
  elements.clickThrough.checked = payload;
  showClickThrough(payload);
}

function onShortcutEvent({ payload }) {
  state.shortcutOff = payload;
  showShortcut();
  if (elements.clickThrough.checked) showClickThrough(true);
}

function installControls() {
  elements.micBtn.addEventListener('click', () => toggleListening());
  elements.resetBtn.addEventListener('click', () => resetToStart());
  elements.editor.addEventListener('input', () => showScript(elements.editor.value));
  document.getElementById('toggle-editor').addEventListener('click', () => {
    elements.editorPanel.classList.toggle('hidden');
  });
  elements.fontSize.addEventListener('input', () => {
    elements.script.style.fontSize = `${elements.fontSize.value}px`;
    forgetCentres();
  });
  window.addEventListener('resize', forgetCentres);
  elements.opacity.addEventListener('input', () => {
    const alpha = Math.max(0.15, Number(elements.opacity.value) / 100);
    document.documentElement.style.setProperty('--bg-alpha', String(alpha));
  });
  elements.mirror.addEventListener('change', () => {
    elements.script.classList.toggle('mirrored', elements.mirror.checked);
  });
  elements.onTop.addEventListener('change', () => {
    invoke('set_always_on_top', { enabled: elements.onTop.checked });
  });
  elements.clickThrough.addEventListener('change', () => setClickThrough(elements.clickThrough.checked));
}

// The window has no frame: the bar and the stage outside the words move it.
async function onMouseDown(event) {
  if (event.button !== 0) return;
  if (event.target.closest(NO_DRAG_SELECTOR)) return;
  if (!event.metaKey && event.target.classList.contains('w')) return;
  event.preventDefault();
  try {
    await state.appWindow.startDragging();
  } catch (err) {
    console.error('startDragging failed', err);
    setStatus('Không kéo được cửa sổ (thiếu quyền)', true);
  }
}

function onScriptClick(event) {
  if (event.metaKey || !event.target.classList.contains('w')) return;
  const index = state.wordSpans.indexOf(event.target);
  if (index < 0) return;
  state.tracker.reset(index);
  state.follower.setTarget(index);
  state.heard.reset();
  state.lastNowIndex = -1;
}

function stepBy(words) {
  const target = state.tracker.getCursor() + words;
  state.tracker.reset(target);
  state.follower.setTarget(target);
}

function onKeyDown(event) {
  if (document.activeElement === elements.editor) return;
  switch (event.code) {
    case 'Space':
      event.preventDefault();
      toggleListening();
      break;
    case 'ArrowDown':
      stepBy(KEY_STEP_WORDS);
      break;
    case 'ArrowUp':
      stepBy(-KEY_STEP_WORDS);
      break;
    case 'Home':
      event.preventDefault();
      resetToStart();
      break;
    default:
  }
}

function reportSelfCheck() {
  const result = window.__selfCheck();
  if (result.ok) {
    console.info('measurement self-check ok', result);
    return;
  }
  console.error('measurement self-check failed', result);
  // A script without words is the user's choice, not a fault: the status stays as it is.
  if ('drift' in result) setStatus(`Lỗi đo vị trí chữ (drift ${Math.round(result.drift)}px)`, true);
}

function showShortcut() {
  const hint = document.querySelector('#bar .hint');
  hint.textContent = SHORTCUT;
  hint.classList.toggle('off', state.shortcutOff !== null);
  hint.closest('label').title =
    state.shortcutOff === null
      ? `Cho phép click xuyên qua cửa sổ. Nhấn ${SHORTCUT} để bật/tắt.`
      : `Cho phép click xuyên qua cửa sổ. ${SHORTCUT} không dùng được: ${state.shortcutOff}`;
}

export async function startPage() {
  showShortcut();
  // Runs after each layout that changed the bar's size, before that frame is drawn.
  new ResizeObserver(placeStatus).observe(elements.status.parentElement);
  const text = localStorage.getItem(SCRIPT_KEY) ?? defaultScript;
  elements.editor.value = text;
  loadAndSave(text);
  try {
    await invoke('model_status', {});
    setStatus(READY);
  } catch (err) {
    setStatus(`Chưa có model: ${err}`, true);
  }
  // Shown over the model's status: a missing model is named again at Start, a lost script never.
  await checkKept(text);
  await listen('asr:hypothesis', onHypothesis);
  await listen('asr:vad', ({ payload }) => state.follower.setSpeaking(payload));
  await listen('asr:error', onAsrError);
  installControls();
  await listen('ui:click-through', onClickThroughEvent);
  await listen('ui:shortcut', onShortcutEvent);
  state.appWindow = currentWindow();
  document.addEventListener('mousedown', onMouseDown);
  elements.script.addEventListener('click', onScriptClick);
  window.addEventListener('keydown', onKeyDown);
  requestAnimationFrame(frameLoop);
  setTimeout(reportSelfCheck, SELF_CHECK_DELAY_MS);
}
