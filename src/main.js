// The page of the app's window: the login screen and the record screen. Each module holds one job
// (see their heads); this one starts the page: the screen the session calls for, a recording the
// native side is already running, and what reaches the page from outside the window.
import { $, invoke } from './bridge.js';
import './login.js';
import { nativePoll } from './poll.js';
import { isRecording, resumeRecording } from './recording-view.js';
import { setPoll } from './scheduler.js';
import { show } from './screens.js';
import { refreshUnsent } from './unsent-list.js';

setPoll(nativePoll);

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
  $(isRecording() ? 'stopBtn' : 'startBtn').click();
});
