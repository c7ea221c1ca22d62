// The shell injects this bridge before any page script runs. Without it nothing below can work,
// so the script deliberately stops here and the page stays on its markup (the login screen).
const invoke = window.__TALKO__.invoke;
const $ = (id) => document.getElementById(id);

let seconds = 0;
let timerInt = null;

function show(view) {
  $('login').classList.toggle('hidden', view !== 'login');
  $('rec').classList.toggle('hidden', view !== 'rec');
}

function fmt(s) {
  const pad = (n) => String(n).padStart(2, '0');
  return pad(Math.floor(s / 60)) + ':' + pad(s % 60);
}

// Status texts can carry service-controlled content (URLs in error texts): always text, never markup.
function setStatus(el, text, isError) {
  el.className = isError ? 'status err' : 'status';
  el.textContent = text;
}

function setRecordingUI(on) {
  $('startBtn').classList.toggle('hidden', on);
  $('stopBtn').classList.toggle('hidden', !on);
  $('wave').classList.toggle('live', on);
  $('timer').classList.toggle('live', on);
  // One counter at most: a second switch-on must restart it, not add a second ticker.
  clearInterval(timerInt);
  timerInt = null;
  if (on) {
    seconds = 0;
    $('timer').textContent = fmt(seconds);
    timerInt = setInterval(() => {
      seconds += 1;
      $('timer').textContent = fmt(seconds);
    }, 1000);
    setStatus($('status'), 'Идёт запись… звук с микрофона', false);
  }
}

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
  setStatus(status, 'Отправляю в Talko и расшифровываю…', false);
  $('stopBtn').disabled = true;
  try {
    await invoke('stop_record', {});
    status.textContent = '✓ Готово — встреча у вас в аккаунте.';
  } catch (err) {
    setStatus(status, String(err), true);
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
  try {
    show((await invoke('is_logged_in', {})) ? 'rec' : 'login');
  } catch {
    show('login');
  }
}

init();
