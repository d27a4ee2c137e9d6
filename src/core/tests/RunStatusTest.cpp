#include "core/RunStatus.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace tarq {
namespace {

using enum RunStatus;

TEST(RunStatusTest, StoredTextsAndTerminalCases) {
    const auto cases = allCases<RunStatus>();
    ASSERT_EQ(cases.size(), 13u);
    EXPECT_EQ(cases.front(), queued);
    EXPECT_EQ(cases.back(), recoveryRequired);
    std::vector<RunStatus> active;
    for (const RunStatus status : cases) {
        EXPECT_EQ(decode<RunStatus>(encode(status)), status) << enumName(status);
        if (!isTerminal(status))
            active.push_back(status);
    }
    EXPECT_EQ(active, (std::vector{queued, running, paused, recovering, waitingApproval}));
    EXPECT_EQ(encode(waitingApproval), JSONValue("WAITING_APPROVAL"));
    EXPECT_EQ(encode(partiallySucceeded), JSONValue("PARTIALLY_SUCCEEDED"));
    for (const char* text : {"queued", "Queued", " QUEUED", ""})
        EXPECT_EQ(enumFromName<RunStatus>(text), std::nullopt) << '"' << text << '"';
    EXPECT_THROW(decode<RunStatus>(JSONValue("running")), DecodingError);
    EXPECT_THROW(decode<RunStatus>(JSONValue(1)), DecodingError);
}

// The allowed pairs, written out; every other pair of the 169 is refused.
const std::set<std::pair<RunStatus, RunStatus>> kAllowed = {
    {queued, running},
    {queued, waitingApproval},
    {queued, failed},
    {queued, canceled},
    {running, paused},
    {running, recovering},
    {running, waitingApproval},
    {running, succeeded},
    {running, partiallySucceeded},
    {running, failed},
    {running, canceled},
    {running, timedOut},
    {running, blockedPermission},
    {running, budgetExceeded},
    {running, recoveryRequired},
    {paused, running},
    {paused, failed},
    {paused, canceled},
    {paused, timedOut},
    {recovering, running},
    {recovering, paused},
    {recovering, waitingApproval},
    {recovering, succeeded},
    {recovering, partiallySucceeded},
    {recovering, failed},
    {recovering, canceled},
    {recovering, timedOut},
    {recovering, blockedPermission},
    {recovering, budgetExceeded},
    {recovering, recoveryRequired},
    {waitingApproval, running},
    {waitingApproval, paused},
    {waitingApproval, failed},
    {waitingApproval, canceled},
    {waitingApproval, timedOut},
    {waitingApproval, blockedPermission},
    {recoveryRequired, recovering},
    {recoveryRequired, canceled},
};

TEST(RunStatusTest, TransitionTable) {
    ASSERT_EQ(kAllowed.size(), 38u);
    for (const RunStatus from : allCases<RunStatus>()) {
        for (const RunStatus to : allCases<RunStatus>()) {
            EXPECT_EQ(canTransition(from, to), kAllowed.contains({from, to}))
                << enumName(from) << " -> " << enumName(to);
        }
    }
}

} // namespace
} // namespace tarq
