#pragma once

#include <span>

#include "lib/embedded_file.hpp"

namespace talko {

// Files compiled into the executables at build time (tools/embed_files.py).
std::span<const EmbeddedFile> embedded_page_assets();    // the page: its HTML, styles.css, its modules
std::span<const EmbeddedFile> embedded_app_icons();      // 32x32.png (window and tray)
std::span<const EmbeddedFile> embedded_ca_bundle();      // the trusted CAs, one PEM file
std::span<const EmbeddedFile> embedded_shell_scripts();  // page_api.js: the bridge the window injects

}  // namespace talko
