// The login over real TLS against the local service: what goes on the wire, and how every kind
// of answer turns into an outcome.
#include <set>

#include "protocol_fixture.hpp"
#include "service/login_request.hpp"

namespace talko::testing {
namespace {

using nlohmann::json;
using Text = std::expected<std::string, std::string>;

// Marks a text as the error side. A bare string would convert to a successful Text and compare as
// a token.
Text fails(std::string text) { return std::unexpected(std::move(text)); }

using LoginProtocol = ProtocolTest;

TEST_F(LoginProtocol, DemoAccountGetsATokenAndAWrongPasswordDoesNot) {
  auto token = request_login(*http, service->api_base(), service->demo_email(), service->demo_password());
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_GE(token->size(), 20u);
  // One extra character on the right password is enough to be refused, which shows that the
  // service really checks it.
  EXPECT_EQ(request_login(*http, service->api_base(), service->demo_email(), service->demo_password() + "x"),
            fails("Неверный email или пароль"));
}

// The credentials mix non-ASCII letters with a quote, a backslash and a newline to test the JSON
// escaping. The login itself is refused, and only the recorded request matters.
TEST_F(LoginProtocol, WireCarriesExactlyTheDescribedRequest) {
  EXPECT_EQ(request_login(*http, service->api_base(), "me@тест.рф", "p\"w\\\n✓"),
            fails("Неверный email или пароль"));
  const auto seen = service->requests();
  ASSERT_EQ(seen.size(), 1u);
  const WireRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/auth/login");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.alpn, "http/1.1") << "HTTP/2 must not be offered";
  EXPECT_TRUE(r.tls_version == "TLSv1.2" || r.tls_version == "TLSv1.3") << r.tls_version;

  // In this raw literal \n is a backslash and an n, the escaped form expected on the wire, while
  // the Cyrillic letters and the check mark stay as plain UTF-8.
  const std::string body = R"({"email":"me@тест.рф","password":"p\"w\\\n✓"})";
  EXPECT_EQ(r.body, body);
  // A multiset, so a header sent twice fails the comparison just as an unexpected one does.
  std::multiset<std::string> names;
  for (const auto& [name, value] : r.headers) names.insert(name);
  EXPECT_EQ(names, (std::multiset<std::string>{"Host", "Content-Type", "Accept", "Content-Length"}));
  EXPECT_EQ(r.header("Host"), std::vector<std::string>{"localhost:" + std::to_string(service->port())});
  EXPECT_EQ(r.header("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(r.header("Accept"), std::vector<std::string>{"*/*"});
  // size() counts bytes, not characters, which is what Content-Length needs with a UTF-8 body.
  EXPECT_EQ(r.header("Content-Length"), std::vector<std::string>{std::to_string(body.size())});
}

// A string token in a JSON body is a success even with status 500. JSON without one means wrong
// credentials even with 200, and a body that is cut off, too large or not JSON is a decoding
// error.
TEST_F(LoginProtocol, AnswerIsReadByItsBodyAloneWhateverTheStatus) {
  struct Case {
    const char* what;
    json answer;
    Text expected;
  };
  const std::string wrong = "Неверный email или пароль";
  const std::string decode = "error decoding response body";
  // The chunked row splits the JSON into pieces of 5, 10 (hex A) and 2 bytes, which join to
  // {"token":"chunk"}. The last two rows hold a valid token, so only the broken connection and the
  // 17 MiB of padding can make them fail.
  const Case cases[] = {
      {"200 with a token", {{"status", 200}, {"body", R"({"token":"abc.DEF-123"})"}}, "abc.DEF-123"},
      {"500 with a token", {{"status", 500}, {"body", R"({"token":"t500"})"}}, "t500"},
      {"503 with a token", {{"status", 503}, {"body", R"({"token":"t503","retry":true})"}}, "t503"},
      {"empty token", {{"status", 200}, {"body", R"({"token":""})"}}, ""},
      {"token sent in chunks",
       {{"raw",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\n{\"tok\r\nA\r\nen\":\"chunk\r\n2\r\n\"}\r\n0\r\n\r\n"}},
       "chunk"},
      {"token without Content-Type",
       {{"status", 200}, {"content_type", ""}, {"body", R"({"token":"bare"})"}},
       "bare"},
      {"401 without a token",
       {{"status", 401}, {"body", R"({"error":"invalid credentials"})"}},
       fails(wrong)},
      {"token is a number", {{"status", 200}, {"body", R"({"token":5})"}}, fails(wrong)},
      {"token is null", {{"status", 200}, {"body", R"({"token":null})"}}, fails(wrong)},
      {"body is an array", {{"status", 200}, {"body", R"(["token"])"}}, fails(wrong)},
      {"HTML error page",
       {{"status", 502}, {"content_type", "text/html"}, {"body", "<html>Bad Gateway</html>"}},
       fails(decode)},
      {"empty body", {{"status", 200}, {"body", ""}}, fails(decode)},
      {"no body at all", {{"status", 204}}, fails(decode)},
      {"body broken off",
       {{"status", 200}, {"body", R"({"token":"cut-in-half-here"})"}, {"drop", "mid_body"}},
       fails(decode)},
      {"body larger than any answer",
       {{"status", 200}, {"body", R"({"token":"big","pad":")" + std::string(17 << 20, 'x') + "\"}"}},
       fails(decode)},
  };
  for (const auto& c : cases) {
    // Each answer is scripted just before the one request that uses it, so the rows do not depend
    // on each other.
    service->script(c.answer);
    EXPECT_EQ(request_login(*http, service->api_base(), "a@b.c", "pw"), c.expected) << c.what;
  }
}

// Losing the connection at any point up to the headers gives this one message with the URL. Once
// the body has begun, a loss is a decoding error instead, as the table above shows.
TEST_F(LoginProtocol, NoAnswerIsNoConnectionWithTheLoginUrl) {
  const std::string no_link = "Нет связи с Talko: error sending request for url (" + login_url() + ")";
  const char* drops[] = {"before_reading", "before_answer", "in_headers"};
  for (const char* drop : drops) {
    service->script({{"drop", drop}});
    EXPECT_EQ(request_login(*http, service->api_base(), "a@b.c", "pw"), fails(no_link)) << drop;
  }
}

}  // namespace
}  // namespace talko::testing
