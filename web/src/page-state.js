// The one set of page state shared by the display and the controls.
import { HeardWordBuffer, ScriptTracker } from './tracker.js';
import { ScrollFollower } from './follower.js';

export const state = {
  tokens: [],
  // The script on display, one record per paragraph (see display.js), and the
  // index of each one's first word.
  paragraphs: [],
  paragraphStarts: [],
  tracker: new ScriptTracker([]),
  follower: new ScrollFollower(),
  heard: new HeardWordBuffer(24),
  wordSpans: [],
  wordCenters: [],
  lastNowIndex: -1,
  lastFrameTime: performance.now(),
  isListening: false,
  appWindow: null,
  // Why the click-through shortcut is not held, or null while it is.
  shortcutOff: null,
};
