// The login screen: the e-mail and password sent to the native side, which keeps the session.
import { $, invoke } from './bridge.js';
import { resumeRecording } from './recording-view.js';
import { announceAs, show } from './screens.js';
import { setStatus } from './status-line.js';
import { refreshUnsent } from './unsent-list.js';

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
