// The click-through shortcut, named the way it is pressed: a Linux keyboard has
// no ⌘ key, and there the shortcut is Super+Shift+P.
const onMac = navigator.platform.startsWith('Mac');

export const SHORTCUT = onMac ? '⌘⇧P' : 'Super+Shift+P';
