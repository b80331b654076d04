// The page's elements, looked up once when the page code runs.

const byId = (id) => document.getElementById(id);

export const elements = {
  script: byId('script'),
  editor: byId('editor'),
  editorPanel: byId('editor-panel'),
  stage: byId('stage'),
  status: byId('status'),
  micBtn: byId('mic'),
  resetBtn: byId('reset'),
  fontSize: byId('font-size'),
  onTop: byId('on-top'),
  mirror: byId('mirror'),
  clickThrough: byId('click-through'),
  opacity: byId('opacity'),
};
