/*
 * Turns enumerators and values into the Russian texts the user reads. Each user_text() picks a row
 * from a constexpr table by the enumerator's value, and those whose texts have placeholders pass
 * it through fill(). The static_asserts tie row order to enumerator order, which is what makes
 * that indexing right. Durations are worded separately, by duration_words() with Russian plural
 * forms or by duration_short() with fixed units.
 */
#include "lib/user_texts.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "service/reason_phrase.hpp"

namespace talko {
namespace {

// Checks at compile time that a table can be indexed by its enumerator; a swapped, repeated or
// skipped row fails the build. A row missing at the end passes, which is why text_of() checks the
// bound.
template <class Failure, std::size_t N>
constexpr bool each_once(const TextRow<Failure> (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    // In declaration order, so row i is enumerator i and none is missing before the last.
    if (static_cast<std::size_t>(rows[i].failure) != i) return false;
  }
  return true;
}
static_assert(each_once(kCommandTexts) && each_once(kRecordingTexts) && each_once(kServiceTexts) &&
              each_once(kRecordTexts) && each_once(kLinkTexts) && each_once(kSessionTexts) &&
              each_once(kUnsentLineTexts));
// The same check, written out because these rows name their key notice, not failure.
static_assert([] {
  for (std::size_t i = 0; i < std::size(kNoticeTexts); ++i) {
    if (static_cast<std::size_t>(kNoticeTexts[i].notice) != i) return false;
  }
  return true;
}());

// Russian counts: 1, 21 минута; 2–4, 22 минуты; 5–20, 25 минут. After "после" the singular
// takes the genitive (минуты) and every other count the genitive plural (минут).
struct Forms {
  std::string_view one, few, many, one_after;
};
// Picks the form by the last digit, with 11 to 14 as exceptions by the last two. For kCount, 21
// gives "21 минута" and 22 gives "22 минуты", but 11 and 112 take the many form. For kAfter, 22
// skips the few form and gives "22 минут".
std::string counted(long long n, const Forms& forms, WordCase word_case) {
  const long long tens = n % 100, units = n % 10;
  std::string_view word = forms.many;
  if (units == 1 && tens != 11) {
    word = word_case == WordCase::kAfter ? forms.one_after : forms.one;
  } else if (units >= 2 && units <= 4 && (tens < 12 || tens > 14) && word_case == WordCase::kCount) {
    word = forms.few;
  }
  return std::to_string(n) + " " + std::string(word);
}

template <class Failure, std::size_t N>
std::string_view text_of(const TextRow<Failure> (&rows)[N], Failure failure) {
  // each_once above: the row of enumerator i is row i. An enumerator added without its row
  // reads as an internal error rather than past the table (the texts test names it).
  const auto i = static_cast<std::size_t>(failure);
  return i < N ? rows[i].text : kCommandTexts[static_cast<std::size_t>(CommandFailure::kInternal)].text;
}

// Replaces each {name} by its value; a text holds no other braces.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // One pass from left to right: with percent = 40, "{percent}%" becomes "40%". Inserted values
  // are not scanned again, so braces inside a URL or an error detail stay as they are.
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto open = text.find('{');
    const auto close = open == std::string_view::npos ? open : text.find('}', open);
    // No complete placeholder is left; the rest is copied unchanged after the loop.
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto field = std::ranges::find(fields, name, &std::pair<std::string_view, std::string_view>::first);
    // A name without a field is dropped from the text, braces included.
    if (field != fields.end()) out.append(field->second);
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

}  // namespace

std::string user_text(CommandFailure failure, const TextFields& fields) {
  return fill(text_of(kCommandTexts, failure), {{"command", fields.command},
                                                {"key", fields.key},
                                                {"found", fields.found},
                                                {"expected", fields.expected},
                                                {"detail", fields.detail}});
}

NoticeText user_text(MeetingNotice notice, const MeetingLimits& limits, std::string_view error) {
  const bool asks = notice == MeetingNotice::kQuietPrompt;
  // The prompt names the quiet time so far; the other notices name the whole silence, prompt plus
  // stop, in the form that follows "после". With 600 s and 300 s that is "10 минут" and "15
  // минут".
  const std::string quiet =
      asks ? duration_words(limits.quiet_prompt.count(), WordCase::kCount)
           : duration_words((limits.quiet_prompt + limits.quiet_stop).count(), WordCase::kAfter);
  const std::string length = duration_words(limits.length_warning.count(), WordCase::kCount);
  const std::string max = duration_short(limits.max_length.count());
  // These are views of the strings above, which must live until fill() has copied them.
  const std::initializer_list<std::pair<std::string_view, std::string_view>> values = {
      {"quiet", quiet}, {"length", length}, {"max", max}, {"error", error}};
  const auto i = static_cast<std::size_t>(notice);
  return {fill(kNoticeTexts[i].summary, values), fill(kNoticeTexts[i].body, values)};
}

// Splits the seconds into hours, minutes and seconds and leaves out zero parts: 5400 gives "1 час
// 30 минут", 3605 gives "1 час 5 секунд".
std::string duration_words(long long seconds, WordCase word_case) {
  static constexpr Forms kHours{"час", "часа", "часов", "часа"};
  static constexpr Forms kMinutes{"минута", "минуты", "минут", "минуты"};
  static constexpr Forms kSeconds{"секунда", "секунды", "секунд", "секунды"};
  std::string out;
  const auto part = [&](long long n, const Forms& forms) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += counted(n, forms, word_case);
  };
  part(seconds / 3600, kHours);
  part(seconds / 60 % 60, kMinutes);
  part(seconds % 60, kSeconds);
  // With every part zero nothing was written, so zero seconds is spelled out rather than returning
  // an empty text.
  return out.empty() ? counted(0, kSeconds, word_case) : out;
}

// The same split with abbreviated units, which need no plural forms: 5400 gives "1 ч 30 мин".
std::string duration_short(long long seconds) {
  std::string out;
  const auto part = [&](long long n, std::string_view unit) {
    if (n == 0) return;
    if (!out.empty()) out += ' ';
    out += std::to_string(n) + " " + std::string(unit);
  };
  part(seconds / 3600, "ч");
  part(seconds / 60 % 60, "мин");
  part(seconds % 60, "с");
  return out.empty() ? "0 с" : out;
}

std::string user_text(RecordText text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  return fill(text_of(kRecordTexts, text), fields);
}

std::string user_text(SessionNotice notice) { return std::string(text_of(kSessionTexts, notice)); }

std::string user_text(LinkText text, std::string_view url, std::string_view app) {
  return fill(text_of(kLinkTexts, text), {{"url", url}, {"app", app}});
}

std::string user_text(UnsentLine line, int percent) {
  return fill(text_of(kUnsentLineTexts, line), {{"percent", std::to_string(percent)}});
}

// Answers a pointer into the table itself, not a copy; null means that this source and state have
// no warning, so callers must check it.
const SourceWarningRow* source_warning(CaptureSource source, SourceState state) {
  const auto row = std::ranges::find_if(
      kSourceWarnings, [&](const SourceWarningRow& r) { return r.source == source && r.state == state; });
  return row == std::end(kSourceWarnings) ? nullptr : &*row;
}

std::string user_text(RecordingError error) { return std::string(text_of(kRecordingTexts, error)); }

// Offers the detail, status code and reason phrase to every text; a row uses only those it has
// placeholders for.
std::string user_text(const ServiceFailure& failure) {
  const std::string status = std::to_string(failure.status);
  return fill(text_of(kServiceTexts, failure.kind),
              {{"detail", failure.detail}, {"status", status}, {"reason", reason_phrase(failure.status)}});
}

}  // namespace talko
