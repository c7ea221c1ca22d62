// The shell injects this bridge before any page script runs. Without it nothing below can work,
// so the script deliberately stops here and the page stays on its markup (the login screen).
const invoke = window.__TALKO__.invoke;
const $ = (id) => document.getElementById(id);

const RECORDING_TEXT = 'Идёт запись… звук с микрофона';
const SENDING_TEXT = 'Отправляю в Talko и расшифровываю…';
const DONE_TEXT = '✓ Готово — встреча у вас в аккаунте.';

// One native question per tick, only while something live is on screen. While recording the
// meters need at least ten refreshes a second; 80 ms leaves room for a late tick. The upload
// bar moves slowly and needs far fewer.
const RECORDING_POLL_MS = 80;
const UPLOAD_POLL_MS = 250;

// Source states that mean the meeting is not being heard from that source. Quiet system audio
// is normal (nobody else is talking), so "silent" is a warning for the microphone only.
const MIC_PROBLEMS = new Set(['silent', 'none', 'lost']);
const SYSTEM_PROBLEMS = new Set(['none', 'lost']);

// The meters span this many decibels below full scale; anything quieter shows an empty bar.
const METER_RANGE_DB = 60;

let seconds = 0;
let recording = false;
// Bumped at every switch-on, so a status answer that belongs to an earlier recording is dropped.
let recordingRun = 0;
// The page's own count from the switch-on: used only while the native side cannot say.
let recordingStartedAt = 0;
// True while the record status line shows the sending text; the progress bar shows with it.
let uploadShown = false;
let progressPercent = -1;
const meterScale = new Map();

let pollTimer = null;
let pollInFlight = false;

// The native side's unsent meetings as last read, and the ids a pending "Удалить" applies to.
let unsent = [];
let unsentRead = 0;
let discardIds = null;

function show(view) {
  $('login').classList.toggle('hidden', view !== 'login');
  $('rec').classList.toggle('hidden', view !== 'rec');
  scheduleMotion();
}

function fmt(s) {
  const pad = (n) => String(n).padStart(2, '0');
  return pad(Math.floor(s / 60)) + ':' + pad(s % 60);
}

// Status texts can carry service-controlled content (URLs in error texts): always text, never markup.
function setStatus(el, text, isError) {
  el.className = isError ? 'status err' : 'status';
  el.textContent = text;
  if (el === $('status')) setUploadShown(!isError && text === SENDING_TEXT);
}

// The done text keeps whatever look the line has, as it always did.
function showDone() {
  $('status').textContent = DONE_TEXT;
  setUploadShown(false);
}

function setSeconds(s) {
  if (s === seconds) return;
  seconds = s;
  $('timer').textContent = fmt(s);
}

// Levels are drawn by scaling the bar, never by resizing it: no layout, a small repaint, and only
// when the bar would visibly change.
function setMeter(id, db) {
  const level = Number.isFinite(db) ? Math.min(1, Math.max(0, (db + METER_RANGE_DB) / METER_RANGE_DB)) : 0;
  const scale = Math.round(level * 100) / 100;
  if (meterScale.get(id) === scale) return;
  meterScale.set(id, scale);
  $(id).style.transform = `scaleX(${scale})`;
}

function setProgress(fraction) {
  const percent = Math.floor(Math.min(1, Math.max(0, fraction)) * 100);
  if (percent === progressPercent) return;
  progressPercent = percent;
  $('progressFill').style.transform = `scaleX(${percent / 100})`;
  $('progressPct').textContent = `${percent}\u00a0%`;
}

function setUploadShown(on) {
  // Every upload the page announces starts its bar from zero.
  if (on && !uploadShown) setProgress(0);
  uploadShown = on;
  $('progress').classList.toggle('hidden', !on);
  schedulePoll(0);
}

function setRecordingUI(on) {
  $('startBtn').classList.toggle('hidden', on);
  $('stopBtn').classList.toggle('hidden', !on);
  $('wave').classList.toggle('live', on);
  $('timer').classList.toggle('live', on);
  $('meters').classList.toggle('hidden', !on);
  $('micWarn').classList.add('hidden');
  $('systemWarn').classList.add('hidden');
  recording = on;
  scheduleMotion();
  if (on) {
    recordingRun += 1;
    recordingStartedAt = performance.now();
    seconds = 0;
    $('timer').textContent = fmt(0);
    setMeter('micLevel', null);
    setMeter('systemLevel', null);
    setStatus($('status'), RECORDING_TEXT, false);
  }
  schedulePoll(0);
}

function showRecordingStatus(value) {
  if (!value || typeof value !== 'object') return;
  if (Number.isFinite(value.seconds) && value.seconds >= 0) setSeconds(Math.floor(value.seconds));
  const mic = value.mic || {};
  const system = value.system || {};
  setMeter('micLevel', mic.level);
  setMeter('systemLevel', system.level);
  $('micWarn').classList.toggle('hidden', !MIC_PROBLEMS.has(mic.state));
  $('systemWarn').classList.toggle('hidden', !SYSTEM_PROBLEMS.has(system.state));
}

function showUploadProgress(value) {
  // Before the bytes start moving (and after the last one) there is nothing new to show.
  if (!value || !Number.isFinite(value.sent) || !Number.isFinite(value.total) || value.total <= 0) return;
  setProgress(value.sent / value.total);
}

// Hidden window: nothing to draw, so nothing to ask; a shown window asks at once.
function pollWanted() {
  return (recording || uploadShown) && !document.hidden;
}

function schedulePoll(delay) {
  if (pollTimer !== null || pollInFlight || !pollWanted()) return;
  pollTimer = setTimeout(pollOnce, delay);
}

// Never more than one question outstanding: a slow answer delays the next tick, it does not
// pile calls up behind it. A recording and an upload on screen together take turns at twice the
// pace, so each keeps its own rate.
let pollTurn = 0;

async function pollOnce() {
  pollTimer = null;
  if (!pollWanted()) return;
  pollInFlight = true;
  const began = performance.now();
  const run = recordingRun;
  const both = recording && uploadShown;
  const forRecording = both ? pollTurn++ % 2 === 0 : recording;
  try {
    const value = await invoke(forRecording ? 'recording_status' : 'upload_progress', {});
    if (forRecording && recording && run === recordingRun) showRecordingStatus(value);
    else if (!forRecording && uploadShown) showUploadProgress(value);
  } catch {
    if (forRecording && recording && run === recordingRun) {
      setSeconds(Math.floor((performance.now() - recordingStartedAt) / 1000));
    }
  }
  pollInFlight = false;
  const period = recording && uploadShown ? RECORDING_POLL_MS / 2 : recording ? RECORDING_POLL_MS : UPLOAD_POLL_MS;
  schedulePoll(Math.max(0, period - (performance.now() - began)));
}

// The page's CSS animations (the record dot's pulse, the live wave) keep their keyframes, easing,
// periods and delays, but are shown at a lower frame rate: WebKitGTK's software path spends about
// 3 ms of CPU (web process and window together) on every frame it shows, so the 60 frames a second
// of a running animation cost a sixth of a core. Each animation is paused and moved to where its
// own clock says it should be from one timer, all of them at the same instants, so they share one
// frame. A hidden window shows nothing and steps nothing.
const MOTION_FRAME_MS = { wave: 50, pulse: 100 };
const motionOrigin = new WeakMap();
let motionTimer = null;

function stepMotion() {
  motionTimer = null;
  if (document.hidden) return;
  const running = document.getAnimations().filter((a) => a.animationName in MOTION_FRAME_MS);
  if (running.length === 0) return;
  const period = Math.min(...running.map((a) => MOTION_FRAME_MS[a.animationName]));
  const now = document.timeline.currentTime;
  const frame = now - (now % period);
  for (const a of running) {
    if (!motionOrigin.has(a)) motionOrigin.set(a, now - (a.currentTime || 0));
    if (a.playState !== 'paused') a.pause();
    a.currentTime = Math.max(0, frame - motionOrigin.get(a));
  }
  motionTimer = setTimeout(stepMotion, frame + period - now);
}

// Called whenever an animation may have started (a screen or the recording state changed) or the
// window was shown again.
function scheduleMotion() {
  if (motionTimer !== null) clearTimeout(motionTimer);
  motionTimer = setTimeout(stepMotion, 0);
}

document.addEventListener('visibilitychange', () => {
  schedulePoll(0);
  scheduleMotion();
});

function renderUnsent() {
  const confirming = discardIds !== null;
  $('unsent').classList.toggle('hidden', unsent.length === 0 && !confirming);
  $('unsentText').textContent = confirming ? 'Удалить без отправки?' : `Не отправлено: ${unsent.length}`;
  $('unsentAsk').classList.toggle('hidden', confirming);
  $('unsentConfirm').classList.toggle('hidden', !confirming);
}

// Only the newest read counts: answers that overtake one another cannot show an old list.
async function refreshUnsent() {
  const read = ++unsentRead;
  let list;
  try {
    list = await invoke('unsent_meetings', {});
  } catch {
    return;
  }
  if (read !== unsentRead) return;
  unsent = Array.isArray(list) ? list.filter((m) => m && Number.isFinite(m.id)) : [];
  renderUnsent();
}

function setUnsentBusy(busy) {
  for (const id of ['sendUnsentBtn', 'discardUnsentBtn', 'discardYesBtn', 'discardNoBtn']) $(id).disabled = busy;
}

// Sends every held meeting, oldest first, and stops at the first failure, whose text is shown.
$('sendUnsentBtn').addEventListener('click', async () => {
  const ids = unsent.map((m) => m.id);
  if (ids.length === 0) return;
  setUnsentBusy(true);
  const status = $('status');
  setStatus(status, SENDING_TEXT, false);
  try {
    for (const id of ids) await invoke('send_unsent', { id });
    showDone();
  } catch (err) {
    setStatus(status, String(err), true);
  } finally {
    setUnsentBusy(false);
    await refreshUnsent();
  }
});

// The ids are taken at the first click: a meeting that fails while the question is open is not
// deleted by an answer given before it was there.
$('discardUnsentBtn').addEventListener('click', () => {
  discardIds = unsent.map((m) => m.id);
  renderUnsent();
});

$('discardNoBtn').addEventListener('click', () => {
  discardIds = null;
  renderUnsent();
});

$('discardYesBtn').addEventListener('click', async () => {
  const ids = discardIds || [];
  setUnsentBusy(true);
  try {
    for (const id of ids) await invoke('discard_unsent', { id });
  } catch (err) {
    setStatus($('status'), String(err), true);
  } finally {
    discardIds = null;
    setUnsentBusy(false);
    renderUnsent();
    await refreshUnsent();
  }
});

$('loginBtn').addEventListener('click', async () => {
  const email = $('email').value.trim();
  const password = $('pass').value;
  const status = $('loginStatus');
  if (!email || !password) {
    // The look is left as it is, so after a failed attempt this shows as an error too.
    status.textContent = 'Введите email и пароль';
    return;
  }
  $('loginBtn').disabled = true;
  setStatus(status, 'Вход…', false);
  try {
    await invoke('login', { email, password });
    show('rec');
    refreshUnsent();
  } catch (err) {
    setStatus(status, String(err), true);
  } finally {
    $('loginBtn').disabled = false;
  }
});

$('startBtn').addEventListener('click', () => {
  invoke('start_record', {}).then(
    () => setRecordingUI(true),
    (err) => setStatus($('status'), String(err), true),
  );
});

$('stopBtn').addEventListener('click', async () => {
  // The indicator goes off before the upload: the counter stops at the recorded length.
  setRecordingUI(false);
  const status = $('status');
  setStatus(status, SENDING_TEXT, false);
  $('stopBtn').disabled = true;
  try {
    await invoke('stop_record', {});
    showDone();
  } catch (err) {
    setStatus(status, String(err), true);
    // A meeting whose sending failed is held by the native side; offer it at once.
    refreshUnsent();
  } finally {
    $('stopBtn').disabled = false;
  }
});

$('logout').addEventListener('click', (event) => {
  event.preventDefault();
  invoke('logout', {}).then(() => show('login'));
});

// The web app opens in the desktop's browser, never inside this window.
for (const id of ['myMeetings', 'signup']) {
  $(id).addEventListener('click', (event) => {
    event.preventDefault();
    invoke('open_url', { url: event.currentTarget.href });
  });
}

async function init() {
  let loggedIn = false;
  try {
    loggedIn = Boolean(await invoke('is_logged_in', {}));
  } catch {
    loggedIn = false;
  }
  show(loggedIn ? 'rec' : 'login');
  if (loggedIn) refreshUnsent();
}

init();
