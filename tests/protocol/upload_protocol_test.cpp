// The upload over real TLS against the local service: the exact bytes of the form, the WAV
// stored intact, and how every status turns into an outcome.
#include <fstream>
#include <iterator>
#include <set>

#include "protocol_fixture.hpp"
#include "service/login_request.hpp"
#include "service/upload_request.hpp"

namespace talko::testing {
namespace {

using nlohmann::json;
using Result = std::expected<json, std::string>;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class UploadProtocol : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    if (HasFatalFailure()) return;
    auto t = in_user_words(
        request_login(*http, service->api_base(), service->demo_email(), service->demo_password()));
    ASSERT_TRUE(t.has_value()) << t.error();
    token = *t;
  }
  Result upload(std::vector<std::uint8_t> wav) {
    return in_user_words(upload_meeting(*http, service->api_base(), token, std::move(wav)));
  }

  std::string token;
};

TEST_F(UploadProtocol, WireCarriesTheBearerTokenAndTheThreePartForm) {
  const auto wav = noise_wav(750000, 7);  // 1.5 MB: past the size where curl would ask to continue
  ASSERT_TRUE(upload(wav).has_value());
  const auto seen = service->requests();
  ASSERT_EQ(seen.size(), 2u);  // the login, then the upload
  const WireRequest& r = seen[1];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/meetings");
  EXPECT_EQ(r.version, "HTTP/1.1");

  std::multiset<std::string> names;
  for (const auto& [name, value] : r.headers) names.insert(name);
  EXPECT_EQ(names,
            (std::multiset<std::string>{"Host", "Authorization", "Accept", "Content-Type", "Content-Length"}))
      << "no User-Agent, Accept-Encoding, Expect or Transfer-Encoding";
  EXPECT_EQ(r.header("Authorization"), std::vector<std::string>{"Bearer " + token});
  EXPECT_EQ(r.header("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(r.header("Content-Length"), std::vector<std::string>{std::to_string(r.body.size())});

  const std::string type = r.header("Content-Type").at(0);
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string b = type.substr(prefix.size());
  const std::string expected =
      "--" + b + "\r\n" +
      "Content-Disposition: form-data; name=\"file\"; filename=\"meeting.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n" +
      as_text(wav) + "\r\n--" + b + "\r\n" +
      "Content-Disposition: form-data; name=\"source\"\r\n\r\ndevice\r\n--" + b + "\r\n" +
      "Content-Disposition: form-data; name=\"title\"\r\n\r\nЗапись с компьютера\r\n--" + b + "--\r\n";
  EXPECT_EQ(r.body.size(), expected.size());
  EXPECT_TRUE(r.body == expected) << "the form differs from the expected bytes";
}

TEST_F(UploadProtocol, ServiceStoresTheWavIntactAndDescribesTheMeeting) {
  // Large enough to cross many of curl's buffers.
  const auto wav = noise_wav(10 * 48000 * 3, 11);  // 30 s, 2.9 MB
  auto answer = upload(wav);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_object()) << answer->dump();
  EXPECT_EQ((*answer)["title"], "Запись с компьютера");
  EXPECT_EQ((*answer)["source"], "device");
  EXPECT_EQ((*answer)["file_name"], "meeting.wav");
  EXPECT_EQ((*answer)["content_type"], "audio/wav");
  EXPECT_EQ((*answer)["duration_seconds"], 30.0);
  const std::string id = (*answer)["id"];
  EXPECT_TRUE(read_file(service->data_dir() + "/" + id + ".wav") == as_text(wav)) << "stored WAV differs";

  const auto [status, page] = service->call("GET", "/app");
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("/app/audio/" + id + ".wav"), std::string::npos);
  const auto [audio_status, audio] = service->call("GET", "/app/audio/" + id + ".wav");
  EXPECT_EQ(audio_status, 200);
  EXPECT_TRUE(audio == as_text(wav));
}

TEST_F(UploadProtocol, AnswerIsReadByItsStatus) {
  struct Case {
    const char* what;
    json answer;
    Result expected;
  };
  const json meeting = {{"id", "m1"}, {"status", "processing"}, {"title", "Запись с компьютера"}};
  const Case cases[] = {
      {"201 with the meeting", {{"status", 201}, {"json", meeting}}, meeting},
      {"200 with an array", {{"status", 200}, {"body", "[1,2]"}}, json::array({1, 2})},
      {"201 with an empty body", {{"status", 201}, {"body", ""}}, json::object()},
      {"204", {{"status", 204}}, json::object()},
      {"200 with HTML",
       {{"status", 200}, {"content_type", "text/html"}, {"body", "<p>ok</p>"}},
       json::object()},
      {"201 broken off mid-body", {{"status", 201}, {"json", meeting}, {"drop", "mid_body"}}, json::object()},
      {"201 larger than any answer",
       {{"status", 201}, {"body", "[\"" + std::string(17 << 20, 'x') + "\"]"}},
       json::object()},
      {"401 whatever it says",
       {{"status", 401}, {"body", R"({"token":"new"})"}},
       std::unexpected("Сессия истекла — войдите заново")},
      {"500 with its own phrase",
       {{"status", 500}, {"reason", "All Fine"}, {"body", "oops"}},
       std::unexpected("Talko вернула ошибку (500 Internal Server Error)")},
      {"500 broken off mid-body",
       {{"status", 500}, {"body", "a long error page"}, {"drop", "mid_body"}},
       std::unexpected("Talko вернула ошибку (500 Internal Server Error)")},
      {"599",
       {{"status", 599}, {"reason", "Custom"}},
       std::unexpected("Talko вернула ошибку (599 <unknown status code>)")},
      {"404 page",
       {{"status", 404}, {"content_type", "text/html"}, {"body", "<h1>nope</h1>"}},
       std::unexpected("Talko вернула ошибку (404 Not Found)")},
      {"418", {{"status", 418}}, std::unexpected("Talko вернула ошибку (418 I'm a teapot)")},
      {"302 without Location", {{"status", 302}}, std::unexpected("Talko вернула ошибку (302 Found)")},
      {"413", {{"status", 413}}, std::unexpected("Talko вернула ошибку (413 Payload Too Large)")},
  };
  const auto wav = noise_wav(1000, 3);
  for (const auto& c : cases) {
    service->script(c.answer);
    EXPECT_EQ(upload(wav), c.expected) << c.what;
  }
}

TEST_F(UploadProtocol, NoAnswerIsAnUploadErrorWithTheUploadUrl) {
  const std::string failed = "Ошибка загрузки: error sending request for url (" + upload_url() + ")";
  // The first drop comes while a 20 MB body is still on its way out.
  for (const char* drop : {"before_reading", "before_answer", "in_headers"}) {
    service->script({{"drop", drop}, {"match", "/api/meetings"}});
    EXPECT_EQ(upload(noise_wav(10'000'000, 5)), std::unexpected(failed)) << drop;
  }
}

TEST_F(UploadProtocol, ExpiredTokenIsRefusedByTheRealService) {
  token = "no-longer-valid";
  EXPECT_EQ(upload(noise_wav(1000, 1)), std::unexpected("Сессия истекла — войдите заново"));
}

}  // namespace
}  // namespace talko::testing
