// One timer for everything the page redraws on its own: the motion and what the native side is
// asked for (the recording's clock, meters and warnings, the upload's progress). The question
// goes out on a frame and its answer is shown with that frame, so a status read never costs a
// frame of its own. Only while something live is on screen; a hidden window draws and asks
// nothing, and shown again it catches up at once.
//
// Never more than one question outstanding: a slow answer delays the next, it does not pile calls
// up behind it.
import { drawMotion, motionsOn, reducedMotion, setAttention, unseen } from './motion.js';

// How long a frame waits for its question's answer before it is drawn without it; a later answer
// is shown when it comes.
const ANSWER_WAIT_MS = 20;

// What the frames ask, set once at start-up (setPoll): whether a question is wanted now, its
// period, and ask(), which resolves to a function that shows the answer.
let poll = { wanted: () => false, period: () => Infinity, ask: async () => () => {} };

let frameTimer = null;
let pollInFlight = false;
let lastPollAt = -Infinity;

export function setPoll(p) {
  poll = p;
}

function pollWanted() {
  return poll.wanted() && !unseen();
}

function frameMs() {
  const on = motionsOn();
  return on.length > 0 ? Math.min(...on.map((m) => m.frameMs)) : poll.period();
}

async function frame() {
  frameTimer = null;
  if (unseen()) return;
  const now = performance.now();
  const period = frameMs();
  if (pollWanted() && !pollInFlight && now - lastPollAt >= poll.period() - period / 2) {
    lastPollAt = now;
    pollInFlight = true;
    const answer = poll.ask();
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
        if (performance.now() - lastPollAt >= poll.period()) scheduleFrame(0);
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
export function scheduleMotion() {
  drawMotion(performance.now());
  scheduleFrame(0);
}

document.addEventListener('visibilitychange', scheduleMotion);
document.addEventListener('talko-attention', (event) => {
  if (setAttention(event.detail)) scheduleMotion();
});
reducedMotion.addEventListener('change', scheduleMotion);
