// How the recording's and the upload's numbers read on screen. Pure: no page, no state.

// The meters span this many decibels below full scale; anything quieter shows an empty bar.
export const METER_RANGE_DB = 60;

// What a screen reader hears of a meter besides its bar: a word for how loud it is.
const LOUDNESS = [
  [0.8, 'громко'],
  [0.4, 'нормально'],
  [0.01, 'тихо'],
  [-Infinity, 'тишина'],
];

// Minutes and seconds, the minutes growing past 99 rather than wrapping.
export function fmt(s) {
  const pad = (n) => String(n).padStart(2, '0');
  return pad(Math.floor(s / 60)) + ':' + pad(s % 60);
}

// A level in dBFS as the meter's fill, 0…1 in hundredths; no level (null, NaN) is empty.
export function meterScale(db) {
  const level = Number.isFinite(db) ? Math.min(1, Math.max(0, (db + METER_RANGE_DB) / METER_RANGE_DB)) : 0;
  return Math.round(level * 100) / 100;
}

export function loudnessWord(scale) {
  return LOUDNESS.find(([from]) => scale >= from)[1];
}

// Whole percent of a fraction sent, held within 0…100.
export function percentOf(fraction) {
  return Math.floor(Math.min(1, Math.max(0, fraction)) * 100);
}
