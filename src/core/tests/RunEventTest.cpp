#include "core/RunEvent.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(RunEventTest, StoredForm) {
    const RunEvent event{"e1",
                         "r1",
                         0,
                         Date::fromReferenceSeconds(2.5),
                         RunEvent::Kind::toolFinished,
                         std::nullopt,
                         "done",
                         JSONValue()};
    const JSONValue json = storedForm(event);
    EXPECT_EQ(json, JSONValue::parse(R"({"id":"e1","runID":"r1","seq":0,"timestamp":2.5,
        "kind":"toolFinished","text":"done","data":null})"));
    EXPECT_EQ(decode<RunEvent>(json), event);

    RunEvent numbered = event;
    numbered.seq = 4;
    numbered.stepID = "s1";
    EXPECT_NE(numbered, event);
    EXPECT_EQ(decode<RunEvent>(encode(numbered)), numbered);

    EXPECT_EQ(allCases<RunEvent::Kind>().size(), 20u);
    JSONValue otherCase = json;
    otherCase.set("kind", JSONValue("ToolFinished"));
    EXPECT_THROW(decode<RunEvent>(otherCase), DecodingError);
    JSONValue withoutData = json;
    withoutData.remove("data");
    EXPECT_THROW(decode<RunEvent>(withoutData), DecodingError);
}

} // namespace
} // namespace tarq
