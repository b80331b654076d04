// The control bar's layout: the one part of it that depends on what it shows.
import { elements } from './elements.js';

const OWN_ROW = 'status-row';

// The first row holds the button that starts the bar.
function inFirstRow(element) {
  return element.getBoundingClientRect().top < elements.micBtn.getBoundingClientRect().bottom;
}

function controlsInFirstRow(bar) {
  return [...bar.children].filter((c) => c !== elements.status && inFirstRow(c)).length;
}

// The status keeps its place between the buttons and the controls while it fits
// there whole without pushing a control out of the first row; otherwise it
// takes a row of its own at the bottom of the bar, where it wraps, so that
// every text can be read without hovering.
export function placeStatus() {
  const bar = elements.status.parentElement;
  bar.classList.add(OWN_ROW);
  const withoutStatus = controlsInFirstRow(bar);
  bar.classList.remove(OWN_ROW);
  const fits = inFirstRow(elements.status) && controlsInFirstRow(bar) === withoutStatus;
  bar.classList.toggle(OWN_ROW, !fits);
  // The stage and the editor panel begin where the bar ends. Their own tops, not
  // a variable that every word inherits: a long script is not restyled for it.
  const top = `${bar.getBoundingClientRect().height}px`;
  elements.stage.style.top = top;
  elements.editorPanel.style.top = top;
}
