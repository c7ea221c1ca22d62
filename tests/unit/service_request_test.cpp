// How the two requests are built: addresses, headers present and absent, the login's JSON, the
// upload's form, and the token check that keeps a bad header off the wire.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_http_transport.hpp"
#include "service/login_request.hpp"
#include "service/upload_request.hpp"
#include "support/user_words.hpp"

namespace talko {
namespace {

// Keeps order and duplicates, so comparing the whole list also catches an extra, repeated or moved
// header.
std::vector<std::pair<std::string, std::string>> header_pairs(const HttpRequest& req) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : req.headers) out.emplace_back(h.name, h.value);
  return out;
}

// Ignores case because HTTP header names do; an absence check that minded case would miss
// "user-agent".
bool has_header(const HttpRequest& req, std::string_view name) {
  return std::ranges::any_of(req.headers, [&](const HttpHeader& h) {
    // Ranges of different length compare unequal, so a mere prefix of a header name does not
    // match.
    return std::ranges::equal(h.name, name,
                              [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  });
}

TEST(ServiceRequest, AddressesArePlainlyAppendedToTheBase) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://localhost:8443/api", "https://localhost:8443/api"},
      {"https://talko.ru/api", "https://talko.ru/api"},
      // No joining or normalisation: whatever the base holds is kept byte for byte.
      {"https://talko.ru/api/", "https://talko.ru/api/"},
      {"https://talko.ru/v2/../api", "https://talko.ru/v2/../api"},
      {"https://TALKO.ru:443/a%20b", "https://TALKO.ru:443/a%20b"},
  };
  // As long as a bare WAV header; its content plays no part in the address.
  const std::vector<std::uint8_t> wav(44);
  for (const auto& [base, expected] : cases) {
    EXPECT_EQ(build_login_request(base, "e", "p").url, std::string(expected) + "/auth/login");
    auto upload = build_upload_request(base, "tok", wav);
    // The upload's builder can refuse a token and so returns a result to unwrap, whereas the
    // login's builder returns the request directly.
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->url, std::string(expected) + "/meetings");
  }
}

TEST(ServiceRequest, LoginSendsJsonWithAcceptAndNoAuthorisation) {
  const HttpRequest req = build_login_request("https://h/api", "a@b.c", "pw");
  using P = std::pair<std::string, std::string>;
  // An exact match of the list, so any further header fails here too.
  EXPECT_EQ(header_pairs(req), (std::vector<P>{{"Content-Type", "application/json"}, {"Accept", "*/*"}}));
  EXPECT_FALSE(has_header(req, "Authorization"));
  EXPECT_FALSE(has_header(req, "User-Agent"));
  EXPECT_TRUE(req.form.empty());
  // An unset wants_body means no status is filtered out, which lets login read the body of an
  // error answer as well.
  EXPECT_FALSE(req.wants_body) << "the login reads every answer's body";
}

TEST(ServiceRequest, LoginBodyIsCompactJsonEscapingOnlyWhatJsonRequires) {
  struct Case {
    std::string email, password, body;
  };
  const Case cases[] = {
      {"a@b.c", "pw", R"({"email":"a@b.c","password":"pw"})"},
      {"", "", R"({"email":"","password":""})"},
      {" padded@b.c ", " pw ", R"({"email":" padded@b.c ","password":" pw "})"},
      {R"(q"x)", R"(back\slash)", R"({"email":"q\"x","password":"back\\slash"})"},
      {"a\nb\tc\rd", "\b\f", R"({"email":"a\nb\tc\rd","password":"\b\f"})"},
      {std::string("\x01\x1f", 2), std::string("nul\0z", 5),
       R"({"email":"\u0001\u001f","password":"nul\u0000z"})"},
      // Not required by JSON, so sent as they are.
      {"/<>&'", "\x7f~", "{\"email\":\"/<>&'\",\"password\":\"\x7f~\"}"},
      {"почта@тест.рф", "пароль ✓ 🎙",
       R"({"email":"почта@тест.рф","password":"пароль ✓ 🎙"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_login_request("https://h/api", c.email, c.password).body, c.body) << c.body;
  }
}

TEST(ServiceRequest, UploadCarriesTheBearerTokenAndTheThreePartFormInOrder) {
  std::vector<std::uint8_t> wav(1000);
  // Byte n holds 7n modulo 256, so byte 37 is 259 − 256 = 3. The lambda is mutable because it
  // counts in its own capture.
  std::ranges::generate(wav, [n = 0]() mutable { return static_cast<std::uint8_t>(n++ * 7); });
  auto req = build_upload_request("https://h/api", "t0k.en-_", wav);
  ASSERT_TRUE(req.has_value());
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(header_pairs(*req), (std::vector<P>{{"Authorization", "Bearer t0k.en-_"}, {"Accept", "*/*"}}));
  EXPECT_FALSE(has_header(*req, "Content-Type")) << "the transport sets the form's type with its boundary";
  EXPECT_TRUE(req->body.empty());

  // Stops the test before the fixed indexes below could run past the form.
  ASSERT_EQ(req->form.size(), 3u);
  const FormPart& file = req->form[0];
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.file_name, "meeting.wav");
  EXPECT_EQ(file.content_type, "audio/wav");
  // The form points into the caller's buffer: the WAV is never duplicated on its way out.
  EXPECT_EQ(file.content.data(), wav.data());
  EXPECT_EQ(file.content.size(), wav.size());

  const std::pair<const char*, const char*> fields[] = {{"source", "device"},
                                                        {"title", "Запись с компьютера"}};
  // Part 0 is the file, so field i sits at i + 1.
  for (std::size_t i = 0; i < 2; ++i) {
    const FormPart& part = req->form[i + 1];
    EXPECT_EQ(part.name, fields[i].first);
    // An empty file name and content type set the plain text fields apart from the file part.
    EXPECT_EQ(part.file_name, "");
    EXPECT_EQ(part.content_type, "");
    // Content is raw bytes, so it is copied into a string to compare; the title must arrive as the
    // same UTF-8 bytes.
    EXPECT_EQ(std::string(part.content.begin(), part.content.end()), fields[i].second);
  }
}

TEST(ServiceRequest, UploadReadsOnlyTheBodyOfASuccess) {
  // An empty WAV is accepted: building the request does not check the recording's length.
  auto req = build_upload_request("https://h/api", "t", {});
  // Tests that the callback is set before calling it, since calling an empty std::function throws.
  ASSERT_TRUE(req.has_value() && req->wants_body);
  // The statuses sit on both edges of the success range: 200 and 299 are read, 199 and 300 are
  // not.
  for (int status : {200, 201, 204, 299}) EXPECT_TRUE(req->wants_body(status)) << status;
  for (int status : {0, 100, 199, 300, 302, 401, 404, 500, 599})
    EXPECT_FALSE(req->wants_body(status)) << status;
}

TEST(ServiceRequest, TokenThatNoHeaderMayCarryFailsBeforeAnyTraffic) {
  struct Case {
    std::string token;
    bool allowed;
  };
  // Spaces, tabs and bytes above ASCII may pass; other control characters and DEL may not. CR and
  // LF matter most, since they would end the header and let the token begin another one. The NUL
  // case gives its length so that the final NUL is part of the token.
  const Case cases[] = {
      {"abc", true},
      {"with space and\ttab", true},
      {"visible!#$%&'*+-.^_`|~", true},
      {"utf8-токен", true},
      {"line\nbreak", false},
      {"carriage\rreturn", false},
      {"Bearer x\r\nX-Injected: 1", false},
      {std::string("nul\0", 4), false},
      {"unit\x1fsep", false},
      {"del\x7f", false},
  };
  const std::vector<std::uint8_t> wav(100, 1);
  for (const auto& c : cases) {
    // A new transport for each token, so its request count starts at zero.
    testing::FakeHttpTransport http;
    // The service would accept the upload, so a failure can come only from the token check.
    http.answer = HttpAnswer{201, "{}"};
    auto result = upload_meeting(http, "https://h/api", c.token, wav);
    if (c.allowed) {
      EXPECT_TRUE(result.has_value()) << c.token;
      EXPECT_EQ(http.seen().size(), 1u) << c.token;
    } else {
      // The raw upload error is turned into the text a user sees, the same one stop_record returns
      // for such a token.
      EXPECT_EQ(testing::in_user_words(std::move(result)),
                std::unexpected(std::string("Ошибка загрузки: builder error")))
          << c.token;
      EXPECT_TRUE(http.seen().empty()) << "a request went out for " << c.token;
    }
  }
}

}  // namespace
}  // namespace talko
