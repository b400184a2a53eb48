/*
 * Checks the typed records for app server messages against their JSON form in both directions.
 * json::encode and json::decode are paired, so most tests encode a record, compare the text or
 * keys, and decode it again to an equal record. Optional members are left out when empty and read
 * back as empty from null or a missing key, while a missing or mistyped required member makes
 * decoding throw JsonDecodeError. Unlike the live message lines, this text is not sorted by key,
 * leaves slashes plain and has no closing line feed.
 */
#include "codex/AppServerInitializeParams.hpp"
#include "codex/AppServerThreadStartParams.hpp"
#include "codex/AppServerTurnStartParams.hpp"
#include "codex/JSONRPCMethodNotification.hpp"
#include "codex/JSONRPCNotification.hpp"
#include "codex/JSONRPCRequest.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

TEST(AppServerWireRecordsTests, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    EXPECT_EQ(json::dump(json::encode(AppServerThreadStartParams{})), "{}");
    // A null optional counts as absent, and a key the record does not know is ignored.
    EXPECT_EQ(json::decode<AppServerThreadStartParams>(Json::parse(R"({"model":null,"extra":1})")),
              AppServerThreadStartParams{});

    const AppServerTextElement element{.byteRange = {.start = 0, .end = 4}, .placeholder = std::nullopt};
    EXPECT_EQ(json::dump(json::encode(element)), R"({"byteRange":{"start":0,"end":4}})");

    JSONRPCRequest<AppServerThreadStartParams> request;
    request.method = "thread/start";
    request.id = 2;
    // Params is a required member, so it is written as {} even when everything inside it is empty;
    // the empty trace is left out.
    EXPECT_EQ(json::dump(json::encode(request)), R"({"method":"thread/start","id":2,"params":{}})");
    // An id of 2.0 decodes as 2, since it has no fractional part.
    EXPECT_EQ(json::decode<JSONRPCRequest<AppServerThreadStartParams>>(
                  Json::parse(R"({"method":"thread/start","id":2.0,"params":{},"trace":null})")),
              request);
}

TEST(AppServerWireRecordsTests, EveryRecordRoundTripsUnderItsKeys) {
    JSONRPCRequest<AppServerTurnStartParams> turn;
    turn.method = "turn/start";
    turn.id = 3;
    turn.params.threadId = "thread-1";
    // The byte range is half open: "@file" starts at byte 8 of the text and its last byte is 12,
    // so end is 13.
    turn.params.input = {AppServerTurnInput{
        .type = "text",
        .text = "look at @file",
        .textElements = {AppServerTextElement{.byteRange = {.start = 8, .end = 13}, .placeholder = "@file"}}}};
    turn.trace = W3CTraceContext{.traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",
                                 .tracestate = "vendor=1"};
    const auto encoded = json::encode(turn);
    // The round trip below would also pass if encoding and decoding shared a wrong key, so the
    // wire name text_elements is checked by itself.
    EXPECT_EQ(encoded["params"]["input"][0].contains("text_elements"), true);
    EXPECT_EQ(encoded["params"]["input"][0].contains("textElements"), false);
    EXPECT_EQ(json::decode<JSONRPCRequest<AppServerTurnStartParams>>(encoded), turn);

    const auto initialize = AppServerInitializeParams::tolvarine();
    EXPECT_EQ(json::dump(json::encode(initialize)),
              R"({"clientInfo":{"name":"Tolvarine","title":"Tolvarine","version":"v0.37.8"},)"
              R"("capabilities":{"experimentalApi":false,"requestAttestation":false,)"
              R"("mcpServerOpenaiFormElicitation":false,"optOutNotificationMethods":[]}})");
    EXPECT_EQ(json::decode<AppServerInitializeParams>(json::encode(initialize)), initialize);

    // Setting ephemeral to false matters: it must come back as a given false and not be dropped
    // like an absent value.
    const JSONRPCNotification<AppServerThreadStartParams> notification{.method = "note",
                                                                       .params = {.model = "m",
                                                                                  .cwd = "/p",
                                                                                  .approvalPolicy = "never",
                                                                                  .approvalsReviewer = "user",
                                                                                  .sandbox = "read-only",
                                                                                  .ephemeral = false}};
    EXPECT_EQ(json::decode<JSONRPCNotification<AppServerThreadStartParams>>(json::encode(notification)), notification);
    EXPECT_EQ(json::dump(json::encode(JSONRPCMethodNotification{.method = "initialized"})),
              R"({"method":"initialized"})");
}

TEST(AppServerWireRecordsTests, DecodingRequiresEveryNonOptionalMember) {
    const auto turn = Json::parse(
        R"({"method":"turn/start","id":3,"params":{"threadId":"t","input":[{"type":"text","text":"x","text_elements":[]}]}})");
    // The unbroken message has to decode, or the throws expected below would prove nothing about
    // the single change made to it.
    EXPECT_NO_THROW(json::decode<JSONRPCRequest<AppServerTurnStartParams>>(turn));
    // Each pair names one place and the value put there. The id may be neither a string nor a
    // number with a fraction, and null does not stand in for the empty list that text_elements
    // accepts.
    const std::vector<std::pair<Json::json_pointer, Json>> breakages = {
        {Json::json_pointer("/id"), "3"},
        {Json::json_pointer("/id"), 3.5},
        {Json::json_pointer("/method"), nullptr},
        {Json::json_pointer("/params/threadId"), 7},
        {Json::json_pointer("/params/input/0/text_elements"), nullptr},
    };
    for (const auto& [pointer, value] : breakages) {
        // A fresh copy for each breakage, so that a throw can only come from the value set on the
        // next line.
        auto broken = turn;
        broken[pointer] = value;
        EXPECT_THROW(json::decode<JSONRPCRequest<AppServerTurnStartParams>>(broken), JsonDecodeError)
            << pointer.to_string();
    }
    // The C++ member name is not accepted as a key, so the required text_elements counts as
    // missing.
    auto renamed = turn;
    renamed["params"]["input"][0].erase("text_elements");
    renamed["params"]["input"][0]["textElements"] = Json::array();
    EXPECT_THROW(json::decode<JSONRPCRequest<AppServerTurnStartParams>>(renamed), JsonDecodeError);
    // The capabilities object has only one of its members, which shows that nested records are
    // checked as strictly as the outer one.
    EXPECT_THROW(
        json::decode<AppServerInitializeParams>(Json::parse(
            R"({"clientInfo":{"name":"a","title":"b","version":"c"},"capabilities":{"experimentalApi":false}})")),
        JsonDecodeError);
}

}  // namespace
}  // namespace tolvarine
