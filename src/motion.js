// The page's motion: the record dot's pulse and the live wave. WebKitGTK's software path spends
// about 3 ms of CPU (web process and window together) on every frame it shows, and keeps a
// 60 Hz display refresh going for as long as any CSS animation exists, even a paused one. So
// there are no CSS animations: one timer (scheduler.js) sets each element's style to the value its
// keyframes (0 % and 100 % at `from`, 50 % at `to`, ease-in-out between them) give at that
// instant, at 20 frames a second for the wave and 10 for the dot alone. A motion's clock starts
// when it comes on screen, as an animation's would, and each wave bar runs ahead of it by its own
// offset. Reduced motion leaves every element at rest.
import { $ } from './bridge.js';
import { motionAt } from './motion-curve.js';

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
export const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

const motionStart = new Map();

// Whether the window can be seen and is looked at, as the shell tells the page ('talko-attention'
// events): 'focused', 'background' (seen, another window has the focus) or 'hidden' (minimized,
// covered, on another workspace). Each frame WebKitGTK shows costs the same whatever changed, so
// a window nobody looks at draws less: in the background the motion holds still and the clock
// and meters are read less often; hidden, nothing is drawn or asked, and everything is brought
// up to date the moment the window shows again.
const ATTENTION_LEVELS = ['focused', 'background', 'hidden'];
let attention = 'focused';

export function attentionLevel() {
  return attention;
}

// Takes the shell's word for the window; answers whether it changed anything.
export function setAttention(level) {
  if (!ATTENTION_LEVELS.includes(level) || level === attention) return false;
  attention = level;
  return true;
}

// A word the shell gave before these modules ran is left on the document element.
setAttention(document.documentElement.dataset.attention);

export function unseen() {
  return document.hidden || attention === 'hidden';
}

export function motionsOn() {
  return reducedMotion.matches || attention !== 'focused' ? [] : MOTIONS.filter((m) => m.on());
}

// Draws every motion as it is at `now`; a motion that went off screen is left at rest. A hidden
// window draws nothing, and its motions keep their clocks. Answers the motions on screen.
export function drawMotion(now) {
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
