// The curve every motion of the page follows. Pure: no page, no state.

// CSS's ease-in-out, cubic-bezier(0.42, 0, 0.58, 1): the curve's x is solved for t by bisection
// (x grows with t), then its y is the eased progress.
export function easeInOut(x) {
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

// How far from rest (0) to the far keyframe (1) a motion is, `elapsed` ms into its clock: the
// keyframes' 0 % and 100 % at rest, 50 % at the far one, eased between them.
export function motionAt(elapsed, periodMs) {
  const phase = (((elapsed % periodMs) + periodMs) % periodMs) / periodMs;
  return phase < 0.5 ? easeInOut(phase * 2) : 1 - easeInOut(phase * 2 - 1);
}
