#pragma once

#include <optional>
#include <string>

namespace talko {

// The GL renderer this machine would give the page (GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6,
// 256 bits)"), asked through EGL in a child process: the GL driver is loaded there and nowhere
// else, so the app keeps none of its memory. nullopt when no GL context can be made, or the
// child does not answer within two seconds.
std::optional<std::string> query_gl_renderer();

// Whether the page is drawn in software (see draw_page_in_software), decided from the first
// query and kept for the life of the process. Main thread only.
bool page_drawn_in_software();

}  // namespace talko
