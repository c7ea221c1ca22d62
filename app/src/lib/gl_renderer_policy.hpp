#pragma once

#include <optional>
#include <string_view>

namespace talko {

// Whether the page is drawn in software: where the GL renderer is itself software (Mesa's
// llvmpipe, softpipe or swrast) WebKit's GPU path only adds a second copy of every frame, its
// buffers and their memory; with a real GPU WebKit's own default is kept. No renderer at all
// (`renderer` empty: GL could not be set up) draws in software too.
bool draw_page_in_software(std::optional<std::string_view> renderer);

}  // namespace talko
