// How often the page asks the native side while something live is on screen. Pure: no page, no
// state.
//
// While recording the meters need ten refreshes a second; asked every other wave frame, a late
// timer does not lower that rate, since frames stay on their grid. A window in the background
// (seen, another window has the focus) is asked twice a second. A recording and an upload on
// screen together take turns at twice the pace, so each keeps its own rate.
export const RECORDING_POLL_MS = 100;
export const UPLOAD_POLL_MS = 250;
export const BACKGROUND_POLL_MS = 500;

export function pollPeriod({ recording, uploading, background }) {
  const recordingMs = background ? BACKGROUND_POLL_MS : RECORDING_POLL_MS;
  const uploadMs = background ? BACKGROUND_POLL_MS : UPLOAD_POLL_MS;
  return recording && uploading ? recordingMs / 2 : recording ? recordingMs : uploadMs;
}
