// The error page's only work: say whether a meeting is being recorded and how long it runs, let
// it be stopped and sent, or go back to the app's page.
const invoke = window.__TALKO__.invoke;
const $ = (id) => document.getElementById(id);

const pad = (n) => String(n).padStart(2, '0');
const fmt = (s) => pad(Math.floor(s / 60)) + ':' + pad(s % 60);

let sending = false;

function setStatus(text, isError) {
  $('status').className = isError ? 'status err' : 'status';
  $('status').textContent = text;
}

// Once a second, the recording as the native side has it; the status line is the sender's while
// a stop is under way or its outcome shows.
async function showRecording() {
  let value = null;
  try {
    value = await invoke('recording_status', {});
  } catch {
    value = null;
  }
  const on = Boolean(value) && Number.isFinite(value.seconds);
  $('stopBtn').classList.toggle('hidden', !on);
  $('timer').classList.toggle('hidden', !on);
  if (on) $('timer').textContent = fmt(Math.floor(value.seconds));
  if (on && !sending) setStatus('Запись встречи продолжается.', false);
}

$('stopBtn').addEventListener('click', async () => {
  sending = true;
  $('stopBtn').disabled = true;
  setStatus('Отправляю в Talko и расшифровываю…', false);
  try {
    await invoke('stop_record', {});
    setStatus('✓ Готово — встреча у вас в аккаунте.', false);
  } catch (err) {
    setStatus(String(err), true);
  } finally {
    $('stopBtn').disabled = false;
    await showRecording();
  }
});

$('retryBtn').addEventListener('click', () => {
  location.href = '/';
});

showRecording();
setInterval(showRecording, 1000);
