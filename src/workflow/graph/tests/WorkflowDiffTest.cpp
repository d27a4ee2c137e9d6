#include "workflow/graph/WorkflowDiff.h"

#include "workflow/graph/tests/GraphTesting.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace tarq::workflow {
namespace {

using graph_testing::document;
using graph_testing::Lines;

Lines summaries(const std::vector<WorkflowChange>& changes) {
    Lines out;
    for (const auto& change : changes)
        out.push_back(change.summary());
    return out;
}

TEST(WorkflowDiffTest, SummarisesEachKindOfChange) {
    const struct {
        const char* label;
        const char* before;
        const char* after;
        Lines expected;
    } rows[] = {
        {"identical", "  steps: [{id: a, fail: x}]\n", "  steps: [{id: a, fail: x}]\n", {}},
        {"triggers", "  triggers: [manual]\n", "  triggers: [login]\n", {"Triggers changed"}},
        {"parameters added and modified",
         "  parameters: [{name: limit, type: integer, default: 1}]\n",
         "  parameters: [{name: since, type: string}, {name: limit, type: integer, default: 2}]\n",
         {"Parameters changed: added since; modified limit"}},
        {"a parameter renamed",
         "  parameters: [{name: old, type: string}]\n",
         "  parameters: [{name: new, type: string}]\n",
         {"Parameters changed: added new; removed old"}},
        {"parameters reordered only",
         "  parameters: [{name: a, type: string}, {name: b, type: string}]\n",
         "  parameters: [{name: b, type: string}, {name: a, type: string}]\n",
         {"Parameters changed: "}},
        {"permissions",
         "  permissions: {filesystem: {read: [~/in]}, network: [a.example]}\n",
         "  permissions: {filesystem: {read: [~/in], write: [~/out]}, clipboard: {read: true}}\n",
         {"Permissions changed (security-relevant): added filesystem.write: ~/out, clipboard.read; "
          "removed network: a.example"}},
        {"permissions reordered only",
         "  permissions: {network: [a, b]}\n",
         "  permissions: {network: [b, a]}\n",
         {"Permissions changed (security-relevant): "}},
        {"budget",
         "  budget: {maxToolCalls: 3}\n",
         "  budget: {maxToolCalls: 4}\n",
         {"Budget changed"}},
        {"variables", "  variables: {n: 1}\n", "  variables: {n: 1.5}\n", {"Variables changed"}},
        {"layout",
         "  steps: [{id: a, fail: x}]\n",
         "  steps: [{id: a, fail: x}]\n  layout: {a: {x: 1, y: 2}}\n",
         {"Layout changed"}},
        {"a step's fields",
         "  steps: [{id: fetch, tool: web.get, with: {url: a}}]\n",
         "  steps: [{id: fetch, tool: web.get, with: {url: b}, timeoutSeconds: 5}]\n",
         {"Step 'fetch' modified: arguments, time limit"}},
        {"a transform's expression and its retries",
         "  steps: [{id: transform, transform: \"${{ a }}\"}]\n",
         "  steps: [{id: transform, transform: \"${{ b }}\", retry: {maxAttempts: 2}}]\n",
         {"Step 'transform' modified: expression, retries"}},
        {"a step's kind with common fields around it",
         "  steps: [{id: a, name: A, tool: t, onError: h}, {id: h, fail: x}]\n",
         "  steps: [{id: a, name: B, agent: p, continueOnError: true}, {id: h, fail: x}]\n",
         {"Step 'a' modified: name, step kind, continue on error, error handler"}},
        {"a step renamed",
         "  steps: [{id: a, fail: x}, {id: b, fail: x, needs: [a]}]\n",
         "  steps: [{id: z, fail: x}, {id: b, fail: x, needs: [z]}]\n",
         {"Step 'a' removed", "Step 'z' added", "Step 'b' modified: the steps it waits for"}},
        {"neighbours swapped",
         "  steps: [{id: a, fail: x}, {id: b, fail: x}]\n",
         "  steps: [{id: b, fail: x}, {id: a, fail: x}]\n",
         {"Step 'b' moved"}},
        {"into a foreach body; the container's body is not its field",
         "  steps: [{id: a, fail: x}, {id: each, foreach: [1], steps: [{id: b, fail: x}]}]\n",
         "  steps: [{id: each, foreach: [1], steps: [{id: a, fail: x}, {id: b, fail: x}]}]\n",
         {"Step 'a' moved"}},
        {"between parallel branches, with a change",
         "  steps: [{id: p, parallel: [{name: l, steps: [{id: a, fail: x}]}, {name: r, steps: "
         "[]}]}]\n",
         "  steps: [{id: p, parallel: [{name: l, steps: []}, {name: r, steps: [{id: a, fail: "
         "y}]}]}]\n",
         {"Step 'a' modified: failure message", "Step 'a' moved"}},
        {"inside the handler list",
         "  onError: [{id: h, fail: x}]\n",
         "  onError: [{id: h, fail: y}]\n",
         {"Workflow-level error handler changed"}},
        {"from the main steps into the handler list",
         "  steps: [{id: a, fail: x}]\n",
         "  steps: []\n  onError: [{id: a, fail: x}]\n",
         {"Step 'a' removed", "Workflow-level error handler changed"}},
        {"repeated ids compare with the first old occurrence",
         R"(  steps:
    - {id: a, fail: x}
    - {id: each, foreach: [1], steps: [{id: a, fail: y}]}
)",
         R"(  steps:
    - {id: a, fail: z}
    - {id: each, foreach: [1], steps: [{id: a, fail: y}]}
)",
         // Moves are kept by id, so every occurrence of the id reports one.
         {"Step 'a' modified: failure message", "Step 'a' moved", "Step 'a' modified: failure message",
          "Step 'a' moved"}},
        {"everything in its order",
         R"(  triggers: [manual]
  variables: {v: 1}
  steps: [{id: gone, fail: x}, {id: kept, fail: x}]
  onError: [{id: h, fail: x}]
)",
         R"(  triggers: [login]
  variables: {v: 2}
  budget: {maxTokens: 9}
  steps: [{id: kept, fail: y}, {id: new, fail: x}]
  layout: {kept: {x: 0, y: 0}}
)",
         {"Triggers changed", "Budget changed", "Variables changed", "Step 'gone' removed",
          "Step 'new' added", "Step 'kept' modified: failure message", "Workflow-level error handler changed",
          "Layout changed"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(summaries(WorkflowDiff::diff(document(row.before), document(row.after))),
                  row.expected)
            << row.label;
}

TEST(WorkflowDiffTest, MetadataFieldsAreNamedInTheirOrder) {
    const auto before = document("  steps: []\n");
    auto after = before;
    after.metadata.name = "Other";
    after.apiVersion = "tarqsys/v2";
    after.metadata.tags = {"x"};
    const auto changes = WorkflowDiff::diff(before, after);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0],
              WorkflowChange(WorkflowChange::MetadataChanged{{"apiVersion", "name", "tags"}}));
    EXPECT_EQ(changes[0].summary(), "Metadata changed: apiVersion, name, tags");
}

TEST(WorkflowDiffTest, OnlyPermissionChangesAreSecurityRelevant) {
    EXPECT_TRUE(WorkflowChange(WorkflowChange::PermissionsChanged{}).isSecurityRelevant());
    EXPECT_FALSE(WorkflowChange(WorkflowChange::BudgetChanged{}).isSecurityRelevant());
    EXPECT_FALSE(WorkflowChange(WorkflowChange::StepAdded{"a"}).isSecurityRelevant());
}

TEST(WorkflowDiffTest, FlattensPermissionsInCategoryOrder) {
    WorkflowPermissions permissions;
    permissions.screen = {"display"};
    permissions.notifications = true;
    permissions.clipboard = {true, true};
    permissions.secrets = {"token"};
    permissions.browser = {"b.example"};
    permissions.network = {"n.example"};
    permissions.apps = {{"org.a"}, {"org.b"}, {"org.c"}};
    permissions.scripts = {"bash"};
    permissions.processes = {"git", "git"};
    permissions.filesystem = {{"~/r"}, {"~/w"}, {"~/d"}};
    EXPECT_EQ(WorkflowDiff::permissionEntries(permissions),
              (Lines{"filesystem.read: ~/r", "filesystem.write: ~/w", "filesystem.delete: ~/d",
                     "processes: git", "processes: git", "scripts: bash", "apps.automation: org.a",
                     "apps.accessibility: org.b", "apps.control: org.c", "network: n.example",
                     "browser: b.example", "secrets: token", "clipboard.read", "clipboard.write",
                     "notifications", "screen: display"}));
}

TEST(WorkflowDiffTest, LongestCommonSubsequenceStepsBackAlongTheOldListOnTies) {
    using IDs = std::vector<std::string>;
    using Set = std::set<std::string>;
    EXPECT_EQ(WorkflowDiff::longestCommonSubsequence({"a", "b"}, {"b", "a"}), Set{"a"});
    EXPECT_EQ(WorkflowDiff::longestCommonSubsequence({"a", "b", "c", "d"}, {"b", "c", "a", "d"}),
              (Set{"b", "c", "d"}));
    EXPECT_EQ(WorkflowDiff::longestCommonSubsequence({}, IDs{"a"}), Set{});
    EXPECT_EQ(WorkflowDiff::longestCommonSubsequence({"a", "b"}, {"a", "b"}), (Set{"a", "b"}));
}

// The walk back through the whole table, as the rule states it.
std::set<std::string> fullTableSubsequence(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b) {
    std::set<std::string> common;
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            at(i, j) = a[i - 1] == b[j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
        if (a[i - 1] == b[j - 1]) {
            common.insert(a[i - 1]);
            --i;
            --j;
        } else if (at(i - 1, j) < at(i, j - 1)) {
            --j;
        } else {
            --i;
        }
    }
    return common;
}

TEST(WorkflowDiffTest, LongestCommonSubsequenceMeetsWhatTheFullTableWalkMeets) {
    std::mt19937 random(11);
    const auto list = [&](std::size_t length, int alphabet) {
        std::vector<std::string> ids;
        for (std::size_t k = 0; k < length; ++k)
            ids.push_back(alphabet > 0 ? fmt::format("s{}", random() % alphabet) : fmt::format("s{}", k));
        if (alphabet <= 0)
            std::shuffle(ids.begin(), ids.end(), random);
        return ids;
    };
    // Repeated ids (duplicates are matched too), and permutations of distinct
    // ids as a reordered step list gives them; tiny blocks force every band
    // of the walk to be rebuilt from the rows above it.
    for (int round = 0; round < 400; ++round) {
        const int alphabet = round % 4 == 0 ? 0 : 2 + round % 7;
        const auto a = list(random() % 40, alphabet);
        auto b = alphabet == 0 ? a : list(random() % 40, alphabet);
        if (alphabet == 0)
            std::shuffle(b.begin(), b.end(), random);
        const auto expected = fullTableSubsequence(a, b);
        for (const std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{1} << 20})
            ASSERT_EQ(WorkflowDiff::longestCommonSubsequence(a, b, block), expected)
                << "round " << round << ", block of " << block << " cells";
    }
    // A long shuffled list with a few moved in order, through many levels of halving.
    auto a = list(1500, 0);
    auto b = a;
    std::shuffle(b.begin() + 200, b.begin() + 900, random);
    std::rotate(b.begin(), b.begin() + 37, b.end());
    EXPECT_EQ(WorkflowDiff::longestCommonSubsequence(a, b, 4096), fullTableSubsequence(a, b));
}

TEST(WorkflowDiffTest, ComparesEveryFieldOfAKind) {
    const auto before = document(R"(  steps:
    - {id: f, foreach: "${{ x }}", as: a, concurrency: 1, collect: s1, steps: [{id: s1, fail: x}]}
    - {id: w, while: x, maxIterations: 2, steps: []}
    - {id: s, switch: x, cases: [{value: 1, steps: [t]}], default: []}
    - {id: t, transform: x}
    - {id: o, output: {a: 1}, artifacts: [x]}
    - {id: p, parallel: [{name: l, steps: [{id: pl, fail: x}]}]}
)");
    const auto after = document(R"(  steps:
    - {id: f, foreach: "${{ y }}", as: b, concurrency: 2, steps: [{id: s1, fail: x}]}
    - {id: w, while: y, maxIterations: 3, steps: []}
    - {id: s, switch: y, cases: [{value: 2, steps: [t]}], default: [t]}
    - {id: t, transform: x, into: v}
    - {id: o, output: {a: 2}, artifacts: [y]}
    - {id: p, parallel: [{name: l, steps: [{id: pl, fail: y}]}]}
)");
    EXPECT_EQ(summaries(WorkflowDiff::diff(before, after)),
              (Lines{"Step 'f' modified: items, item name, concurrency, collected result",
                     "Step 'w' modified: loop condition, iteration limit",
                     "Step 's' modified: value switched on, cases, default steps",
                     "Step 't' modified: result variable",
                     "Step 'o' modified: output values, artifacts", "Step 'pl' modified: failure message"}))
        << "a parallel compares its branch names only";
}

} // namespace
} // namespace tarq::workflow
