import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pollPeriod } from '../../../src/poll-period.js';

test('pollPeriod: the meters ten times a second, the upload four, both in turn at twice the pace', () => {
  const table = [
    // recording, uploading, background → ms between questions
    [true, false, false, 100],
    [false, true, false, 250],
    [true, true, false, 50],
    // Seen but not looked at: twice a second, each of the two still at its own rate.
    [true, false, true, 500],
    [false, true, true, 500],
    [true, true, true, 250],
  ];
  for (const [recording, uploading, background, ms] of table) {
    assert.equal(pollPeriod({ recording, uploading, background }), ms, JSON.stringify({ recording, uploading, background }));
  }
});
