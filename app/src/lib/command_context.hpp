#pragma once

#include <string>

#include "lib/app_state.hpp"

namespace talko {

class AudioBackend;
class Executor;
class HttpTransport;
class UrlOpener;

// Everything the dispatcher reaches: the state, and the platform behind its interfaces. All of it
// outlives the dispatcher and every task it posts.
struct CommandContext {
  AppState& state;
  AudioBackend& audio;
  HttpTransport& http;
  UrlOpener& urls;
  Executor& network;     // login: a small pool, shared
  Executor& recordings;  // a recording's start and its stop's upload: a thread each, never queued
  std::string api_base;  // API_BASE, or the command line's --api-base
};

}  // namespace talko
