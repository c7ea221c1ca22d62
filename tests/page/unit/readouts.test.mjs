import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fmt, loudnessWord, meterScale, percentOf } from '../../../src/readouts.js';

test('fmt: minutes and seconds, the minutes growing past 99', () => {
  const table = [
    [0, '00:00'],
    [9, '00:09'],
    [600, '10:00'],
    [5999, '99:59'],
    [360000, '6000:00'],
  ];
  for (const [s, text] of table) assert.equal(fmt(s), text);
});

test('meterScale: 60 dB below full scale to full scale fill the bar, in hundredths', () => {
  const table = [
    [0, 1],
    [6, 1],
    [-30, 0.5],
    [-60, 0],
    [-100, 0],
    [-59.6, 0.01],
    [-59.8, 0],
    // No level at all (a source not yet heard, or the native side sent none) is an empty bar.
    [null, 0],
    [undefined, 0],
    [NaN, 0],
    [-Infinity, 0],
  ];
  for (const [db, scale] of table) assert.equal(meterScale(db), scale, `meterScale(${db})`);
});

test('loudnessWord: the word a screen reader hears for a meter', () => {
  const table = [
    [1, 'громко'],
    [0.8, 'громко'],
    [0.79, 'нормально'],
    [0.4, 'нормально'],
    [0.39, 'тихо'],
    [0.01, 'тихо'],
    [0, 'тишина'],
  ];
  for (const [scale, word] of table) assert.equal(loudnessWord(scale), word, `loudnessWord(${scale})`);
});

test('percentOf: whole percent, never past the ends', () => {
  const table = [
    [0, 0],
    [0.005, 0],
    [0.999, 99],
    [1, 100],
    [1.5, 100],
    [-0.2, 0],
  ];
  for (const [fraction, percent] of table) assert.equal(percentOf(fraction), percent, `percentOf(${fraction})`);
});
