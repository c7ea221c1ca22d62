/*
 * Exercises both directions of the bridge's JSON text: requests parsed into id, command and
 * arguments, and command results formatted as answers. A refused request comes back as an error
 * value that keeps whatever id could be read, so the failure can still be matched to its call.
 * Size and nesting limits are tested relative to the header's constants, so the cases follow a
 * changed limit.
 */
#include "lib/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talko {
namespace {

using nlohmann::json;

TEST(BridgeProtocol, ParsesIdCommandAndArguments) {
  auto r =
      parse_bridge_request(R"({"id":"a-1","cmd":"login","args":{"email":"x","password":"y"},"extra":true})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->id, json("a-1"));
  EXPECT_EQ(r->cmd, "login");
  EXPECT_EQ(r->args, json({{"email", "x"}, {"password", "y"}}));

  // An absent id or args arrives as JSON null, not as a refusal; only cmd is left in this request.
  auto bare = parse_bridge_request(R"({"cmd":"is_logged_in"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->id.is_null());
  EXPECT_TRUE(bare->args.is_null());
}

TEST(BridgeProtocol, RefusesMalformedInputWithAnErrorValue) {
  // Opening and closing brackets balance, so the args case built from them is valid JSON and only
  // its depth can get it refused.
  const std::string deep_open(kMaxBridgeNesting + 1, '[');
  const std::string deep_close(kMaxBridgeNesting + 1, ']');
  const struct {
    std::string text;
    json id;  // the id the error must still carry
  } cases[] = {
      {"", nullptr},
      {"not json", nullptr},
      {"{\"cmd\":\"login\"", nullptr},
      {"[1,2]", nullptr},
      {"\"cmd\"", nullptr},
      {"null", nullptr},
      {R"({"id":7})", 7},
      {R"({"id":7,"cmd":5})", 7},
      {R"({"id":[1],"cmd":null})", json::array({1})},
      {R"({"cmd":"x","args":)" + deep_open + deep_close + "}", nullptr},
      {std::string("{\"cmd\":\"x\",\"args\":\"") + std::string(kMaxBridgeRequestBytes, 'a') + "\"}", nullptr},
      {std::string("{\"cmd\":\"\xff\xfe\"}"), nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_bridge_request(c.text);
    ASSERT_FALSE(r.has_value()) << c.text.substr(0, 80);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().id, c.id) << c.text.substr(0, 80);
  }
}

TEST(BridgeProtocol, BracketsInsideStringsDoNotCountAsNesting) {
  // Ten times the limit in brackets, all inside one string. The escaped quote after them must not
  // end that string; it and the following bracket are the two extra characters in the size check.
  const std::string brackets(10 * kMaxBridgeNesting, '[');
  auto r = parse_bridge_request(R"({"cmd":"open_url","args":{"url":")" + brackets + R"(\"]"}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->args["url"].get<std::string>().size(), brackets.size() + 2);

  // The enclosing object takes one level itself, so this nesting lands exactly on the limit and
  // must pass.
  const std::string nest_ok =
      std::string(kMaxBridgeNesting - 1, '[') + std::string(kMaxBridgeNesting - 1, ']');
  EXPECT_TRUE(parse_bridge_request(R"({"cmd":"x","args":)" + nest_ok + "}").has_value());
}

TEST(BridgeProtocol, AnswersAreOneCompactLineInTheDocumentedOrder) {
  EXPECT_EQ(format_bridge_answer(3, CommandResult(true)), R"({"id":3,"ok":true,"value":true})");
  EXPECT_EQ(format_bridge_answer("x", CommandResult(nullptr)), R"({"id":"x","ok":true,"value":null})");
  EXPECT_EQ(format_bridge_answer(nullptr, std::unexpected(std::string("Запись уже идёт"))),
            R"({"id":null,"ok":false,"error":"Запись уже идёт"})");
  // Text that is not UTF-8 (it can come from the service) is replaced, never thrown on.
  const std::string line = format_bridge_answer(1, std::unexpected(std::string("bad \xff byte\nnext")));
  // A raw line break would split the answer in two, so it has to appear as an escape.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("\\n"), std::string::npos);
  EXPECT_TRUE(json::accept(line));
}

}  // namespace
}  // namespace talko
