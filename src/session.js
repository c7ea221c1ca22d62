// The session as the native side holds it: when it ends without the user logging out (the
// service refused its token), the record screen is a dead end, so the page goes to the login
// screen, with the e-mail still typed in and the native side's words for why.
import { $, invoke } from './bridge.js';
import { show } from './screens.js';
import { setStatus } from './status-line.js';

// After a command failed: answers true (and shows the login screen) when the session is gone.
export async function showLoginIfSessionEnded() {
  let loggedIn = true;
  try {
    loggedIn = Boolean(await invoke('is_logged_in', {}));
  } catch {
    return false;
  }
  if (loggedIn) return false;
  show('login');
  await showSessionNotice();
  return true;
}

// The native side's words for a session that ended on its own, in the login screen's line (left
// as it is when there are none).
export async function showSessionNotice() {
  let notice = null;
  try {
    notice = await invoke('session_notice', {});
  } catch {
    return;
  }
  if (typeof notice === 'string' && notice) setStatus($('loginStatus'), notice, false);
}
