// What the frames ask the native side (scheduler.js decides when): the recording's clock, meters
// and warnings while one is on screen, the upload's progress while its bar shows, and both in
// turn when both are.
import { invoke } from './bridge.js';
import { attentionLevel } from './motion.js';
import { pollPeriod } from './poll-period.js';
import { currentRun, isRecording, showOwnCount, showRecordingStatus } from './recording-view.js';
import { isUploadShown, showUploadProgress } from './status-line.js';

let pollTurn = 0;

// Asks the native side once; resolves to a function that shows the answer (or nothing, if the
// answer belongs to an earlier recording or upload).
async function ask() {
  const run = currentRun();
  const both = isRecording() && isUploadShown();
  const forRecording = both ? pollTurn++ % 2 === 0 : isRecording();
  const stillThisRecording = () => forRecording && isRecording() && run === currentRun();
  try {
    const value = await invoke(forRecording ? 'recording_status' : 'upload_progress', {});
    return () => {
      if (stillThisRecording()) showRecordingStatus(value);
      else if (!forRecording && isUploadShown()) showUploadProgress(value);
    };
  } catch {
    return () => {
      if (stillThisRecording()) showOwnCount();
    };
  }
}

export const nativePoll = {
  wanted: () => isRecording() || isUploadShown(),
  period: () => pollPeriod({ recording: isRecording(), uploading: isUploadShown(), background: attentionLevel() === 'background' }),
  ask,
};
