// The record screen's status line and the upload bar that shows under it while a meeting is
// being sent. Any status line (the login screen's too) is set through setStatus.
import { $, invoke } from './bridge.js';
import { percentOf } from './readouts.js';
import { announceAs } from './screens.js';
import { scheduleMotion } from './scheduler.js';

export const SENDING_TEXT = 'Отправляю в Talko и расшифровываю…';
const DONE_TEXT = '✓ Готово — встреча у вас в аккаунте.';
// A send that the user stopped: the meeting stays held, to be sent later.
export const SEND_CANCELLED_TEXT = 'Отправка отменена — встреча осталась неотправленной';

// True while the record status line shows the sending text; the progress bar shows with it.
let uploadShown = false;
let progressPercent = -1;
// True once the user stopped the upload the bar shows; its failure is then told as a cancel.
let uploadCancelled = false;

export function isUploadShown() {
  return uploadShown;
}

export function wasUploadCancelled() {
  return uploadCancelled;
}

// Status texts can carry service-controlled content (URLs in error texts): always text, never markup.
export function setStatus(el, text, isError) {
  el.className = isError ? 'status err' : 'status';
  announceAs(el, isError);
  el.textContent = text;
  if (el === $('status')) setUploadShown(!isError && text === SENDING_TEXT);
}

// The done text keeps whatever look the line has, as it always did.
export function showDone() {
  $('status').textContent = DONE_TEXT;
  setUploadShown(false);
}

function setProgress(fraction) {
  const percent = percentOf(fraction);
  if (percent === progressPercent) return;
  progressPercent = percent;
  $('progressFill').style.transform = `scaleX(${percent / 100})`;
  $('progressPct').textContent = `${percent}\u00a0%`;
  $('progressFill').parentElement.setAttribute('aria-valuenow', String(percent));
}

function setUploadShown(on) {
  // Every upload the page announces starts its bar from zero.
  if (on && !uploadShown) {
    setProgress(0);
    uploadCancelled = false;
    $('cancelUploadBtn').disabled = false;
  }
  uploadShown = on;
  $('progress').classList.toggle('hidden', !on);
  scheduleMotion();
}

export function showUploadProgress(value) {
  // Before the bytes start moving (and after the last one) there is nothing new to show.
  if (!value || !Number.isFinite(value.sent) || !Number.isFinite(value.total) || value.total <= 0) return;
  setProgress(value.sent / value.total);
}

// Stops the upload the bar shows (a stopped meeting's); the native side keeps the meeting unsent.
$('cancelUploadBtn').addEventListener('click', async () => {
  uploadCancelled = true;
  $('cancelUploadBtn').disabled = true;
  try {
    await invoke('cancel_upload', {});
  } catch {
    // Already ended: its own answer tells the rest.
  }
});
