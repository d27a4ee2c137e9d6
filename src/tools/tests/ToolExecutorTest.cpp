#include "tools/ToolExecutor.h"

#include "tools/ProcessRunner.h"
#include "tools/ToolSupport.h"
#include "tools/tests/ExecutorTestSupport.h"
#include "tools/tests/ProcessTestSupport.h"

#include "core/InMemoryRunEventSink.h"
#include "core/ToolError.h"

#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>

namespace tarq::tools {
namespace {

namespace fs = std::filesystem;
using namespace support;
using tarq::test::eventually;

constexpr std::string_view kMarker = "\n… [output truncated: ";

class ToolExecutorTest : public ::testing::Test {
protected:
    ToolExecutorTest()
        : m_paths(PathResolver::Options{.home = m_home.path().string(),
                                        .dataFolder = (m_home / "data").string()}) {}

    ToolExecutor::Services services(SecretResolving* secrets) {
        return {.registry = m_registry,
                .policy = m_policy,
                .approvals = m_approvals,
                .audit = &m_journal,
                .events = &m_journal,
                .secrets = secrets,
                .redactor = m_redactor,
                .paths = m_paths};
    }

    std::shared_ptr<TestTool> add(ToolManifest manifest, TestTool::Work work = nullptr,
                                  TestTool::Requirements requirements = nullptr) {
        auto tool = std::make_shared<TestTool>(std::move(manifest), std::move(work),
                                               std::move(requirements));
        m_registry.registerTool(tool);
        return tool;
    }

    InvocationContext context(std::string runID = "run-1") const {
        auto made = contextFor(std::move(runID), m_home.path().string());
        fs::create_directories(made.artifactsDirectory);
        return made;
    }

    ToolResult invoke(const ToolCall& call, const InvocationContext& invocation) {
        return m_executor.invoke(call, invocation, {});
    }
    ToolResult invoke(const ToolCall& call) { return invoke(call, context()); }

    std::future<ToolResult> start(ToolCall call, InvocationContext invocation) {
        return std::async(std::launch::async, [this, call = std::move(call),
                                               invocation = std::move(invocation)] {
            return m_executor.invoke(call, invocation, {});
        });
    }

    std::string home(const std::string& relative) const { return (m_home / relative).string(); }

    tarq::test::TempDir m_home;
    PathResolver m_paths;
    Redactor m_redactor;
    ToolRegistry m_registry;
    FakePolicy m_policy;
    FakeApprovals m_approvals;
    Journal m_journal;
    MapSecrets m_secrets;
    ToolExecutor m_executor{services(&m_secrets)};
};

bool isReady(const std::future<ToolResult>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A run keeps the list for its whole length: through the interface it must be
// the registry's own list, not a copy made per run.
TEST_F(ToolExecutorTest, SharesTheRegistrysManifestListThroughTheInterface) {
    add(manifestFor("test.b"));
    add(manifestFor("test.a"));
    ToolInvoking& invoking = m_executor;
    const auto shared = invoking.manifestSnapshot();
    EXPECT_EQ(shared, m_registry.manifestSnapshot());
    ASSERT_EQ(shared->size(), 2u);
    EXPECT_EQ(shared->front().identifier, "test.a");
}

TEST_F(ToolExecutorTest, AnUnknownToolFailsNotFound) {
    const auto result = invoke(callOf("c1", "nope.tool", JSONValue::object({{"password", "x"}})));
    EXPECT_EQ(result.status, ToolStatus::failed);
    EXPECT_EQ(result.failure, (ToolFailure{"not_found", "Unknown tool nope.tool",
                                           "Use one of the registered tool identifiers.", false}));
    EXPECT_EQ(m_journal.kinds(), (std::vector<std::string>{"event:toolRequested", "audit:toolFailed",
                                                           "event:toolFinished"}));
    const auto events = m_journal.events();
    EXPECT_EQ(events[0].data,
              JSONValue::object({{"callID", "c1"},
                                 {"toolID", "nope.tool"},
                                 {"arguments", JSONValue::object({{"password", "«redacted»"}})}}));
    const auto audit = m_journal.audits().front();
    EXPECT_EQ(audit.toolID, "nope.tool");
    EXPECT_EQ(audit.tier, std::nullopt);
    EXPECT_EQ(events[1].data.find("tier"), nullptr);
    EXPECT_TRUE(m_policy.requests().empty());
    EXPECT_EQ(m_executor.inFlightCount(), 0u);
}

TEST_F(ToolExecutorTest, RefusesBeforeThePolicy) {
    std::vector<std::string> tenNames;
    std::map<std::string, JSONSchema> properties;
    for (char name = 'a'; name < 'a' + 10; ++name) {
        tenNames.emplace_back(1, name);
        properties.emplace(std::string(1, name), JSONSchema::string());
    }
    const auto artifacts = context().artifactsDirectory;
    struct Row {
        const char* label;
        std::function<void(ToolManifest&, ToolCall&)> change;
        TestTool::Requirements requirements;
        ToolStatus status;
        std::string message;
    };
    const auto reading = [](std::string path) {
        return [path](const ToolInput&, const ToolExecutionContext&) {
            return ToolRequirements{{Capability::FileRead{"/tmp/fine"}, Capability::FileRead{path}},
                                    ApprovalTier::readOnly, "read"};
        };
    };
    const std::vector<Row> rows = {
        {"ten schema violations",
         [&](ToolManifest& m, ToolCall&) {
             m.inputSchema = JSONSchema::object(properties, tenNames, true);
         },
         nullptr, ToolStatus::invalidInput,
         "Arguments do not match the schema of test.tool: a: required property is missing; b: "
         "required property is missing; c: required property is missing; d: required property is "
         "missing; e: required property is missing; f: required property is missing; g: required "
         "property is missing; h: required property is missing"},
        {"dry run without support", [](ToolManifest&, ToolCall& c) { c.dryRun = true; }, nullptr,
         ToolStatus::unsupported, "test.tool does not support dry runs; nothing was executed"},
        {"requirements throw", nullptr,
         [](const ToolInput&, const ToolExecutionContext&) -> ToolRequirements {
             throw ToolError::notFound("No such file: x");
         },
         ToolStatus::failed, "No such file: x"},
        {"protected location", nullptr, reading(home(".ssh/id_rsa")), ToolStatus::denied,
         "test.tool targets a protected location (~/.ssh/id_rsa) that no grant can cover"},
        {"protected location reached from the artifacts folder", nullptr,
         reading(artifacts + "/../.ssh/config"), ToolStatus::denied,
         "test.tool targets a protected location (~/.ssh/config) that no grant can cover"},
    };
    for (const auto& row : rows) {
        auto manifest = manifestFor("test.tool");
        auto call = callOf("c1", "test.tool");
        if (row.change)
            row.change(manifest, call);
        auto tool = add(manifest, nullptr, row.requirements);
        const auto result = invoke(call);
        EXPECT_EQ(result.status, row.status) << row.label;
        ASSERT_TRUE(result.failure) << row.label;
        EXPECT_EQ(result.failure->message, row.message) << row.label;
        EXPECT_EQ(tool->runs(), 0) << row.label;
        m_registry.unregister("test.tool");
    }
    EXPECT_TRUE(m_policy.requests().empty());
    // The protection refusals are audited as violations before the call's own entry.
    std::vector<std::string> violations;
    for (const auto& entry : m_journal.audits()) {
        if (entry.kind == AuditEntry::Kind::policyViolation)
            violations.push_back(*entry.data.find("capability")->asString());
    }
    EXPECT_EQ(violations, (std::vector<std::string>{"file.read → " + home(".ssh/id_rsa"),
                                                    "file.read → " + home(".ssh/config")}));
}

TEST_F(ToolExecutorTest, CanonicalPathsDecideTheArtifactsExemptionAndThePolicy) {
    auto invocation = context();
    const auto artifacts = invocation.artifactsDirectory;
    fs::create_directories(home("Documents"));
    fs::create_symlink(home("Documents"), artifacts + "/out");
    m_policy.runConfinement.writeRoots = {"/already"};
    m_policy.decide = [](const AccessRequest&) { return PolicyDecision::Allow{{"g1"}}; };
    ToolExecutionContext seen;
    auto manifest = manifestFor("test.tool");
    manifest.defaultTimeoutSeconds = 120;
    add(manifest,
        [&](const ToolInput&, const ToolExecutionContext& context) {
            seen = context;
            return ToolResult::success(JSONValue("ok"), "ok");
        },
        [&](const ToolInput&, const ToolExecutionContext&) {
            return ToolRequirements{{Capability::FileWrite{artifacts + "/report.txt"},
                                     Capability::FileWrite{artifacts + "/out/x.txt"},
                                     Capability::FileRead{artifacts + "/sub/../../Documents/y"},
                                     Capability::Network{"example.com"}},
                                    ApprovalTier::readOnly, "write a report"};
        });

    const auto result =
        invoke(callOf("c1", "test.tool", JSONValue::object({{"timeoutSeconds", 30}})), invocation);
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    const std::vector<Capability> canonical = {Capability::FileWrite{artifacts + "/report.txt"},
                                               Capability::FileWrite{home("Documents/x.txt")},
                                               Capability::FileRead{home("Documents/y")},
                                               Capability::Network{"example.com"}};
    ASSERT_EQ(m_policy.requests().size(), 1u);
    EXPECT_EQ(m_policy.requests()[0].capabilities,
              std::vector<Capability>(canonical.begin() + 1, canonical.end()));
    EXPECT_EQ(seen.timeoutSeconds, 30);
    EXPECT_EQ(seen.confinement.writeRoots,
              (std::vector<std::string>{"/already", artifacts + "/report.txt",
                                        home("Documents/x.txt")}));
    EXPECT_EQ(seen.confinement.readRoots, std::vector<std::string>{home("Documents/y")});
    EXPECT_EQ(seen.confinement.networkHosts, std::vector<std::string>{"example.com"});
    EXPECT_EQ(m_policy.consumed(),
              (std::vector<std::pair<std::string, std::vector<std::string>>>{{"c1", {"g1"}}}));
    JSONValue::Array shown;
    for (const auto& capability : canonical)
        shown.emplace_back(capability.displayString());
    EXPECT_EQ(*m_journal.audits().back().data.find("capabilities"), JSONValue(shown));

    // An artifacts folder of "/" exempts nothing.
    invocation.artifactsDirectory = "/";
    invoke(callOf("c2", "test.tool"), invocation);
    EXPECT_EQ(m_policy.requests()[1].capabilities, canonical);
}

TEST_F(ToolExecutorTest, APolicyDenialEndsTheCall) {
    m_policy.decide = [](const AccessRequest&) { return PolicyDecision::Deny{"not today"}; };
    auto manifest = manifestFor("test.tool");
    manifest.sideEffect = SideEffect::write;
    manifest.defaultTier = ApprovalTier::reversibleWrite;
    auto tool = add(manifest);
    const auto result = invoke(callOf("c1", "test.tool"));
    EXPECT_EQ(result.status, ToolStatus::denied);
    EXPECT_EQ(result.failure, ToolError::permissionDenied("Policy refused test.tool: not today").failure());
    EXPECT_EQ(tool->runs(), 0);
    EXPECT_TRUE(m_policy.consumed().empty());
    const auto audit = m_journal.audits().back();
    EXPECT_EQ(audit.kind, AuditEntry::Kind::toolDenied);
    EXPECT_EQ(audit.tier, ApprovalTier::reversibleWrite);
    EXPECT_EQ(*audit.data.find("tier"), JSONValue(1));
    EXPECT_EQ(m_policy.requests()[0].sideEffect, SideEffect::write);
}

TEST_F(ToolExecutorTest, AsksForApprovalAndRecordsTheAnswerInOrder) {
    struct Row {
        const char* label;
        ApprovalResponse answer;
        ToolStatus status;
        std::vector<std::string> kinds;
        std::string message;
    };
    const std::vector<std::string> granted = {
        "event:toolRequested",  "event:approvalRequested", "audit:approvalRequested",
        "event:approvalResolved", "audit:approvalGranted", "audit:toolExecuted",
        "event:toolFinished"};
    const std::vector<std::string> refused = {
        "event:toolRequested",  "event:approvalRequested", "audit:approvalRequested",
        "event:approvalResolved", "audit:approvalDenied",  "audit:toolDenied",
        "event:toolFinished"};
    const std::vector<Row> rows = {
        {"approve once", ApprovalResponse::ApproveOnce{}, ToolStatus::succeeded, granted, ""},
        {"approve for the run", ApprovalResponse::ApproveForRun{}, ToolStatus::succeeded, granted, ""},
        {"refused with a reason", ApprovalResponse::Deny{"too risky"}, ToolStatus::notApproved,
         refused, "test.tool was not approved. The user refused: too risky"},
        {"refused", ApprovalResponse::Deny{""}, ToolStatus::notApproved, refused,
         "test.tool was not approved. The user refused."},
        {"nobody answered", ApprovalResponse::Unanswered{}, ToolStatus::notApproved, refused,
         "test.tool was not approved. Nobody answered the approval request."},
    };
    m_policy.decide = [](const AccessRequest& access) {
        return PolicyDecision::NeedsApproval{
            {"ap-1", access, {Capability::Network{"example.com"}}, "needs the network", Date()}};
    };
    auto manifest = manifestFor("test.tool");
    manifest.sideEffect = SideEffect::external;
    manifest.defaultTier = ApprovalTier::consequential;
    std::vector<std::string> hostsSeen;
    add(manifest,
        [&](const ToolInput&, const ToolExecutionContext& context) {
            hostsSeen = context.confinement.networkHosts;
            return ToolResult::success(nullptr, "sent");
        },
        [](const ToolInput&, const ToolExecutionContext&) {
            return ToolRequirements{{Capability::Network{"example.com"}}, ApprovalTier::consequential,
                                    "send a message"};
        });
    for (const auto& row : rows) {
        Journal journal;
        ToolExecutor executor({.registry = m_registry, .policy = m_policy, .approvals = m_approvals,
                               .audit = &journal, .events = &journal, .redactor = m_redactor,
                               .paths = m_paths});
        m_approvals.answer = row.answer;
        m_policy.runConfinement.networkHosts = {"granted.example"};
        const auto result = executor.invoke(callOf("c1", "test.tool"), context(), {});
        EXPECT_EQ(result.status, row.status) << row.label;
        EXPECT_EQ(journal.kinds(), row.kinds) << row.label;
        const auto events = journal.events();
        EXPECT_EQ(events[1].data,
                  JSONValue::object({{"callID", "c1"},
                                     {"toolID", "test.tool"},
                                     {"approvalID", "ap-1"},
                                     {"tier", 2},
                                     {"summary", "send a message"},
                                     {"reason", "needs the network"},
                                     {"missing", JSONValue::array({"network → example.com"})},
                                     {"arguments", JSONValue::object()}}))
            << row.label;
        EXPECT_EQ(*events[2].data.find("approved"), JSONValue(row.answer.isApproval())) << row.label;
        if (row.answer.isApproval()) {
            EXPECT_EQ(*journal.audits()[1].data.find("grantIDs"), JSONValue::array({"g-approved"}));
            EXPECT_EQ(hostsSeen, (std::vector<std::string>{"granted.example", "example.com"}));
            EXPECT_EQ(m_policy.consumed().back(),
                      (std::pair<std::string, std::vector<std::string>>{"c1", {"g-approved"}}));
        } else {
            EXPECT_EQ(result.failure->message, row.message) << row.label;
            EXPECT_EQ(result.failure->code, "not_approved");
            EXPECT_EQ(journal.audits()[1].detail, row.message.substr(strlen("test.tool was not approved. ")));
        }
    }
}

// A caller that passes a sink (a workflow run's event stream) receives every
// event of the call there, approvals included, and the executor's own sink
// none; the audit trail is unchanged.
TEST_F(ToolExecutorTest, TheCallersSinkTakesTheCallsEvents) {
    m_policy.decide = [](const AccessRequest& access) {
        return PolicyDecision::NeedsApproval{{"ap-1", access, {}, "asks every time", Date()}};
    };
    m_approvals.answer = ApprovalResponse::ApproveOnce{};
    add(manifestFor("test.tool"));
    auto invocation = context();
    auto callers = std::make_shared<InMemoryRunEventSink>();
    invocation.events = callers;
    EXPECT_EQ(invoke(callOf("c1", "test.tool"), invocation).status, ToolStatus::succeeded);
    std::vector<RunEvent::Kind> kinds;
    for (const auto& event : callers->events()) {
        kinds.push_back(event.kind);
        EXPECT_EQ(event.runID, "run-1");
    }
    EXPECT_EQ(kinds, (std::vector{RunEvent::Kind::toolRequested, RunEvent::Kind::approvalRequested,
                                  RunEvent::Kind::approvalResolved, RunEvent::Kind::toolFinished}));
    EXPECT_EQ(m_journal.kinds(), (std::vector<std::string>{"audit:approvalRequested",
                                                           "audit:approvalGranted",
                                                           "audit:toolExecuted"}));
}

// A stop while the call waits for approval is nobody's refusal of it: a
// plain stop says the run was stopped; a stop whose reason was noted first
// (the emergency stop's) ends the call canceled with that reason.
TEST_F(ToolExecutorTest, AStopWhileWaitingForApprovalSaysWhatStoppedIt) {
    const struct {
        std::optional<std::string> noted;
        ToolStatus status;
        const char* message;
    } cases[] = {
        {std::nullopt, ToolStatus::notApproved,
         "test.tool was not approved. The run was stopped before the approval was answered."},
        {"Stopped by the emergency stop.", ToolStatus::canceled,
         "test.tool was not run. Stopped by the emergency stop. It ended the call while it waited for approval."},
    };
    m_policy.decide = [](const AccessRequest& access) {
        return PolicyDecision::NeedsApproval{{"ap-1", access, {}, "why", Date()}};
    };
    auto tool = add(manifestFor("test.tool"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto asked = m_approvals.askedCount();
        auto call = start(callOf("c1", "test.tool"), context());
        ASSERT_TRUE(eventually([&] { return m_approvals.askedCount() == asked + 1; }));
        EXPECT_EQ(m_executor.inFlightCount(), 1u);
        if (c.noted)
            m_executor.noteStopReason(*c.noted);
        m_executor.cancel("run-1");
        const auto result = call.get();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.failure->message, c.message);
        EXPECT_EQ(tool->runs(), 0);
        EXPECT_EQ(m_executor.inFlightCount(), 0u);
    }
}

TEST_F(ToolExecutorTest, ReplaysSucceededCallsWithTheSameKeyInTheSameRun) {
    int counter = 0;
    std::mutex mutex;
    auto tool = add(manifestFor("test.tool"), [&](const ToolInput&, const ToolExecutionContext&) {
        std::lock_guard lock(mutex);
        ++counter;
        return ToolResult::success(counter, "run " + std::to_string(counter));
    });
    auto keyed = callOf("c1", "test.tool");
    keyed.idempotencyKey = "k";
    EXPECT_EQ(invoke(keyed).output, JSONValue(1));
    const auto replayed = invoke(keyed);
    EXPECT_EQ(replayed.output, JSONValue(1));
    EXPECT_EQ(tool->runs(), 1);
    EXPECT_EQ(m_journal.audits().back().detail, "Replayed stored result: run 1");
    const auto finished = m_journal.events().back();
    EXPECT_EQ(finished.text, "run 1");
    EXPECT_EQ(*finished.data.find("replayed"), JSONValue(true));

    EXPECT_EQ(invoke(keyed, context("run-2")).output, JSONValue(2));
    m_executor.forgetRun("run-1");
    m_executor.forgetRun("never-ran");
    EXPECT_EQ(invoke(keyed).output, JSONValue(3));
    EXPECT_EQ(tool->runs(), 3);
}

TEST_F(ToolExecutorTest, ADuplicateWaitsForTheFirstCall) {
    Gate gate;
    std::atomic<bool> fail = false;
    auto tool = add(manifestFor("test.tool"), [&](const ToolInput&, const ToolExecutionContext&) {
        gate.wait();
        if (fail)
            return ToolResult::fromFailure(ToolStatus::failed, {"io", "broken", std::nullopt, false});
        return ToolResult::success(JSONValue("once"), "once");
    });
    auto keyed = callOf("c1", "test.tool");
    keyed.idempotencyKey = "k";
    auto first = start(keyed, context());
    ASSERT_TRUE(eventually([&] { return tool->runs() == 1; }));
    auto second = start(keyed, context());
    gate.open();
    EXPECT_EQ(first.get().status, ToolStatus::succeeded);
    EXPECT_EQ(second.get().output, JSONValue("once"));
    EXPECT_EQ(tool->runs(), 1);

    // A failed first call stores nothing: the duplicate runs the tool itself.
    fail = true;
    keyed.idempotencyKey = "k2";
    EXPECT_EQ(invoke(keyed).status, ToolStatus::failed);
    EXPECT_EQ(invoke(keyed).status, ToolStatus::failed);
    EXPECT_EQ(tool->runs(), 3);
}

// Calls of a serial tool are admitted one at a time in arrival order; a call
// stopped while it waits leaves the line at once.
TEST_F(ToolExecutorTest, SerialCallsRunOneAtATimeInArrivalOrder) {
    std::mutex mutex;
    std::vector<std::string> started;
    std::map<std::string, Gate> gates;
    auto manifest = manifestFor("test.serial");
    manifest.concurrency = ToolConcurrency::serial;
    add(manifest, [&](const ToolInput& input, const ToolExecutionContext&) {
        const auto name = input.string("name");
        Gate* gate = nullptr;
        {
            std::lock_guard lock(mutex);
            started.push_back(name);
            gate = &gates[name];
        }
        gate->wait();
        return ToolResult::success(JSONValue(name), name);
    });
    auto other = manifestFor("test.other");
    other.concurrency = ToolConcurrency::serial;
    add(other);
    const auto named = [](const std::string& name) {
        return callOf("c-" + name, "test.serial", JSONValue::object({{"name", name}}));
    };
    const auto hasStarted = [&](std::size_t count) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            return started.size() == count;
        });
    };
    {
        std::lock_guard lock(mutex);
        for (const char* name : {"a", "b", "c", "d"})
            gates[name];
    }

    auto a = start(named("a"), context());
    ASSERT_TRUE(hasStarted(1));
    auto b = start(named("b"), context());
    ASSERT_TRUE(eventually([&] { return m_executor.slotWaiterCount() == 1; }));
    auto d = start(named("d"), context("run-d"));
    ASSERT_TRUE(eventually([&] { return m_executor.slotWaiterCount() == 2; }));
    auto c = start(named("c"), context());
    ASSERT_TRUE(eventually([&] { return m_executor.slotWaiterCount() == 3; }));
    EXPECT_EQ(invoke(callOf("o1", "test.other")).status, ToolStatus::succeeded);

    m_executor.cancel("run-d");
    EXPECT_EQ(d.get().status, ToolStatus::canceled);
    EXPECT_EQ(m_executor.slotWaiterCount(), 2u);
    for (const char* name : {"a", "b", "c"}) {
        gates[name].open();
    }
    EXPECT_EQ(a.get().status, ToolStatus::succeeded);
    EXPECT_EQ(b.get().status, ToolStatus::succeeded);
    EXPECT_EQ(c.get().status, ToolStatus::succeeded);
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ToolExecutorTest, ExclusiveToolsShareOneSlot) {
    Gate gate;
    auto exclusive = manifestFor("test.first");
    exclusive.concurrency = ToolConcurrency::exclusive;
    auto first = add(exclusive, [&](const ToolInput&, const ToolExecutionContext&) {
        gate.wait();
        return ToolResult::success(nullptr, "first");
    });
    exclusive.identifier = "test.second";
    auto second = add(exclusive);
    add(manifestFor("test.free"));

    auto one = start(callOf("c1", "test.first"), context());
    ASSERT_TRUE(eventually([&] { return first->runs() == 1; }));
    auto two = start(callOf("c2", "test.second"), context());
    ASSERT_TRUE(eventually([&] { return m_executor.slotWaiterCount() == 1; }));
    EXPECT_EQ(invoke(callOf("c3", "test.free")).status, ToolStatus::succeeded);
    EXPECT_EQ(second->runs(), 0);
    gate.open();
    EXPECT_EQ(one.get().status, ToolStatus::succeeded);
    EXPECT_EQ(two.get().status, ToolStatus::succeeded);
}

TEST_F(ToolExecutorTest, TimesOutAndAbandonsToolsThatDoNotStop) {
    Gate release;
    std::atomic<int> ended = 0;
    struct Row {
        const char* label;
        TestTool::Work work;
    };
    const std::vector<Row> rows = {
        {"stops when told",
         [](const ToolInput&, const ToolExecutionContext& context) -> ToolResult {
             Gate().wait(context.stop);
             throw CancellationError();
         }},
        {"answers during the grace",
         [](const ToolInput&, const ToolExecutionContext& context) {
             Gate().wait(context.stop);
             return ToolResult::success(nullptr, "late");
         }},
        {"ignores the stop",
         [&](const ToolInput&, const ToolExecutionContext&) {
             release.wait();
             ++ended;
             return ToolResult::success(nullptr, "much later");
         }},
    };
    m_executor.setUnwindGrace(0.2);
    auto invocation = context();
    invocation.maxToolSeconds = 0.2;
    for (const auto& row : rows) {
        auto manifest = manifestFor("test.slow");
        manifest.concurrency = ToolConcurrency::serial;
        add(manifest, row.work);
        const auto result = invoke(callOf("c1", "test.slow"), invocation);
        EXPECT_EQ(result.status, ToolStatus::timedOut) << row.label;
        EXPECT_EQ(result.failure,
                  (ToolFailure{"timeout", "Timed out after 0 s", std::nullopt, true}))
            << row.label;
        m_registry.unregister("test.slow");
    }
    // The abandoned call's slot is free while its tool still runs.
    auto manifest = manifestFor("test.slow");
    manifest.concurrency = ToolConcurrency::serial;
    add(manifest);
    EXPECT_EQ(invoke(callOf("c2", "test.slow"), invocation).status, ToolStatus::succeeded);
    EXPECT_EQ(ended, 0);
    release.open();
    EXPECT_TRUE(eventually([&] { return ended == 1; }));
}

TEST_F(ToolExecutorTest, CancelStopsTheCallsOfOneRunOrAll) {
    auto tool = add(manifestFor("test.wait"), [](const ToolInput&, const ToolExecutionContext& context) {
        Gate().wait(context.stop);
        return ToolResult::success(nullptr, "stopped");
    });
    auto a1 = start(callOf("a1", "test.wait"), context("run-a"));
    auto a2 = start(callOf("a2", "test.wait"), context("run-a"));
    auto b1 = start(callOf("b1", "test.wait"), context("run-b"));
    ASSERT_TRUE(eventually([&] { return tool->runs() == 3; }));
    m_executor.cancel("run-a");
    EXPECT_EQ(a1.get().status, ToolStatus::canceled);
    EXPECT_EQ(a2.get().failure, ToolError::canceled().failure());
    EXPECT_FALSE(isReady(b1));
    EXPECT_EQ(m_executor.inFlightCount(), 1u);
    m_executor.cancelAll();
    EXPECT_EQ(b1.get().status, ToolStatus::canceled);

    // The caller's own token.
    std::stop_source stop;
    auto own = std::async(std::launch::async, [&] {
        return m_executor.invoke(callOf("c1", "test.wait"), context(), stop.get_token());
    });
    ASSERT_TRUE(eventually([&] { return tool->runs() == 4; }));
    stop.request_stop();
    EXPECT_EQ(own.get().status, ToolStatus::canceled);
}

TEST_F(ToolExecutorTest, BoundsTheOutputAndTheSummary) {
    auto manifest = manifestFor("test.big");
    manifest.outputIsUntrusted = true;
    add(manifest, [](const ToolInput&, const ToolExecutionContext&) {
        return ToolResult::success(std::string(300'000, 'x'), std::string(5000, 's'));
    });
    const auto result = invoke(callOf("c1", "test.big"));
    EXPECT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(*result.output.asString(),
              std::string(32'768, 'x') + std::string(kMarker) + "267232 more bytes]");
    EXPECT_TRUE(result.truncated);
    EXPECT_TRUE(result.untrusted);
    const auto bounded = std::string(2000, 's') + std::string(kMarker) + "3000 more bytes]";
    EXPECT_EQ(result.summary, bounded);
    EXPECT_EQ(m_journal.audits().back().detail, bounded);
    const auto finished = m_journal.events().back();
    EXPECT_EQ(finished.text, bounded);
    EXPECT_EQ(*finished.data.find("truncated"), JSONValue(true));
    EXPECT_EQ(*finished.data.find("status"), JSONValue("succeeded"));
    EXPECT_EQ(finished.data.find("capabilities"), nullptr);
}

// The output is not stored with the run, so a program's exit code goes into
// the call's event for the history to read; the call still succeeded.
TEST_F(ToolExecutorTest, RecordsAProgramsExitCodeWithTheCall) {
    const struct {
        const char* label;
        JSONValue output;
        std::optional<std::int64_t> recorded;
    } cases[] = {
        {"a non-zero code", JSONValue::object({{"exitCode", 2}, {"stdout", ""}}), 2},
        {"code 0", JSONValue::object({{"exitCode", 0}}), 0},
        {"no code", JSONValue::object({{"stdout", "x"}}), std::nullopt},
        {"a code that is no integer", JSONValue::object({{"exitCode", "2"}}), std::nullopt},
    };
    int call = 0;
    for (const auto& row : cases) {
        const std::string id = "test.exit" + std::to_string(call++);
        add(manifestFor(id), [output = row.output](const ToolInput&, const ToolExecutionContext&) {
            return ToolResult::success(output, "exited");
        });
        EXPECT_EQ(invoke(callOf("c" + id, id)).status, ToolStatus::succeeded) << row.label;
        const auto events = m_journal.events();
        const JSONValue* code = events.back().data.find("exitCode");
        EXPECT_EQ(code ? code->intValue() : std::nullopt, row.recorded) << row.label;
        EXPECT_EQ(events.back().data.find("workflowID"), nullptr) << row.label;
    }
    // A workflow's call names the workflow, which went on past the code.
    auto invocation = context();
    invocation.workflowID = "nightly";
    invoke(callOf("c-workflow", "test.exit0"), invocation);
    const auto events = m_journal.events();
    const JSONValue* workflow = events.back().data.find("workflowID");
    ASSERT_NE(workflow, nullptr);
    EXPECT_EQ(*workflow, JSONValue("nightly"));
}

TEST_F(ToolExecutorTest, ChecksTheOutputOfASuccess) {
    auto manifest = manifestFor("test.shape");
    manifest.outputSchema =
        JSONSchema::object({{"count", JSONSchema::integer()}}, {"count"}, false);
    auto tool = add(manifest, [](const ToolInput&, const ToolExecutionContext&) {
        return ToolResult::success(JSONValue("text"), "text");
    });
    auto keyed = callOf("c1", "test.shape");
    keyed.idempotencyKey = "k";
    const auto result = invoke(keyed);
    EXPECT_EQ(result.status, ToolStatus::failed);
    EXPECT_EQ(result.failure,
              (ToolFailure{"output_invalid",
                           "test.shape returned an output that does not match its schema: expected "
                           "object, got string",
                           std::nullopt, false}));
    invoke(keyed);
    EXPECT_EQ(tool->runs(), 2);
}

TEST_F(ToolExecutorTest, RedactsEverythingThatLeaves) {
    const std::string secret = "sk-live-0123456789abcdef";
    m_redactor.registerSecret(secret);
    auto manifest = manifestFor("test.echo");
    manifest.redactedInputKeys = {"apiKey"};
    add(manifest, [&](const ToolInput& input, const ToolExecutionContext& context) -> ToolResult {
        context.progress({ToolProgress::Stream::stdout, "key " + secret.substr(0, 10)});
        context.progress({ToolProgress::Stream::stdout, secret.substr(10) + "\n"});
        if (input.boolean("fail", false))
            throw ToolError::io("cannot use " + secret);
        return ToolResult::success(
            JSONValue::object({{"echo", secret}}), "echoed " + secret,
            {Artifact{"a1", "/tmp/echo.txt", "file", 4, std::nullopt, Date(), "holds " + secret}});
    });
    std::vector<std::pair<std::string, ToolProgress>> progress;
    auto invocation = context();
    invocation.progress = [&](const std::string& callID, const ToolProgress& piece) {
        progress.emplace_back(callID, piece);
    };
    const auto arguments = JSONValue::object({{"apiKey", "abc"}, {"note", secret}});
    const auto result = invoke(callOf("c1", "test.echo", arguments), invocation);
    EXPECT_EQ(result.output, JSONValue::object({{"echo", "«redacted»"}}));
    EXPECT_EQ(result.summary, "echoed «redacted»");
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(result.artifacts[0].note, "holds «redacted»");
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, ToolProgress>>{
                            {"c1", {ToolProgress::Stream::stdout, "key «redacted»\n"}}}));
    const auto shown = JSONValue::object({{"apiKey", "«redacted»"}, {"note", "«redacted»"}});
    EXPECT_EQ(*m_journal.events().front().data.find("arguments"), shown);
    EXPECT_EQ(*m_journal.audits().back().data.find("arguments"), shown);

    const auto failed = invoke(callOf("c2", "test.echo", JSONValue::object({{"fail", true}})));
    EXPECT_EQ(failed.failure->message, "cannot use «redacted»");
    EXPECT_EQ(m_journal.events().back().text, "cannot use «redacted»");
}

TEST_F(ToolExecutorTest, GivesToolsOnlyTheSecretsTheyDeclared) {
    m_secrets.values = {{"db", "correct-horse-battery"}, {"other", "never-handed-out"}};
    std::optional<ToolError> refusal;
    add(manifestFor("test.secret"),
        [&](const ToolInput&, const ToolExecutionContext& context) {
            refusal = test::thrown<ToolError>([&] { context.secrets->secret("other", context.stop); });
            const auto value = context.secrets->secret("db", context.stop);
            return ToolResult::success(JSONValue(value), "got it");
        },
        [](const ToolInput&, const ToolExecutionContext& context) {
            EXPECT_FALSE(context.secrets);
            return ToolRequirements{{Capability::Secret{"db"}}, ApprovalTier::readOnly, "use db"};
        });
    const auto result = invoke(callOf("c1", "test.secret"));
    EXPECT_EQ(result.output, JSONValue("«redacted»"));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, ToolError::permissionDenied("Secret other was not declared by this call"));
    const auto audits = m_journal.audits();
    ASSERT_EQ(audits.size(), 2u);
    EXPECT_EQ(audits[0].kind, AuditEntry::Kind::secretUsed);
    EXPECT_EQ(audits[0].detail, "Secret reference db used");
    EXPECT_EQ(audits[0].data, JSONValue::object({{"reference", "db"}}));
    EXPECT_EQ(audits[0].tier, std::nullopt);

    ToolExecutor withoutSecrets(services(nullptr));
    m_registry.unregister("test.secret");
    bool hadResolver = true;
    add(manifestFor("test.secret"), [&](const ToolInput&, const ToolExecutionContext& context) {
        hadResolver = context.secrets != nullptr;
        return ToolResult::success(nullptr, "none");
    });
    withoutSecrets.invoke(callOf("c2", "test.secret"), context(), {});
    EXPECT_FALSE(hadResolver);
}

// A stopped or timed-out call's child process dies with its whole group.
TEST_F(ToolExecutorTest, StoppingACallKillsItsChildProcesses) {
    ProcessRunner runner;
    add(manifestFor("test.shell"), [&](const ToolInput& input, const ToolExecutionContext& context) {
        ProcessSpec spec{.executable = "/bin/sh",
                         .arguments = {"-c", "sleep 300 & echo $! > '" + input.string("dir") +
                                                 "/child'; echo $$ > '" + input.string("dir") +
                                                 "/shell'; wait"},
                         .workingDirectory = context.workingDirectory,
                         .timeoutSeconds = 600,
                         .maxOutputBytes = 1024,
                         .killGraceSeconds = 1};
        const auto output = ToolSupport::run(spec, context, runner);
        output.throwIfInterrupted(context.timeoutSeconds);
        return ToolResult::success(nullptr, "exited");
    });
    struct Row {
        const char* label;
        double maxSeconds;
        ToolStatus status;
    };
    for (const Row& row : {Row{"cancelled", 600, ToolStatus::canceled},
                           Row{"timed out", 1, ToolStatus::timedOut}}) {
        test::TempDir folder;
        auto invocation = context();
        invocation.maxToolSeconds = row.maxSeconds;
        auto call = start(callOf("c1", "test.shell",
                                 JSONValue::object({{"dir", folder.path().string()}})),
                          invocation);
        const auto child = pidInFile(folder / "child");
        const auto shell = pidInFile(folder / "shell");
        ASSERT_TRUE(child && shell) << row.label;
        Reaper reaper;
        reaper.add(*child);
        reaper.add(*shell);
        if (row.status == ToolStatus::canceled)
            m_executor.cancel("run-1");
        EXPECT_EQ(call.get().status, row.status) << row.label;
        EXPECT_TRUE(eventually([&] { return hasEnded(*child) && hasEnded(*shell); })) << row.label;
    }
}

} // namespace
} // namespace tarq::tools
