#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

// Lets GoogleTest show an outcome as text instead of raw bytes when a comparison fails.
namespace std {
template <class T>
void PrintTo(const expected<T, string>& e, ostream* os) {
  if (e) {
    if constexpr (is_same_v<T, nlohmann::json>) {
      *os << "value " << e->dump();
    } else {
      *os << "value \"" << *e << "\"";
    }
  } else {
    *os << "error \"" << e.error() << "\"";
  }
}
}  // namespace std
