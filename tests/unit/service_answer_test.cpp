// How answers become outcomes: the login by its body alone, the upload by its status, the
// client's failure texts behind their prefixes, and every reason phrase.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/answer_json.hpp"
#include "service/client_failure.hpp"
#include "service/login_request.hpp"
#include "service/upload_request.hpp"
#include "support/user_words.hpp"

namespace talko {
namespace {

using nlohmann::json;
using testing::in_user_words;
using Text = std::expected<std::string, std::string>;

// An empty optional stands for a body that was not read or broke off, which differs from an empty
// string, a body that arrived with no bytes.
HttpOutcome answer(int status, std::optional<std::string> body) {
  return HttpAnswer{status, std::move(body)};
}
// Marks a text as the failure side of Text, so one table column can hold both kinds of result: a
// bare string in a row is an expected token, a string inside fails() an expected error.
Text fails(std::string text) { return std::unexpected(std::move(text)); }

// Wraps inner in depth arrays: nested(2, "1") is [[1]], and with an empty inner the innermost
// array is empty, so the text is still valid JSON.
std::string nested(int depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Expected when the body is valid JSON but has no string under a top-level "token" key, whatever
// the status.
constexpr const char* kWrong = "Неверный email или пароль";
// Expected when the body cannot be taken as JSON at all, a missing body included.
constexpr const char* kDecode = "error decoding response body";

// The rows fall into four groups: a string token succeeds even with a 500, readable JSON without
// one means wrong credentials even with a 200, an unreadable body is a decoding error, and a
// request that got no answer keeps the client's text behind the connection prefix.
TEST(ServiceAnswer, LoginIsDecidedByTheBodyAlone) {
  struct Case {
    const char* what;
    HttpOutcome outcome;
    Text expected;
  };
  // The client's failure texts quote the address, so the same string builds both the outcome and
  // the expected message.
  const std::string url = "https://localhost:8443/api/auth/login";
  // Two rows need care when edited. "token kept exactly" gives its length, 7 bytes with é taking
  // two, because a plain literal would end at the embedded NUL. "too deep to write back out" holds
  // a perfectly good token and fails only for the 300 arrays beside it, so a depth check must come
  // before the token is accepted.
  const Case cases[] = {
      {"token", answer(200, R"({"token":"abc"})"), "abc"},
      {"token with a 500", answer(500, R"({"token":"t5"})"), "t5"},
      {"token with a 503 and more members", answer(503, R"({"user":{"id":1},"token":"x y"})"), "x y"},
      {"empty token is a success", answer(200, R"({"token":""})"), ""},
      {"token kept exactly", answer(200, R"({"token":" \u0000\n é "})"), std::string(" \0\n é ", 7)},
      {"whitespace around the JSON", answer(200, " \r\n{\"token\":\"w\"}\n\t"), "w"},
      {"401 without token", answer(401, R"({"error":"invalid credentials"})"), fails(kWrong)},
      {"200 without token", answer(200, R"({})"), fails(kWrong)},
      {"token is a number", answer(200, R"({"token":5})"), fails(kWrong)},
      {"token is null", answer(200, R"({"token":null})"), fails(kWrong)},
      {"token is a boolean", answer(200, R"({"token":true})"), fails(kWrong)},
      {"token is an array", answer(200, R"({"token":["a"]})"), fails(kWrong)},
      {"token is an object", answer(200, R"({"token":{"v":"a"}})"), fails(kWrong)},
      {"token only nested deeper", answer(200, R"({"data":{"token":"a"}})"), fails(kWrong)},
      {"token key in other case", answer(200, R"({"Token":"a"})"), fails(kWrong)},
      {"body is an array", answer(200, R"([{"token":"a"}])"), fails(kWrong)},
      {"body is a string", answer(200, R"("token")"), fails(kWrong)},
      {"body is a number", answer(200, "42"), fails(kWrong)},
      {"body is null", answer(200, "null"), fails(kWrong)},
      {"HTML error page", answer(502, "<html><body>Bad gateway</body></html>"), fails(kDecode)},
      {"empty body", answer(200, ""), fails(kDecode)},
      {"truncated JSON", answer(200, R"({"token":"ab)"), fails(kDecode)},
      {"trailing text", answer(200, R"({"token":"a"} x)"), fails(kDecode)},
      {"two documents", answer(200, R"({"token":"a"}{"token":"b"})"), fails(kDecode)},
      {"not UTF-8", answer(200, "{\"token\":\"\xff\"}"), fails(kDecode)},
      {"body broke off", answer(200, std::nullopt), fails(kDecode)},
      {"too deep to write back out", answer(200, "{\"token\":\"a\",\"x\":" + nested(300, "1") + "}"),
       fails(kDecode)},
      {"no connection", std::unexpected(send_error(url)),
       fails("Нет связи с Talko: error sending request for url (" + url + ")")},
      {"redirect refused", std::unexpected(redirect_error(url)),
       fails("Нет связи с Talko: error following redirect for url (" + url + ")")},
      {"builder", std::unexpected(std::string(kBuilderError)), fails("Нет связи с Talko: builder error")},
  };
  // Compares the text the user would see, not the internal error, so a change in either
  // read_login_answer or in_user_words shows up here.
  for (const auto& c : cases) EXPECT_EQ(in_user_words(read_login_answer(c.outcome)), c.expected) << c.what;
}

// Unlike the login, a body can never turn a success into a failure here: with a 2xx status the
// upload has been accepted, and a body that cannot be parsed only costs the details, leaving an
// empty object.
TEST(ServiceAnswer, UploadIsDecidedByTheStatus) {
  using Result = std::expected<json, std::string>;
  // Sent through dump() and expected back as the same value, so the row checks that text outside
  // ASCII and a fractional-type number survive the parsing.
  const json meeting = {{"id", "m1"}, {"title", "Запись с компьютера"}, {"duration_seconds", 3600.0}};
  struct Case {
    const char* what;
    HttpOutcome outcome;
    Result expected;
  };
  const std::string url = "https://localhost:8443/api/meetings";
  // 299 is the upper edge of success. The 401 row carries a token in its body to show that it is
  // ignored, and the session message replaces the usual status text. The 1000 nested arrays, a
  // decoding error for a login, give an empty object here.
  const Case cases[] = {
      {"201 with the meeting", answer(201, meeting.dump()), meeting},
      {"200 with an array", answer(200, "[1,\"a\"]"), json::array({1, "a"})},
      {"200 with a scalar", answer(200, "7"), json(7)},
      {"201 with an empty body", answer(201, ""), json::object()},
      {"204 without body", answer(204, std::nullopt), json::object()},
      {"299 with HTML", answer(299, "<p>ok</p>"), json::object()},
      {"200 with a truncated body", answer(200, R"({"id":)"), json::object()},
      {"200 nested too deep", answer(200, nested(1000, "")), json::object()},
      {"401 with a body", answer(401, R"({"token":"new"})"),
       std::unexpected("Сессия истекла — войдите заново")},
      {"401 unread", answer(401, std::nullopt), std::unexpected("Сессия истекла — войдите заново")},
      {"500", answer(500, std::nullopt), std::unexpected("Talko вернула ошибку (500 Internal Server Error)")},
      {"599", answer(599, std::nullopt), std::unexpected("Talko вернула ошибку (599 <unknown status code>)")},
      {"302 not followed", answer(302, std::nullopt), std::unexpected("Talko вернула ошибку (302 Found)")},
      {"no connection", std::unexpected(send_error(url)),
       std::unexpected("Ошибка загрузки: error sending request for url (" + url + ")")},
      {"too many redirects", std::unexpected(redirect_error(url)),
       std::unexpected("Ошибка загрузки: error following redirect for url (" + url + ")")},
  };
  for (const auto& c : cases) EXPECT_EQ(in_user_words(read_upload_answer(c.outcome)), c.expected) << c.what;
}

// Every code the upload can be refused with, and its phrase; the phrase the server sent is
// never used (the outcome carries none).
TEST(ServiceAnswer, EveryRefusalNamesItsStandardReasonPhrase) {
  // 401 is left out because it has its own session message, and 306 because it has no phrase; it
  // is among the codes checked further down.
  const std::pair<int, const char*> phrases[] = {
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // No body is given, so the phrase can come only from the code: 404 must read "404 Not Found".
  for (const auto& [code, phrase] : phrases) {
    EXPECT_EQ(in_user_words(read_upload_answer(answer(code, std::nullopt))),
              std::unexpected("Talko вернула ошибку (" + std::to_string(code) + " " + phrase + ")"));
  }
  // Neighbours of the listed codes, and codes no server should send, have no phrase.
  for (int code :
       {0, 100, 199, 306, 309, 399, 419, 420, 427, 430, 450, 452, 499, 509, 512, 599, 600, 999, 1000, -1}) {
    // Codes below 200 are refusals too, and odd values are printed as they are, so -1 reads "-1
    // <unknown status code>".
    EXPECT_EQ(in_user_words(read_upload_answer(answer(code, std::nullopt))),
              std::unexpected("Talko вернула ошибку (" + std::to_string(code) + " <unknown status code>)"))
        << code;
  }
}

// Pins the limit from both sides: exactly kMaxAnswerNesting levels parse, one more does not. An
// off-by-one in the depth count fails one of the two checks.
TEST(ServiceAnswer, DepthLimitSitsAboveAnyRealAnswer) {
  EXPECT_TRUE(parse_answer_json(nested(kMaxAnswerNesting, "1")).has_value());
  EXPECT_FALSE(parse_answer_json(nested(kMaxAnswerNesting + 1, "1")).has_value());
  // Brackets inside strings are text, not depth.
  EXPECT_TRUE(parse_answer_json("\"" + std::string(100000, '[') + "\"").has_value());
  // Two traps for a depth count that skips strings: the escaped quote does not end the first
  // string, so the three brackets after it are text, while in the key the backslash is itself
  // escaped, so the quote after it does end the string. The real depth is 2.
  EXPECT_TRUE(parse_answer_json(R"(["\"[[[", {"k\\":"]]"}])").has_value());
}

}  // namespace
}  // namespace talko
