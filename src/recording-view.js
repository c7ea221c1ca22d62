// The record screen while a meeting is recorded: its buttons (start, pause, stop), the timer, the
// two meters, the warnings and the question whether the meeting is over. The recording lives on
// the native side; this shows what it says (asked by poll.js) and sends it the user's presses.
import { $, invoke } from './bridge.js';
import { fmt, loudnessWord, meterScale } from './readouts.js';
import { keepFocusVisible } from './screens.js';
import { scheduleMotion } from './scheduler.js';
import { SEND_CANCELLED_TEXT, SENDING_TEXT, setStatus, showDone, wasUploadCancelled } from './status-line.js';
import { refreshUnsent } from './unsent-list.js';

const RECORDING_TEXT = 'Идёт запись… звук с микрофона';
const PAUSED_TEXT = 'Запись на паузе';

let seconds = 0;
let recording = false;
// While paused the native clock holds, so the timer does; the wave rests.
let paused = false;
// Bumped at every switch-on, so a status answer that belongs to an earlier recording is dropped.
let recordingRun = 0;
// The page's own count from the switch-on: used only while the native side cannot say.
let recordingStartedAt = 0;
const meterScales = new Map();
const METER_OF_LEVEL = { micLevel: 'micMeter', systemLevel: 'systemMeter' };

export function isRecording() {
  return recording;
}

// Which recording this is, since the page loaded: an answer asked for in one run is shown only
// while that run lasts.
export function currentRun() {
  return recordingRun;
}

function setSeconds(s) {
  if (s === seconds) return;
  seconds = s;
  $('timer').textContent = fmt(s);
}

// The timer from the page's own count, for when the native side does not answer.
export function showOwnCount() {
  setSeconds(Math.floor((performance.now() - recordingStartedAt) / 1000));
}

// A screen reader hears a meter's source and a word for how loud it is besides its bar.
function describeMeter(levelId, scale) {
  const meter = $(METER_OF_LEVEL[levelId]);
  const source = $(meter.getAttribute('aria-labelledby')).textContent;
  meter.setAttribute('aria-valuenow', String(Math.round(scale * 100)));
  meter.setAttribute('aria-valuetext', `${source}: ${loudnessWord(scale)}`);
}

// Levels are drawn by scaling the bar, never by resizing it: no layout, a small repaint, and only
// when the bar would visibly change.
function setMeter(id, db) {
  const scale = meterScale(db);
  if (meterScales.get(id) === scale) return;
  meterScales.set(id, scale);
  $(id).style.transform = `scaleX(${scale})`;
  describeMeter(id, scale);
}

// `fromSeconds`: how long the recording has already run when the page takes it up (a page loaded
// while a meeting is being recorded); 0 for one that starts now.
function setRecordingUI(on, fromSeconds = 0) {
  $('startBtn').classList.toggle('hidden', on);
  $('stopBtn').classList.toggle('hidden', !on);
  $('pauseBtn').classList.toggle('hidden', !on);
  paused = false;
  $('pauseBtn').textContent = 'Пауза';
  $('wave').classList.toggle('live', on);
  $('timer').classList.toggle('live', on);
  $('meters').classList.toggle('hidden', !on);
  $('quietAsk').classList.add('hidden');
  $('micWarn').classList.add('hidden');
  $('systemWarn').classList.add('hidden');
  $('echoHint').classList.add('hidden');
  recording = on;
  keepFocusVisible($(on ? 'stopBtn' : 'startBtn'));
  if (on) {
    recordingRun += 1;
    recordingStartedAt = performance.now() - fromSeconds * 1000;
    seconds = Math.floor(fromSeconds);
    $('timer').textContent = fmt(seconds);
    setMeter('micLevel', null);
    setMeter('systemLevel', null);
    setStatus($('status'), RECORDING_TEXT, false);
  }
  scheduleMotion();
}

export function showRecordingStatus(value) {
  if (!value || typeof value !== 'object') return;
  if (Number.isFinite(value.seconds) && value.seconds >= 0) setSeconds(Math.floor(value.seconds));
  const mic = value.mic || {};
  const system = value.system || {};
  setMeter('micLevel', mic.level);
  setMeter('systemLevel', system.level);
  showQuietQuestion(value.quiet_prompt === true, value.quiet_question);
  const micProblem = showSourceWarning('micWarn', mic);
  const systemProblem = showSourceWarning('systemWarn', system);
  // The microphone hears the speakers and their sound is being taken out of it: worth a word,
  // since headphones would spare it. Only advice, so it gives way to a warning, which asks the
  // user to act (and the window keeps room for no more than the two warnings), and to the
  // question whether the meeting is over.
  $('echoHint').classList.toggle(
    'hidden',
    value.echo !== 'cancelled' || micProblem || systemProblem || value.quiet_prompt === true,
  );
}

// Whether a source is a problem, and its words, are the native side's: the page keeps no list of
// states of its own. A problem without words shows no empty line. Answers whether it shows.
function showSourceWarning(id, source) {
  const shown = source.problem === true && typeof source.warning === 'string' && source.warning !== '';
  if (shown && $(id).textContent !== source.warning) $(id).textContent = source.warning;
  $(id).classList.toggle('hidden', !shown);
  return shown;
}

// Asked while the native side finds the meeting long quiet; a sound, or "Продолжить запись",
// takes the question away and the meters come back.
function showQuietQuestion(on, question) {
  if (on && typeof question === 'string' && question) $('quietText').textContent = question;
  if ($('quietAsk').classList.contains('hidden') !== on) return;
  $('quietAsk').classList.toggle('hidden', !on);
  $('meters').classList.toggle('hidden', on);
  if (!on) keepFocusVisible($('stopBtn'));
}

$('startBtn').addEventListener('click', () => {
  invoke('start_record', {}).then(
    () => setRecordingUI(true),
    (err) => setStatus($('status'), String(err), true),
  );
});

function setPausedUI(on) {
  paused = on;
  $('pauseBtn').textContent = on ? 'Продолжить' : 'Пауза';
  $('wave').classList.toggle('live', !on);
  setStatus($('status'), on ? PAUSED_TEXT : RECORDING_TEXT, false);
  scheduleMotion();
}

$('pauseBtn').addEventListener('click', async () => {
  const run = recordingRun;
  const want = !paused;
  $('pauseBtn').disabled = true;
  try {
    await invoke(want ? 'pause_record' : 'resume_record', {});
    // A stop meanwhile ended that recording; its buttons are gone.
    if (recording && run === recordingRun) setPausedUI(want);
  } catch (err) {
    setStatus($('status'), String(err), true);
  } finally {
    $('pauseBtn').disabled = false;
  }
});

// Resolves to null once the meeting is sent, or to the text the page shows for its failure.
//
// The app's own stop (a meeting left quiet, or at its longest) passes `until`, the wall clock's
// milliseconds by which the page must have started it: past that the app has stopped and sent
// the meeting itself (the page was hung), so a page that only gets to it now stops nothing. It
// shows the sending, answers { late: true }, and shows the outcome when the app tells it
// (window.talkoStopEnded).
async function stopAndSend(until) {
  if (typeof until === 'number' && Date.now() > until) {
    if (recording) {
      setRecordingUI(false);
      setStatus($('status'), SENDING_TEXT, false);
    }
    return { late: true };
  }
  // The indicator goes off before the upload: the counter stops at the recorded length.
  setRecordingUI(false);
  const status = $('status');
  setStatus(status, SENDING_TEXT, false);
  $('stopBtn').disabled = true;
  try {
    await invoke('stop_record', {});
    showDone();
    return null;
  } catch (err) {
    showStopFailed(String(err));
    return String(err);
  } finally {
    $('stopBtn').disabled = false;
  }
}

function showStopFailed(text) {
  if (wasUploadCancelled()) setStatus($('status'), SEND_CANCELLED_TEXT, false);
  else setStatus($('status'), text, true);
  // A meeting whose sending failed is held by the native side; offer it at once.
  refreshUnsent();
}

$('stopBtn').addEventListener('click', () => stopAndSend());
// The app stops a meeting on its own (left quiet, or at its longest) the same way, and tells
// the outcome outside the window.
window.talkoStopAndSend = stopAndSend;
// How the app's own stop went when it had to do without the page: null when sent, else the
// failure's text. A recording started since then keeps its line; the held meetings are read.
window.talkoStopEnded = (error) => {
  if (recording) {
    refreshUnsent();
    return;
  }
  if (error === null) showDone();
  else showStopFailed(String(error));
};

$('quietStopBtn').addEventListener('click', () => $('stopBtn').click());
$('quietKeepBtn').addEventListener('click', async () => {
  const run = recordingRun;
  try {
    await invoke('keep_recording', {});
    if (recording && run === recordingRun) showQuietQuestion(false);
  } catch (err) {
    setStatus($('status'), String(err), true);
  }
});

// The recording lives on the native side, not in the page: a page loaded while a meeting is
// being recorded (the window's page loaded again after its process ended, or a login after a
// logout mid-meeting) shows it running, with its stop button and its own elapsed time.
export async function resumeRecording() {
  if (recording) return;
  let value = null;
  try {
    value = await invoke('recording_status', {});
  } catch {
    return;
  }
  if (recording || !value || !Number.isFinite(value.seconds) || value.seconds < 0) return;
  setRecordingUI(true, value.seconds);
  showRecordingStatus(value);
}
