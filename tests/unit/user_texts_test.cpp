// Every failure the user can meet, with its text: character for character where the page,
// the command line and the unsent list show them.
#include "lib/user_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace talko {
namespace {

using Failure = std::variant<CommandFailure, RecordingError, ServiceFailure>;

// One expected message per failure. `fields` feeds only the command texts; recording and service
// failures get `{}` there, since a ServiceFailure carries its own detail and status code.
struct Case {
  Failure failure;
  TextFields fields;
  std::string expected;
};

std::string text_of(const Case& c) {
  // The visitor is instantiated once per alternative of Failure, and `if constexpr` drops the
  // branch that doesn't apply. With a plain `if`, each instantiation would have to compile both
  // calls, although the two-argument one is meant for CommandFailure alone.
  return std::visit(
      [&c](const auto& failure) {
        if constexpr (std::is_same_v<std::decay_t<decltype(failure)>, CommandFailure>) {
          return user_text(failure, c.fields);
        } else {
          return user_text(failure);
        }
      },
      c.failure);
}

// Shared by the text check and the table check below, so a row added here both pins a message and
// marks its enumerator as covered.
const std::vector<Case>& cases() {
  using enum ServiceFailure::Kind;
  // Static because a reference is returned: the vector is built on the first call and outlives
  // every test that reads it.
  static const std::vector<Case> all = {
      {CommandFailure::kRecordingAlreadyRunning, {}, "Запись уже идёт"},
      {CommandFailure::kRecordingNotRunning, {}, "Запись не идёт"},
      {CommandFailure::kLogInFirst, {}, "Сначала войдите в аккаунт"},
      {CommandFailure::kUnsentNotFound, {}, "Неотправленная встреча не найдена"},
      {CommandFailure::kSendingAlready, {}, "Отправка уже идёт"},
      {CommandFailure::kInternal, {}, "Внутренняя ошибка"},
      {CommandFailure::kInternalDescribed, {.detail = "bad_alloc"}, "Внутренняя ошибка: bad_alloc"},
      {CommandFailure::kNoWorker, {}, "Не удалось выполнить команду: система не дала создать поток"},
      {CommandFailure::kArgumentsNotObject,
       {.command = "login"},
       "invalid args for command `login`: expected a JSON object"},
      {CommandFailure::kArgumentMissing,
       {.command = "login", .key = "email"},
       "invalid args `email` for command `login`: command login missing required key email"},
      {CommandFailure::kArgumentWrongType,
       {.command = "open_url", .key = "url", .found = "array", .expected = "a string"},
       "invalid args `url` for command `open_url`: invalid type: array, expected a string"},
      {CommandFailure::kArgumentBadValue,
       {.command = "send_unsent", .key = "id", .found = "-1", .expected = "a meeting id"},
       "invalid args `id` for command `send_unsent`: invalid value: -1, expected a meeting id"},
      {CommandFailure::kCommandNotFound, {.command = "Login"}, "command Login not found"},
      {CommandFailure::kOtherAccount,
       {},
       "Встреча записана в другом аккаунте — войдите в него, чтобы отправить"},
      {CommandFailure::kSavedAfterCrash, {}, "Встреча сохранена после сбоя приложения"},

      {RecordingError::kTooShort, {}, "Запись слишком короткая"},
      {RecordingError::kTooLong,
       {},
       "Запись слишком длинная: файл WAV вмещает не больше 12 часов 25 минут звука"},
      {RecordingError::kOutOfMemory, {}, "Не хватает памяти, чтобы собрать файл записи"},
      {RecordingError::kMicRateUnknown, {}, "Не удалось свести запись: неизвестна частота микрофона"},
      {RecordingError::kThreadRefused, {}, "Не удалось начать запись: система не дала создать поток записи"},
      {RecordingError::kNothingCaptured,
       {},
       "Ничего не записано: ни микрофон, ни звук компьютера не были доступны за всю встречу"},

      {ServiceFailure{kNoConnection, "error sending request for url (https://h/api/auth/login)"},
       {},
       "Нет связи с Talko: error sending request for url (https://h/api/auth/login)"},
      {ServiceFailure{kWrongCredentials, {}}, {}, "Неверный email или пароль"},
      {ServiceFailure{kUndecodableAnswer, "error decoding response body"},
       {},
       "error decoding response body"},
      {ServiceFailure{kUploadFailed, "builder error"}, {}, "Ошибка загрузки: builder error"},
      {ServiceFailure{kSessionExpired, {}}, {}, "Сессия истекла — войдите заново"},
      {ServiceFailure{kServiceError, {}, 503}, {}, "Talko вернула ошибку (503 Service Unavailable)"},
  };
  return all;
}

TEST(UserTexts, EachFailureHasItsText) {
  // EXPECT_EQ does not stop the loop, so one run reports every wrong text.
  for (const Case& c : cases()) EXPECT_EQ(text_of(c), c.expected) << c.expected;
}

// Field values are taken as they are: braces or field names inside them are not filled again.
TEST(UserTexts, FieldValuesAreNotReadAsFields) {
  // `key` is left unset here. Filling the finished text a second time would replace the `{key}`
  // that came in with the command name, and the lone `{` checks that an unclosed brace in a value
  // passes through.
  EXPECT_EQ(user_text(CommandFailure::kCommandNotFound, {.command = "{key}{"}), "command {key}{ not found");
  // The detail names its own field, so a repeated pass would insert the value into itself.
  EXPECT_EQ(user_text(ServiceFailure{ServiceFailure::Kind::kNoConnection, "{detail} }{"}),
            "Нет связи с Talko: {detail} }{");
  // 599 has no standard reason phrase, so the placeholder takes its place; 503 in the cases above
  // shows the named form.
  EXPECT_EQ(user_text(ServiceFailure{ServiceFailure::Kind::kServiceError, {}, 599}),
            "Talko вернула ошибку (599 <unknown status code>)");
}

// The table has exactly one row for each failure, and the cases above name every one of them:
// a failure added without its row, or without its case here, is caught.
template <class Value, std::size_t N>
void expect_rows_match_cases(const TextRow<Value> (&rows)[N], auto value_of) {
  // Enumerators are compared as ints, which lets the same code serve all three tables.
  std::set<int> in_table, in_cases;
  for (const auto& row : rows) {
    // `insert` reports false for a value already present. The check has to be made here, because a
    // set would silently merge two rows for one failure.
    EXPECT_TRUE(in_table.insert(static_cast<int>(row.failure)).second)
        << "two rows for " << static_cast<int>(row.failure);
  }
  for (const Case& c : cases()) {
    // `value_of` gives nullopt for failures that belong to another table, so those cases are
    // skipped.
    if (const auto v = value_of(c.failure)) in_cases.insert(static_cast<int>(*v));
  }
  // Equality works both ways: a row without a case fails, and so does a case without a row. The
  // size check after it expects values that run from 0 without gaps: rows 0, 1 and 3 give size 3
  // against 3 + 1 = 4.
  EXPECT_EQ(in_table, in_cases);
  // No enumerator between the rows is missing.
  EXPECT_EQ(in_table.size(), static_cast<std::size_t>(*in_table.rbegin() + 1));
}

TEST(UserTexts, TheTableHasOneRowPerFailureAndEveryRowIsChecked) {
  // The return type is spelled out because the two returns, a CommandFailure and nullopt, would
  // otherwise deduce different types.
  expect_rows_match_cases(kCommandTexts, [](const Failure& f) -> std::optional<CommandFailure> {
    if (const auto* v = std::get_if<CommandFailure>(&f)) return *v;
    return std::nullopt;
  });
  expect_rows_match_cases(kRecordingTexts, [](const Failure& f) -> std::optional<RecordingError> {
    if (const auto* v = std::get_if<RecordingError>(&f)) return *v;
    return std::nullopt;
  });
  // Service rows are keyed by kind alone; detail and status vary from one failure to the next and
  // play no part in the match.
  expect_rows_match_cases(kServiceTexts, [](const Failure& f) -> std::optional<ServiceFailure::Kind> {
    if (const auto* v = std::get_if<ServiceFailure>(&f)) return v->kind;
    return std::nullopt;
  });
}

// Times in the notifications, in Russian counts: the form a number takes depends on its last
// two digits, and after "после" on the case.
TEST(UserTexts, DurationsInWords) {
  // Hides the outer Case within this test.
  struct Case {
    long long seconds;
    const char* count;
    const char* after;
  };
  // 11 and 12 minutes take the plural form despite ending in 1 and 2, while 21 and 24 follow their
  // last digit. Units that are zero are left out, so 43200 gives hours only, yet 0 still prints
  // seconds. 7322 = 2 * 3600 + 2 * 60 + 2 exercises all three units at once.
  const Case cases[] = {
      {900, "15 минут", "15 минут"},
      {2700, "45 минут", "45 минут"},
      {60, "1 минута", "1 минуты"},
      {1260, "21 минута", "21 минуты"},
      {660, "11 минут", "11 минут"},
      {120, "2 минуты", "2 минут"},
      {720, "12 минут", "12 минут"},
      {1440, "24 минуты", "24 минут"},
      {43200, "12 часов", "12 часов"},
      {3900, "1 час 5 минут", "1 часа 5 минут"},
      {7322, "2 часа 2 минуты 2 секунды", "2 часов 2 минут 2 секунд"},
      {21, "21 секунда", "21 секунды"},
      {0, "0 секунд", "0 секунд"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duration_words(c.seconds, WordCase::kCount), c.count) << c.seconds;
    EXPECT_EQ(duration_words(c.seconds, WordCase::kAfter), c.after) << c.seconds;
  }
  // 44700 = 12 * 3600 + 25 * 60, the same length the kTooLong text names. The short units are
  // abbreviations that don't change with the number, so no WordCase is passed.
  EXPECT_EQ(duration_short(44700), "12 ч 25 мин");
  EXPECT_EQ(duration_short(43200), "12 ч");
  EXPECT_EQ(duration_short(65), "1 мин 5 с");
}

}  // namespace
}  // namespace talko
