#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace talko::stress {

// Seeded, reproducible mutations of real inputs: the same seed gives the same sequence of
// inputs on every machine (only std::mt19937_64's raw output is used, never a distribution).
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t next() { return rng_(); }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // Up to three small edits (none for a quarter of the inputs, so real inputs pass through as
  // well), and now and then one that makes the input huge or deep.
  std::string mutate(std::string s, const std::vector<std::string>& corpus) {
    const std::size_t edits = below(4);
    for (std::size_t i = 0; i < edits; ++i) edit(s, corpus);
    if (one_in(1500)) s = huge(s);
    return s;
  }

 private:
  void edit(std::string& s, const std::vector<std::string>& corpus) {
    static const std::vector<std::string> kTokens = {"\"",
                                                     "\\",
                                                     "{",
                                                     "}",
                                                     "[",
                                                     "]",
                                                     ",",
                                                     ":",
                                                     "0",
                                                     "-",
                                                     "1e999",
                                                     "-0",
                                                     "1.5e-400",
                                                     "123456789012345678901234567890",
                                                     "true",
                                                     "null",
                                                     "[]",
                                                     "{}",
                                                     "\"token\"",
                                                     "\"token\":",
                                                     "\\u0000",
                                                     "\\ud800",
                                                     "\\udc00\\ud800",
                                                     "\\u",
                                                     "\xff",
                                                     "\xc3",
                                                     "\xe2\x82",
                                                     "\xf4\x90\x80\x80",
                                                     "\xc0\x80",
                                                     std::string(1, '\0'),
                                                     "\r\n",
                                                     " ",
                                                     "\t",
                                                     "/*",
                                                     "NaN"};
    switch (below(8)) {
      case 0:  // truncate
        s.resize(below(s.size() + 1));
        break;
      case 1:  // flip a bit
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 2:  // overwrite a byte
        if (!s.empty()) s[below(s.size())] = static_cast<char>(next());
        break;
      case 3:  // insert a token that matters to JSON or UTF-8
        s.insert(below(s.size() + 1), kTokens[below(kTokens.size())]);
        break;
      case 4: {  // delete a range
        const std::size_t at = below(s.size() + 1);
        s.erase(at, below(s.size() - at + 1));
        break;
      }
      case 5: {  // duplicate a range
        const std::size_t at = below(s.size() + 1);
        const std::string part = s.substr(at, below(s.size() - at + 1));
        s.insert(below(s.size() + 1), part);
        break;
      }
      case 6: {  // splice with another real input
        const std::string& other = pick(corpus);
        s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
        break;
      }
      default:  // a random byte anywhere
        s.insert(below(s.size() + 1), 1, static_cast<char>(next()));
        break;
    }
  }

  std::string huge(const std::string& s) {
    switch (below(4)) {
      case 0: {  // deeply nested
        const std::size_t depth = 1 + below(200000);
        return std::string(depth, '[') + s + std::string(depth, ']');
      }
      case 1: {
        const std::size_t depth = 1 + below(100000);
        std::string out;
        for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
        return out + s + std::string(depth, '}');
      }
      case 2: {  // a long string value
        const std::string big(1 + below(1u << 20), 'x');
        return "{\"token\":\"" + big + "\",\"rest\":" + s + "}";
      }
      default: {  // very many elements
        std::string out = "[";
        const std::size_t n = 1 + below(100000);
        for (std::size_t i = 0; i < n; ++i) out += "1,";
        return out + s + "]";
      }
    }
  }

  std::mt19937_64 rng_;
};

// How long a run goes, from its command line: --seed N, --count N (inputs, or batches of them),
// --seconds S (ends earlier once S seconds have passed; 0, the default, for no limit). The
// inputs depend on the seed alone, so a failure at index i replays with --count i + 1.
struct RunLimits {
  std::uint64_t seed = 20240611;
  std::size_t count = 0;
  double seconds = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // Reads the options from argv[first] on; `count` is the default count.
  static RunLimits from_args(int argc, char** argv, int first, std::size_t count) {
    RunLimits limits;
    limits.count = count;
    for (int i = first; i + 1 < argc; i += 2) {
      const std::string_view opt = argv[i];
      if (opt == "--seed") limits.seed = std::strtoull(argv[i + 1], nullptr, 10);
      if (opt == "--count") limits.count = std::strtoull(argv[i + 1], nullptr, 10);
      if (opt == "--seconds") limits.seconds = std::strtod(argv[i + 1], nullptr);
    }
    return limits;
  }

  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Whether the run is over after `done` inputs.
  bool over(std::size_t done) const { return done >= count || (seconds > 0 && elapsed() >= seconds); }
};

// A printable excerpt of an input, for a failure report.
inline std::string excerpt(std::string_view s, std::size_t limit = 300) {
  std::string out;
  for (unsigned char c : s.substr(0, limit)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      static const char* kHex = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (s.size() > limit) out += "…(" + std::to_string(s.size()) + " bytes)";
  return out;
}

}  // namespace talko::stress
