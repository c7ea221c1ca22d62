#pragma once

#include <cstddef>

#include "lib/app_state.hpp"

namespace talko {

// Keeps, among the unsent meetings, those a crashed launch of this program left with its keeper
// (taken over by keeper::take_over_crashed_launch() when this process started), each with
// "Встреча сохранена после сбоя приложения" and as its own account's: as long as its recording
// had got before the crash, sendable and discardable like any unsent meeting. One too short to
// make a meeting of (under half a second) is dropped. Answers how many were kept. Call once,
// once the state exists and before any command runs.
std::size_t keep_meetings_saved_from_crash(AppState& state);

}  // namespace talko
