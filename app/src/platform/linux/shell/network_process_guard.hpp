#pragma once

#include <optional>
#include <string>

namespace talko {

// Where the program's loadable parts live: lib/talko-desktop beside the directory of the
// program (bin/ when installed, app/ in the build tree); empty when /proc/self/exe cannot be
// read.
std::string program_parts_dir();

// WebKit's network process carries the page's traffic, and WebKit runs no code of ours in it.
// It is a GIO program, and GIO loads the modules of every directory in GIO_EXTRA_MODULES: ours
// makes the process that loads it non-dumpable (no core file, no debugger or memory reader of
// the same user), as the web processes' extension does for them. Set once, before GTK starts a
// thread or WebKit a process; the user's own directories stay after ours.
//
// Answers the variable's value before, which programs the app starts for the user (the
// browser) get back: they are not to become non-dumpable. None when it was not set.
std::optional<std::string> make_network_process_non_dumpable();

}  // namespace talko
