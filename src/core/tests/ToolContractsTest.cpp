#include "core/ToolContracts.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarq {
namespace {

TEST(ToolContractsTest, CallTimeLimit) {
    ToolManifest manifest;
    manifest.defaultTimeoutSeconds = 600;
    struct Row {
        const char* label;
        JSONValue arguments;
        double limit;
    };
    const std::vector<Row> rows = {
        {"argument 5", JSONValue::object({{"timeoutSeconds", 5}}), 5},
        {"argument 2.5", JSONValue::object({{"timeoutSeconds", 2.5}}), 2.5},
        {"argument above the cap", JSONValue::object({{"timeoutSeconds", 1000}}), 300},
        {"argument 0", JSONValue::object({{"timeoutSeconds", 0}}), 300},
        {"negative argument", JSONValue::object({{"timeoutSeconds", -5}}), 300},
        {"string argument", JSONValue::object({{"timeoutSeconds", "5"}}), 300},
        {"no argument", JSONValue::object(), 300},
        {"arguments not an object", JSONValue::array({5}), 300},
    };
    for (const auto& row : rows)
        EXPECT_EQ(callTimeLimit(manifest, row.arguments, 300), row.limit) << row.label;
    manifest.defaultTimeoutSeconds = 120;
    EXPECT_EQ(callTimeLimit(manifest, JSONValue::object(), 600), 120);
    EXPECT_EQ(callTimeLimit(manifest, JSONValue::object(), std::nan("")), 120);
}

TEST(ToolContractsTest, ToolCallJSONForm) {
    const ToolCall call{"c1", "filesystem.read", JSONValue::object({{"path", "/a"}}), false,
                        std::nullopt};
    const JSONValue json = encode(call);
    EXPECT_EQ(json, JSONValue::parse(R"({"id":"c1","toolID":"filesystem.read",
                                         "arguments":{"path":"/a"},"dryRun":false})"));
    EXPECT_EQ(decode<ToolCall>(json), call);
    ToolCall keyed = call;
    keyed.idempotencyKey = "k";
    EXPECT_EQ(decode<ToolCall>(encode(keyed)), keyed);
    EXPECT_NE(keyed, call);
    JSONValue withoutFlag = json;
    withoutFlag.remove("dryRun");
    EXPECT_THROW(decode<ToolCall>(withoutFlag), DecodingError);
}

} // namespace
} // namespace tarq
