// The motion curve against CSS's own ease-in-out (cubic-bezier(0.42, 0, 0.58, 1)), whose values
// were solved independently to six places, and the keyframe clock built on it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { easeInOut, motionAt } from '../../../src/motion-curve.js';

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-6, `${what}: ${actual}, not ${expected}`);

test('easeInOut follows cubic-bezier(0.42, 0, 0.58, 1)', () => {
  const table = [
    [0, 0],
    [0.1, 0.019722],
    [0.25, 0.129162],
    [0.5, 0.5],
    [0.75, 0.870838],
    [0.9, 0.980278],
    [1, 1],
  ];
  for (const [x, y] of table) near(easeInOut(x), y, `easeInOut(${x})`);
});

test('motionAt rests at the ends of its period and reaches the far keyframe halfway', () => {
  const period = 1600;
  const table = [
    [0, 0],
    [400, 0.5],
    [800, 1],
    [1200, 0.5],
    [1600, 0],
    // A clock past one period, or behind its start (a wave bar running ahead), wraps.
    [1600 + 400, 0.5],
    [3 * 1600 + 800, 1],
    [-400, 0.5],
    [-800, 1],
  ];
  for (const [elapsed, k] of table) near(motionAt(elapsed, period), k, `motionAt(${elapsed})`);
});

test('motionAt goes out and comes back the same way', () => {
  for (let ms = 0; ms <= 500; ms += 25) near(motionAt(ms, 1000), motionAt(1000 - ms, 1000), `at ${ms} ms`);
});
