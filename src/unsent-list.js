// The line at the top of the record screen that holds the meetings the native side keeps unsent:
// how many there are, sending them, deleting them, and the two questions it asks (delete without
// sending? log out although meetings are unsent?).
import { $, invoke } from './bridge.js';
import { keepFocusVisible, show } from './screens.js';
import { showLoginIfSessionEnded } from './session.js';
import { SEND_CANCELLED_TEXT, SENDING_TEXT, setStatus, showDone } from './status-line.js';

// They are not lost: each stays with its account and is offered again at its next login.
const LOGOUT_QUESTION = 'Неотправленные встречи сохранятся до следующего входа. Выйти?';

// The native side's unsent meetings as last read, and the ids a pending "Удалить" applies to.
let unsent = [];
let unsentRead = 0;
let discardIds = null;
// True while the line asks whether to log out although meetings are still unsent.
let askingLogout = false;
// The held meeting being sent from the line (null when none), and whether the user stopped it.
let sendingUnsentId = null;
let sendCancelled = false;

// What the line says besides the count, in the native side's words: of the meeting being sent
// ("отправляется N %"), else of the oldest ("ждёт сети" while it waits to go by itself, or why
// its last send failed).
function unsentDetail() {
  const shown = unsent.find((m) => m.state === 'sending') || unsent[0];
  return shown && typeof shown.line === 'string' ? shown.line : '';
}

// While a meeting waits for the network or is being sent, the native side moves it on by
// itself: the line is read again every second until none does.
let followTimer = null;
function followUnsent() {
  const moving = unsent.some((m) => m.state === 'waiting' || m.state === 'sending');
  if (!moving || followTimer !== null) return;
  followTimer = setTimeout(() => {
    followTimer = null;
    refreshUnsent();
  }, 1000);
}

function renderUnsent() {
  const confirming = discardIds !== null || askingLogout;
  $('unsent').classList.toggle('hidden', unsent.length === 0 && !confirming);
  const detail = unsentDetail();
  let text = detail ? `Не отправлено: ${unsent.length} — ${detail}` : `Не отправлено: ${unsent.length}`;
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
export async function refreshUnsent() {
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
  followUnsent();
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
  let failed = false;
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
    failed = !sendCancelled;
    if (sendCancelled) setStatus(status, SEND_CANCELLED_TEXT, false);
    else setStatus(status, String(err), true);
  } finally {
    sendingUnsentId = null;
    setUnsentBusy(false);
    renderUnsent();
    keepFocusVisible($('sendUnsentBtn'));
    await refreshUnsent();
  }
  // The service may have refused the session meanwhile: then the login screen, not a dead end.
  if (failed) await showLoginIfSessionEnded();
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

// The login screen comes back clean: nothing of the last login's line ("Вход…") stays.
function logOut() {
  invoke('logout', {}).then(() => {
    show('login');
    setStatus($('loginStatus'), '', false);
  });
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
