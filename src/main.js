// The shell injects this bridge before any page script runs. Without it nothing below can work,
// so the script deliberately stops here and the page stays on its markup (the login screen).
const invoke = window.__TALKO__.invoke;
const $ = (id) => document.getElementById(id);

const RECORDING_TEXT = 'Идёт запись… звук с микрофона';
const PAUSED_TEXT = 'Запись на паузе';
const SENDING_TEXT = 'Отправляю в Talko и расшифровываю…';
const DONE_TEXT = '✓ Готово — встреча у вас в аккаунте.';

// Source states that mean the meeting is not being heard from that source. Quiet system audio
// is normal (nobody else is talking), so "silent" is a warning for the microphone only.
const MIC_PROBLEMS = new Set(['silent', 'none', 'lost']);
const SYSTEM_PROBLEMS = new Set(['none', 'lost']);

// The meters span this many decibels below full scale; anything quieter shows an empty bar.
const METER_RANGE_DB = 60;

let seconds = 0;
let recording = false;
// While paused the native clock holds, so the timer does; the wave rests.
let paused = false;
// Bumped at every switch-on, so a status answer that belongs to an earlier recording is dropped.
let recordingRun = 0;
// The page's own count from the switch-on: used only while the native side cannot say.
let recordingStartedAt = 0;
// True while the record status line shows the sending text; the progress bar shows with it.
let uploadShown = false;
let progressPercent = -1;
const meterScale = new Map();

// The native side's unsent meetings as last read, and the ids a pending "Удалить" applies to.
let unsent = [];
let unsentRead = 0;
let discardIds = null;
// True while the line asks whether to log out although meetings are still unsent.
let askingLogout = false;
const LOGOUT_QUESTION = 'У вас есть неотправленные встречи. Всё равно выйти?';
// A send of the held meetings that the user stopped: they stay held, to be sent later.
const SEND_CANCELLED_TEXT = 'Отправка отменена — встреча осталась неотправленной';
// The held meeting being sent from the line (null when none), and whether the user stopped it.
let sendingUnsentId = null;
let sendCancelled = false;
// True once the user stopped the upload the bar shows; its failure is then told as a cancel.
let uploadCancelled = false;

function show(view) {
  forgetPassword(view);
  $('login').classList.toggle('hidden', view !== 'login');
  $('rec').classList.toggle('hidden', view !== 'rec');
  keepFocusVisible();
  scheduleMotion();
}

// What a screen reader hears of a meter besides its bar: its source and a word for how loud it is.
const LOUDNESS = [
  [0.8, 'громко'],
  [0.4, 'нормально'],
  [0.01, 'тихо'],
  [-Infinity, 'тишина'],
];
const METER_OF_LEVEL = { micLevel: 'micMeter', systemLevel: 'systemMeter' };

function describeMeter(levelId, scale) {
  const meter = $(METER_OF_LEVEL[levelId]);
  const source = $(meter.getAttribute('aria-labelledby')).textContent;
  const word = LOUDNESS.find(([from]) => scale >= from)[1];
  meter.setAttribute('aria-valuenow', String(Math.round(scale * 100)));
  meter.setAttribute('aria-valuetext', `${source}: ${word}`);
}

// Errors interrupt what a screen reader is saying; progress waits its turn.
function announceAs(el, isError) {
  el.setAttribute('aria-live', isError ? 'assertive' : 'polite');
}

// The typed password lives only as long as the login screen is shown: it is gone once the screen
// is left (a login that worked, a session that was already there) and when it comes back.
function forgetPassword(view) {
  if (view !== 'login' || $('login').classList.contains('hidden')) $('pass').value = '';
}

// A control that a keyboard user just pressed can vanish (the start button turns into the stop
// button, a screen is left) or be disabled while its command runs: focus then moves to the first
// usable control of what replaced it, instead of falling back to the document, where the next Tab
// would start from the top. Focus the user moved away on purpose is left alone.
let lastFocused = null;
document.addEventListener('focusin', (event) => {
  lastFocused = event.target;
});

function keepFocusVisible(preferred) {
  const active = document.activeElement;
  const was = active && active !== document.body ? active : lastFocused;
  if (!was || !(was.closest('.hidden') || was.disabled)) return;
  const usable = (el) => el && !el.closest('.hidden') && !el.disabled;
  const next = usable(preferred) ? preferred : [...document.querySelectorAll('#login input, button, a[href]')].find(usable);
  if (next) next.focus();
}

function fmt(s) {
  const pad = (n) => String(n).padStart(2, '0');
  return pad(Math.floor(s / 60)) + ':' + pad(s % 60);
}

// Status texts can carry service-controlled content (URLs in error texts): always text, never markup.
function setStatus(el, text, isError) {
  el.className = isError ? 'status err' : 'status';
  announceAs(el, isError);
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
  describeMeter(id, scale);
}

function setProgress(fraction) {
  const percent = Math.floor(Math.min(1, Math.max(0, fraction)) * 100);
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

function showRecordingStatus(value) {
  if (!value || typeof value !== 'object') return;
  if (Number.isFinite(value.seconds) && value.seconds >= 0) setSeconds(Math.floor(value.seconds));
  const mic = value.mic || {};
  const system = value.system || {};
  setMeter('micLevel', mic.level);
  setMeter('systemLevel', system.level);
  showQuietQuestion(value.quiet_prompt === true, value.quiet_question);
  const micProblem = MIC_PROBLEMS.has(mic.state);
  const systemProblem = SYSTEM_PROBLEMS.has(system.state);
  $('micWarn').classList.toggle('hidden', !micProblem);
  $('systemWarn').classList.toggle('hidden', !systemProblem);
  // The microphone hears the speakers and their sound is being taken out of it: worth a word,
  // since headphones would spare it. Only advice, so it gives way to a warning, which asks the
  // user to act (and the window keeps room for no more than the two warnings), and to the
  // question whether the meeting is over.
  $('echoHint').classList.toggle(
    'hidden',
    value.echo !== 'cancelled' || micProblem || systemProblem || value.quiet_prompt === true,
  );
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

function showUploadProgress(value) {
  // Before the bytes start moving (and after the last one) there is nothing new to show.
  if (!value || !Number.isFinite(value.sent) || !Number.isFinite(value.total) || value.total <= 0) return;
  setProgress(value.sent / value.total);
}

// The page's motion: the record dot's pulse and the live wave. WebKitGTK's software path spends
// about 3 ms of CPU (web process and window together) on every frame it shows, and keeps a
// 60 Hz display refresh going for as long as any CSS animation exists, even a paused one. So
// there are no CSS animations: one timer sets each element's style to the value its keyframes
// (0 % and 100 % at `from`, 50 % at `to`, ease-in-out between them) give at that instant, at
// 20 frames a second for the wave and 10 for the dot alone. A motion's clock starts when it comes
// on screen, as an animation's would, and each wave bar runs ahead of it by its own offset.
// Reduced motion leaves every element at rest.
const MOTIONS = [
  {
    frameMs: 50,
    periodMs: 1000,
    aheadMs: [200, 500, 100, 700, 350, 600, 150],
    elements: () => $('wave').children,
    on: () => $('wave').classList.contains('live'),
    draw: (el, k) => {
      el.style.transform = `scaleY(${0.34 + (1 - 0.34) * k})`;
    },
  },
  {
    frameMs: 100,
    periodMs: 1600,
    aheadMs: [0],
    elements: () => document.querySelectorAll('.rec-dot'),
    on: () => !$('rec').classList.contains('hidden') && !$('startBtn').classList.contains('hidden'),
    draw: (el, k) => {
      el.style.opacity = String(1 - 0.5 * k);
      el.style.transform = `scale(${1 - 0.18 * k})`;
    },
  },
];
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

// CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1): the curve's x is solved for t by bisection
// (x grows with t), then its y is the eased progress.
function easeInOut(x) {
  const bezier = (t, p1, p2) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i += 1) {
    const mid = (lo + hi) / 2;
    if (bezier(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bezier((lo + hi) / 2, 0, 1);
}

// How far from rest (0) to the far keyframe (1) a motion is, `elapsed` ms into its clock.
function motionAt(elapsed, periodMs) {
  const phase = (((elapsed % periodMs) + periodMs) % periodMs) / periodMs;
  return phase < 0.5 ? easeInOut(phase * 2) : 1 - easeInOut(phase * 2 - 1);
}

const motionStart = new Map();

// Whether the window can be seen and is looked at, as the shell tells the page ('talko-attention'
// events): 'focused', 'background' (seen, another window has the focus) or 'hidden' (minimized,
// covered, on another workspace). Each frame WebKitGTK shows costs the same whatever changed, so
// a window nobody looks at draws less: in the background the motion holds still and the clock
// and meters are read twice a second; hidden, nothing is drawn or asked, and everything is
// brought up to date the moment the window shows again.
const ATTENTION_LEVELS = ['focused', 'background', 'hidden'];
let attention = 'focused';
const BACKGROUND_POLL_MS = 500;

function unseen() {
  return document.hidden || attention === 'hidden';
}

function motionsOn() {
  return reducedMotion.matches || attention !== 'focused' ? [] : MOTIONS.filter((m) => m.on());
}

// Draws every motion as it is at `now`; a motion that went off screen is left at rest. A hidden
// window draws nothing, and its motions keep their clocks.
function drawMotion(now) {
  if (unseen()) return [];
  const on = motionsOn();
  for (const m of MOTIONS) {
    if (on.includes(m)) {
      if (!motionStart.has(m)) motionStart.set(m, now);
      const elapsed = now - motionStart.get(m);
      [...m.elements()].forEach((el, i) => m.draw(el, motionAt(elapsed + m.aheadMs[i % m.aheadMs.length], m.periodMs)));
    } else if (motionStart.has(m)) {
      motionStart.delete(m);
      for (const el of m.elements()) {
        el.style.transform = '';
        el.style.opacity = '';
      }
    }
  }
  return on;
}

// One timer for everything the page redraws on its own: the motion and what the native side is
// asked for (the recording's clock, meters and warnings, the upload's progress). The question
// goes out on a frame and its answer is shown with that frame, so a status read never costs a
// frame of its own. Only while something live is on screen; a hidden window draws and asks
// nothing, and shown again it catches up at once.
//
// Never more than one question outstanding: a slow answer delays the next, it does not pile calls
// up behind it. A recording and an upload on screen together take turns at twice the pace, so
// each keeps its own rate.
//
// While recording the meters need ten refreshes a second; asked every other wave frame, a late
// timer does not lower that rate, since frames stay on their grid.
const RECORDING_POLL_MS = 100;
const UPLOAD_POLL_MS = 250;
// How long a frame waits for its question's answer before it is drawn without it; a later answer
// is shown when it comes.
const ANSWER_WAIT_MS = 20;

let frameTimer = null;
let pollInFlight = false;
let lastPollAt = -Infinity;
let pollTurn = 0;

function pollWanted() {
  return (recording || uploadShown) && !unseen();
}

function pollPeriod() {
  const background = attention === 'background';
  const recordingMs = background ? BACKGROUND_POLL_MS : RECORDING_POLL_MS;
  const uploadMs = background ? BACKGROUND_POLL_MS : UPLOAD_POLL_MS;
  return recording && uploadShown ? recordingMs / 2 : recording ? recordingMs : uploadMs;
}

// Asks the native side once; resolves to a function that shows the answer (or nothing, if the
// answer belongs to an earlier recording or upload).
async function ask() {
  const run = recordingRun;
  const both = recording && uploadShown;
  const forRecording = both ? pollTurn++ % 2 === 0 : recording;
  try {
    const value = await invoke(forRecording ? 'recording_status' : 'upload_progress', {});
    return () => {
      if (forRecording && recording && run === recordingRun) showRecordingStatus(value);
      else if (!forRecording && uploadShown) showUploadProgress(value);
    };
  } catch {
    return () => {
      if (forRecording && recording && run === recordingRun) {
        setSeconds(Math.floor((performance.now() - recordingStartedAt) / 1000));
      }
    };
  }
}

function frameMs() {
  const on = motionsOn();
  return on.length > 0 ? Math.min(...on.map((m) => m.frameMs)) : pollPeriod();
}

async function frame() {
  frameTimer = null;
  if (unseen()) return;
  const now = performance.now();
  const period = frameMs();
  if (pollWanted() && !pollInFlight && now - lastPollAt >= pollPeriod() - period / 2) {
    lastPollAt = now;
    pollInFlight = true;
    const answer = ask();
    let shown = false;
    const showAnswer = (apply) => {
      pollInFlight = false;
      if (shown) return;
      shown = true;
      apply();
    };
    const inTime = await Promise.race([answer, new Promise((r) => setTimeout(r, ANSWER_WAIT_MS, null))]);
    if (inTime) showAnswer(inTime);
    else {
      answer.then((apply) => {
        showAnswer(apply);
        // The frames went on without it; an overdue question goes out at once.
        if (performance.now() - lastPollAt >= pollPeriod()) scheduleFrame(0);
      });
    }
  }
  if (frameTimer !== null) return;
  const moving = drawMotion(now).length > 0;
  if (!moving && !pollWanted()) return;
  const next = now - (now % period) + period;
  frameTimer = setTimeout(frame, next - performance.now());
}

function scheduleFrame(delay) {
  if (frameTimer !== null) clearTimeout(frameTimer);
  frameTimer = setTimeout(frame, delay);
}

// Called whenever the screen, the recording or the upload changed, or the window was shown again:
// the motion is drawn as it now is at once, and the next frame (with any question due) follows.
function scheduleMotion() {
  drawMotion(performance.now());
  scheduleFrame(0);
}

document.addEventListener('visibilitychange', scheduleMotion);
document.addEventListener('talko-attention', (event) => {
  if (!ATTENTION_LEVELS.includes(event.detail) || event.detail === attention) return;
  attention = event.detail;
  scheduleMotion();
});
reducedMotion.addEventListener('change', scheduleMotion);

function renderUnsent() {
  const confirming = discardIds !== null || askingLogout;
  $('unsent').classList.toggle('hidden', unsent.length === 0 && !confirming);
  let text = `Не отправлено: ${unsent.length}`;
  if (askingLogout) text = LOGOUT_QUESTION;
  else if (discardIds !== null) text = 'Удалить без отправки?';
  $('unsentText').textContent = text;
  const sending = sendingUnsentId !== null;
  $('unsentAsk').classList.toggle('hidden', confirming || sending);
  $('unsentSending').classList.toggle('hidden', confirming || !sending);
  // A send from the line has its own "Отменить" there; one button for one upload.
  $('cancelUploadBtn').classList.toggle('hidden', sending);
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
  sendCancelled = false;
  $('cancelSendBtn').disabled = false;
  const status = $('status');
  setStatus(status, SENDING_TEXT, false);
  try {
    // A stop that comes as the last send succeeds leaves nothing unsent: that is done, not stopped.
    let sent = 0;
    for (const id of ids) {
      if (sendCancelled) break;
      sendingUnsentId = id;
      renderUnsent();
      keepFocusVisible($('cancelSendBtn'));
      await invoke('send_unsent', { id });
      sent += 1;
    }
    if (sent < ids.length) setStatus(status, SEND_CANCELLED_TEXT, false);
    else showDone();
  } catch (err) {
    // A send the user stopped fails with the transport's own words; say what happened instead.
    if (sendCancelled) setStatus(status, SEND_CANCELLED_TEXT, false);
    else setStatus(status, String(err), true);
  } finally {
    sendingUnsentId = null;
    setUnsentBusy(false);
    renderUnsent();
    keepFocusVisible($('sendUnsentBtn'));
    await refreshUnsent();
  }
});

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

// Stops the send under way; the meeting stays held, and the ones after it are not sent.
$('cancelSendBtn').addEventListener('click', async () => {
  if (sendingUnsentId === null) return;
  sendCancelled = true;
  $('cancelSendBtn').disabled = true;
  try {
    await invoke('cancel_send', { id: sendingUnsentId });
  } catch {
    // Already ended: its own answer tells the rest.
  }
});

// The ids are taken at the first click: a meeting that fails while the question is open is not
// deleted by an answer given before it was there.
$('discardUnsentBtn').addEventListener('click', () => {
  discardIds = unsent.map((m) => m.id);
  renderUnsent();
  keepFocusVisible($('discardNoBtn'));
});

$('discardNoBtn').addEventListener('click', () => {
  discardIds = null;
  askingLogout = false;
  renderUnsent();
  keepFocusVisible($('discardUnsentBtn'));
});

// Escape while the delete question is open answers it with "Нет".
$('unsent').addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && discardIds !== null) {
    event.preventDefault();
    $('discardNoBtn').click();
  }
});

$('discardYesBtn').addEventListener('click', async () => {
  if (askingLogout) {
    askingLogout = false;
    renderUnsent();
    logOut();
    return;
  }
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
    keepFocusVisible();
  }
});

// Enter in either login field logs in, as in any login form.
for (const id of ['email', 'pass']) {
  $(id).addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    $('loginBtn').click();
  });
}

$('loginBtn').addEventListener('click', async () => {
  const email = $('email').value.trim();
  const password = $('pass').value;
  const status = $('loginStatus');
  if (!email || !password) {
    // The look is left as it is, so after a failed attempt this shows as an error too.
    announceAs(status, true);
    status.textContent = 'Введите email и пароль';
    return;
  }
  $('loginBtn').disabled = true;
  setStatus(status, 'Вход…', false);
  try {
    await invoke('login', { email, password });
    show('rec');
    refreshUnsent();
    resumeRecording();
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
async function stopAndSend() {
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
    if (uploadCancelled) setStatus(status, SEND_CANCELLED_TEXT, false);
    else setStatus(status, String(err), true);
    // A meeting whose sending failed is held by the native side; offer it at once.
    refreshUnsent();
    return String(err);
  } finally {
    $('stopBtn').disabled = false;
  }
}

$('stopBtn').addEventListener('click', stopAndSend);
// The app stops a meeting on its own (left quiet, or at its longest) the same way, and tells
// the outcome outside the window.
window.talkoStopAndSend = stopAndSend;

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

function logOut() {
  invoke('logout', {}).then(() => show('login'));
}

// Unsent meetings stay with this account, out of sight until it logs in again, so the user is
// asked first; the list is read anew for the question.
$('logout').addEventListener('click', async (event) => {
  event.preventDefault();
  await refreshUnsent();
  if (unsent.length === 0) {
    logOut();
    return;
  }
  discardIds = null;
  askingLogout = true;
  renderUnsent();
});

// The web app opens in the desktop's browser, never inside this window.
for (const id of ['myMeetings', 'signup']) {
  $(id).addEventListener('click', (event) => {
    event.preventDefault();
    invoke('open_url', { url: event.currentTarget.href });
  });
}

// The recording lives on the native side, not in the page: a page loaded while a meeting is
// being recorded (the window's page loaded again after its process ended, or a login after a
// logout mid-meeting) shows it running, with its stop button and its own elapsed time.
async function resumeRecording() {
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

async function init() {
  let loggedIn = false;
  try {
    loggedIn = Boolean(await invoke('is_logged_in', {}));
  } catch {
    loggedIn = false;
  }
  show(loggedIn ? 'rec' : 'login');
  if (loggedIn) {
    refreshUnsent();
    resumeRecording();
  }
}

const started = init();

// A keyboard shortcut or the desktop's action, outside the window, does what the visible button
// does, once the page knows which screen it shows; on the login screen there is nothing to do.
window.addEventListener('talko-toggle-recording', async () => {
  await started;
  if ($('rec').classList.contains('hidden')) return;
  $(recording ? 'stopBtn' : 'startBtn').click();
});
