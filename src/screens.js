// Which screen shows, where keyboard focus goes when what it was on goes away, and how a status
// line speaks to a screen reader.
import { $ } from './bridge.js';
import { scheduleMotion } from './scheduler.js';

export function show(view) {
  forgetPassword(view);
  $('login').classList.toggle('hidden', view !== 'login');
  $('rec').classList.toggle('hidden', view !== 'rec');
  keepFocusVisible();
  scheduleMotion();
}

// Errors interrupt what a screen reader is saying; progress waits its turn.
export function announceAs(el, isError) {
  el.setAttribute('aria-live', isError ? 'assertive' : 'polite');
}

// The typed password lives only as long as the login screen is shown: it is gone once the screen
// is left (a login that worked, a session that was already there) and when it comes back. The
// field is first given as many other characters, so neither its value nor its editor's text
// holds the password when it is emptied. (The engine's own freed copies are not wiped: a page
// has no way to.)
function forgetPassword(view) {
  if (view !== 'login' || $('login').classList.contains('hidden')) {
    const field = $('pass');
    const length = field.value.length;
    if (length > 0) field.value = '\u2022'.repeat(length);
    field.value = '';
  }
}

// A control that a keyboard user just pressed can vanish (the start button turns into the stop
// button, a screen is left) or be disabled while its command runs: focus then moves to the first
// usable control of what replaced it, instead of falling back to the document, where the next Tab
// would start from the top. Focus the user moved away on purpose is left alone.
let lastFocused = null;
document.addEventListener('focusin', (event) => {
  lastFocused = event.target;
});

export function keepFocusVisible(preferred) {
  const active = document.activeElement;
  const was = active && active !== document.body ? active : lastFocused;
  if (!was || !(was.closest('.hidden') || was.disabled)) return;
  const usable = (el) => el && !el.closest('.hidden') && !el.disabled;
  const next = usable(preferred) ? preferred : [...document.querySelectorAll('#login input, button, a[href]')].find(usable);
  if (next) next.focus();
}
