// The login screen: the e-mail and password sent to the native side, which keeps the session.
// A login on its way can be given up; the native side gives up by itself after half a minute.
import { $, invoke } from './bridge.js';
import { resumeRecording } from './recording-view.js';
import { announceAs, keepFocusVisible, show } from './screens.js';
import { setStatus } from './status-line.js';
import { refreshUnsent } from './unsent-list.js';

// Bumped by every login sent and every cancel: an answer that comes for an earlier one (a login
// given up answers later with the cancelled text) changes nothing.
let loginRun = 0;

function setLoggingIn(on) {
  $('loginBtn').disabled = on;
  $('cancelLoginBtn').classList.toggle('hidden', !on);
  if (!on) keepFocusVisible($('loginBtn'));
}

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
  const run = ++loginRun;
  setLoggingIn(true);
  setStatus(status, 'Вход…', false);
  try {
    await invoke('login', { email, password });
    if (run !== loginRun) return;
    show('rec');
    refreshUnsent();
    resumeRecording();
  } catch (err) {
    if (run === loginRun) setStatus(status, String(err), true);
  } finally {
    if (run === loginRun) setLoggingIn(false);
  }
});

// Gives the login up at once; the native side ends its request, whose answer is then not shown.
$('cancelLoginBtn').addEventListener('click', () => {
  loginRun += 1;
  setLoggingIn(false);
  setStatus($('loginStatus'), '', false);
  invoke('cancel_login', {}).catch(() => {});
});
