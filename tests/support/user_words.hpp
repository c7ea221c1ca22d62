#pragma once

#include <expected>
#include <string>
#include <utility>

#include "lib/user_texts.hpp"

namespace talko::testing {

// A result of the engine or the service client with its failure in the user's words, as the
// commands pass it on: tests of those layers then hold the texts the user meets.
template <class T, class Failure>
std::expected<T, std::string> in_user_words(std::expected<T, Failure> result) {
  if (!result) return std::unexpected(user_text(result.error()));
  return std::move(*result);
}

}  // namespace talko::testing

namespace talko {

// Lets a test hold the service client's failure against the text the user is shown for it.
inline bool operator==(const ServiceFailure& failure, const std::string& text) {
  return user_text(failure) == text;
}

}  // namespace talko
