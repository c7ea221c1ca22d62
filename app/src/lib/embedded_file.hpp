#pragma once

#include <span>
#include <string_view>

namespace talko {

// A file compiled into the executable by tools/embed_files.py. The bytes live
// for the whole process.
struct EmbeddedFile {
  std::string_view name;
  std::span<const unsigned char> bytes;
};

}  // namespace talko
