#include "core/ToolResult.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(ToolResultTest, Constructors) {
    const ToolFailure failure{"permission_denied", "Refused.", std::nullopt, false};
    const ToolResult denied = ToolResult::fromFailure(ToolStatus::denied, failure);
    EXPECT_EQ(
        denied,
        (ToolResult{.status = ToolStatus::denied, .summary = "Refused.", .failure = failure}));
    EXPECT_TRUE(denied.output.isNull());
    EXPECT_FALSE(denied.isSuccess());
    EXPECT_TRUE(ToolResult::simulated(JSONValue("would write"), "dry run").isSuccess());
    EXPECT_TRUE(ToolResult::success(JSONValue(1), "ok").isSuccess());
}

TEST(ToolResultTest, StoredForms) {
    const Artifact artifact{
        "a1", "/tmp/out.csv", "csv", 12, std::nullopt, Date::fromReferenceSeconds(1.5), ""};
    const ToolResult result =
        ToolResult::success(JSONValue::object({{"rows", 3}}), "3 rows", {artifact});
    const JSONValue json = storedForm(result);
    EXPECT_EQ(json, JSONValue::parse(R"({"status":"succeeded","output":{"rows":3},
        "summary":"3 rows","durationMs":0,"truncated":false,"untrusted":false,
        "artifacts":[{"id":"a1","path":"/tmp/out.csv","kind":"csv","bytes":12,
                      "createdAt":1.5,"note":""}]})"));
    EXPECT_EQ(decode<ToolResult>(json), result);
    JSONValue withoutFlag = json;
    withoutFlag.remove("truncated");
    EXPECT_THROW(decode<ToolResult>(withoutFlag), DecodingError);

    EXPECT_EQ(encode(ToolFailure{"io", "m", std::nullopt, false}),
              JSONValue::parse(R"({"code":"io","message":"m","retryable":false})"));
    EXPECT_EQ(decode<ToolStatus>(JSONValue("timedOut")), ToolStatus::timedOut);
    EXPECT_THROW(decode<ToolStatus>(JSONValue("timedout")), DecodingError);
    EXPECT_EQ(encode(ToolProgress::Stream::stderr), JSONValue("stderr"));
}

} // namespace
} // namespace tarq
