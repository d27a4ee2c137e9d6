#include "core/Budget.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(BudgetTest, Presets) {
    EXPECT_EQ(Budget::quick(), (Budget{12, 300.0, 150'000, 0.5, 30, 300.0, 4}));
    EXPECT_EQ(Budget::standard(), (Budget{30, 900.0, 400'000, 1.0, 80, 300.0, 4}));
    EXPECT_EQ(storedForm(Budget::standard()),
              JSONValue::parse(R"({"maxTurns":30,"maxWallSeconds":900,"maxTotalTokens":400000,
        "maxCostUSD":1,"maxToolCalls":80,"maxSubprocessSeconds":300,"maxConcurrentTasks":4})"));
    EXPECT_EQ(decode<Budget>(storedForm(Budget::standard())), Budget::standard());
}

TEST(BudgetTest, ReadingNeedsAllSevenAndKeepsOddValues) {
    JSONValue json = encode(Budget{0, 1.0, 2, -1.0, 3, 4.0, 5});
    json.set("extra", JSONValue(true));
    EXPECT_EQ(decode<Budget>(json), (Budget{0, 1.0, 2, -1.0, 3, 4.0, 5}));
    json.remove("maxConcurrentTasks");
    EXPECT_THROW(decode<Budget>(json), DecodingError);
}

} // namespace
} // namespace tarq
