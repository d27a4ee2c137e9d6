#include "features/chat/tests/ChatFixture.h"

#include "core/LLMError.h"
#include "core/OneShot.h"

#include <gtest/gtest.h>

#include <future>

namespace tarq::features::chat {
namespace {

using services::test::Invocation;
using services::test::ScriptedExecution;
using test::await;
using test::eventually;
using test::Hold;
using test::hold;

struct ChatModelTest : test::ChatFixture {
    // A run that, once the chat follows it (`subscribed`), stores the message
    // it was started with, says hello live and in its events, then waits for
    // `done`.
    void scriptGreeting(Hold subscribed, Hold done, RunStatus ending = RunStatus::succeeded) {
        execution.script = [this, subscribed, done, ending](Invocation& call) {
            subscribed->wait(call);
            event(call.request.runID, RunEvent::Kind::userMessage, call.request.task.objective);
            call.observer.onTextDelta("Hel");
            call.observer.onTextDelta("lo");
            event(call.request.runID, RunEvent::Kind::assistantText, "Hello");
            done->wait(call);
            if (call.control.stopReason())
                return ScriptedExecution::finished(RunStatus::canceled, {});
            RunUsage usage;
            usage.turns = 1;
            return ScriptedExecution::finished(ending, usage);
        };
    }
};

TEST_F(ChatModelTest, AFirstMessageStoresTheConversationAndFollowsItsRunToTheOutcome) {
    Hold subscribed = hold(), done = hold();
    scriptGreeting(subscribed, done);
    const std::string message = "  Tidy the downloads folder: sort every file by its kind and date, please\n";
    sendMessage(message);
    // Until the run stores the message, the message sent stands in for it.
    ASSERT_EQ(chat.items().size(), 1u);
    EXPECT_EQ(chat.items()[0].as<ChatItemCases::User>()->text, "Tidy the downloads folder: sort every file by its kind and date, please");
    subscribed->release();

    ASSERT_TRUE(chat.activeRunID());
    const std::string runID = *chat.activeRunID();
    EXPECT_EQ(chat.draft(), "");
    ASSERT_EQ(chat.sessions().size(), 1u);
    const ChatSessionRecord& record = chat.sessions().front();
    EXPECT_EQ(record.session.title, "Tidy the downloads folder: sort every file by its kind and d");
    EXPECT_EQ(record.runIDs, std::vector<std::string>{runID});
    EXPECT_EQ(chat.currentID(), record.session.id);
    EXPECT_EQ(record.session.model.model, "gpt-test"); // the settings' default
    EXPECT_EQ(storedSessions(), chat.sessions());

    // Live text arrives while the run works; the transcript shows the stored events.
    ASSERT_TRUE(eventually([&] { return chat.streamingText() == "Hello"; })) << chat.streamingText();
    // The transcript is rebuilt when the run ends, not for every stored event.
    ASSERT_EQ(chat.items().size(), 1u);

    done->release();
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    ASSERT_TRUE(eventually([&] { return chat.items().size() == 3; }));
    EXPECT_EQ(chat.streamingText(), "");
    EXPECT_EQ(chat.activeStatus(), RunStatus::succeeded);
    EXPECT_TRUE(chat.items()[0].as<ChatItemCases::User>());
    EXPECT_EQ(chat.items()[1].as<ChatItemCases::Assistant>()->text, "Hello");
    const auto* outcome = chat.items()[2].as<ChatItemCases::Outcome>();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->summary.runID, runID);
    EXPECT_EQ(outcome->summary.status, RunStatus::succeeded);
    EXPECT_EQ(outcome->summary.usage.turns, 1);
    EXPECT_TRUE(outcome->summary.duration);
}

TEST_F(ChatModelTest, AMessageWhileARunIsFollowedSteersItAndStoresNothing) {
    Hold done = hold(), after = hold();
    auto steered = std::make_shared<std::promise<std::vector<std::string>>>();
    execution.script = [this, done, after, steered](Invocation& call) {
        event(call.request.runID, RunEvent::Kind::userMessage, call.request.task.objective);
        done->wait(call);
        // As the agent loop takes instructions in: each one stored as read.
        std::vector<std::string> read;
        for (const auto& instruction : call.control.drainSteering()) {
            event(call.request.runID, RunEvent::Kind::userMessage, instruction.text,
                  JSONValue::object({{"instruction", instruction.id}}));
            read.push_back(instruction.text);
        }
        steered->set_value(read);
        after->wait(call);
        return ScriptedExecution::finished(RunStatus::succeeded, {});
    };
    sendMessage("Write the report");
    ASSERT_TRUE(chat.activeRunID());
    const auto before = storedSessions();

    sendMessage("  Use the 2025 numbers \n");
    EXPECT_EQ(chat.draft(), "");
    EXPECT_EQ(storedSessions(), before);
    EXPECT_EQ(execution.seenRequests().size(), 1u);
    // Shown as sent at once, waiting for the run to read it.
    EXPECT_EQ(chat.queuedInstructions(), std::vector<std::string>{"Use the 2025 numbers"});
    ASSERT_FALSE(chat.items().empty());
    const auto* queued = chat.items().back().as<ChatItemCases::User>();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->text, "Use the 2025 numbers");
    EXPECT_TRUE(queued->queued);

    done->release();
    EXPECT_EQ(steered->get_future().get(), std::vector<std::string>{"Use the 2025 numbers"});
    // Read: the next rebuild shows the run's stored copy in its place.
    await([&](ChatModel::Done done) { chat.rebuild(std::move(done)); });
    EXPECT_TRUE(chat.queuedInstructions().empty());
    ASSERT_EQ(chat.items().size(), 2u);
    EXPECT_FALSE(chat.items().back().as<ChatItemCases::User>()->queued);
    EXPECT_EQ(chat.items().back().as<ChatItemCases::User>()->text, "Use the 2025 numbers");
    after->release();
    ASSERT_TRUE(eventually([&] {
        return !chat.activeRunID() && !chat.items().empty() &&
               chat.items().back().as<ChatItemCases::Outcome>();
    }));
    EXPECT_EQ(chat.draft(), "");
    EXPECT_EQ(chat.composerNote(), "");
}

// Instructions the run ends without reading (it stopped, failed, or claimed
// done in the turn they arrived in) come back into the draft, in the order
// they were sent and before what was typed since, and the composer says why.
// A user message of the same words, the objective or an answer to the
// agent's question, is not one of them.
TEST_F(ChatModelTest, InstructionsARunEndsWithoutReadingComeBackIntoTheDraft) {
    Hold done = hold();
    execution.script = [this, done](Invocation& call) {
        event(call.request.runID, RunEvent::Kind::userMessage, call.request.task.objective);
        done->wait(call);
        event(call.request.runID, RunEvent::Kind::userMessage, "fourth note"); // an answer
        return ScriptedExecution::finished(RunStatus::succeeded, {});
    };
    sendMessage("Write the report");
    ASSERT_TRUE(chat.activeRunID());
    sendMessage("fourth note");
    sendMessage("Write the report"); // the same words as the objective
    EXPECT_EQ(chat.queuedInstructions(),
              (std::vector<std::string>{"fourth note", "Write the report"}));
    chat.setDraft("and one typed since");

    done->release();
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID() && !chat.composerNote().empty(); }));
    EXPECT_EQ(chat.draft(), "fourth note\n\nWrite the report\n\nand one typed since");
    EXPECT_EQ(chat.composerNote(),
              "The run ended before the agent read these instructions, so they were not "
              "sent. They are back in the field: send them to start a new run.");
    EXPECT_TRUE(chat.queuedInstructions().empty());
    for (const ChatItem& item : chat.items()) {
        if (const auto* user = item.as<ChatItemCases::User>()) {
            EXPECT_FALSE(user->queued) << user->text;
        }
    }
    EXPECT_EQ(std::ranges::count_if(
                  chat.items(),
                  [](const ChatItem& item) { return item.as<ChatItemCases::User>() != nullptr; }),
              2)
        << "the objective and the answer";

    // Sent again, they start a new run and the note goes.
    Hold second = hold();
    execution.script = [second](Invocation& call) {
        second->wait(call);
        return ScriptedExecution::finished(RunStatus::succeeded, {});
    };
    sendMessage(chat.draft());
    EXPECT_TRUE(chat.activeRunID());
    EXPECT_EQ(chat.composerNote(), "");
    EXPECT_EQ(execution.seenRequests().size(), 2u);
    second->release();
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
}

TEST_F(ChatModelTest, PauseAndStopReachTheRunAndItsEndComesThroughTheStream) {
    auto control = std::make_shared<std::atomic<agent::RunControl*>>(nullptr);
    execution.script = [control](Invocation& call) {
        *control = &call.control;
        auto result = ScriptedExecution::untilStopped(call);
        *control = nullptr;
        return result;
    };
    sendMessage("Rename the photos");
    ASSERT_TRUE(chat.activeRunID());
    ASSERT_TRUE(eventually([&] { return control->load() != nullptr; }));

    await([&](ChatModel::Done done) { chat.togglePause(std::move(done)); });
    EXPECT_TRUE(chat.isPaused());
    EXPECT_TRUE(control->load()->isPaused());
    await([&](ChatModel::Done done) { chat.togglePause(std::move(done)); });
    EXPECT_FALSE(chat.isPaused());
    EXPECT_FALSE(control->load()->isPaused());
    chat.stop();
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    EXPECT_FALSE(chat.isPaused());
    EXPECT_EQ(chat.activeStatus(), RunStatus::canceled);
    ASSERT_TRUE(eventually([&] { return !chat.items().empty() && chat.items().back().as<ChatItemCases::Outcome>(); }));
    EXPECT_EQ(chat.items().back().as<ChatItemCases::Outcome>()->summary.status, RunStatus::canceled);
}

TEST_F(ChatModelTest, ARunThatFailsAtOnceDoesNotLeaveTheChatFollowing) {
    // The runtime's text for a key the vendor refused, with the vendor's own words.
    const std::string refused = LLMError::authentication("invalid x-api-key").what();
    execution.script = [this, refused](Invocation& call) {
        event(call.request.runID, RunEvent::Kind::userMessage, call.request.task.objective);
        event(call.request.runID, RunEvent::Kind::error, refused);
        return ScriptedExecution::finished(RunStatus::failed, {}, refused);
    };
    sendMessage("Summarise my inbox");
    ASSERT_TRUE(eventually([&] {
        return !chat.activeRunID() && !chat.items().empty() && chat.items().back().as<ChatItemCases::Outcome>();
    }));
    const auto* outcome = chat.items().back().as<ChatItemCases::Outcome>();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->summary.status, RunStatus::failed);
    // Told in our words, with the place to change the key, without the vendor's text.
    const std::string told = "The provider refused the API key. Check it or paste a new one in "
                             "Settings \u203A Providers.";
    EXPECT_EQ(outcome->summary.errors, std::vector<std::string>{told});
    const auto notice = std::ranges::find_if(chat.items(), [](const ChatItem& item) {
        const auto* line = item.as<ChatItemCases::Notice>();
        return line && line->kind == RunEvent::Kind::error;
    });
    ASSERT_NE(notice, chat.items().end());
    EXPECT_EQ(notice->as<ChatItemCases::Notice>()->text, told);

    // Retry sends the last message again as a new run of the same conversation.
    await([&](ChatModel::Done done) { chat.retryLast(std::move(done)); });
    ASSERT_EQ(execution.seenRequests().size(), 2u);
    EXPECT_EQ(execution.seenRequests()[1].task.objective, "Summarise my inbox");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    EXPECT_EQ(chat.sessions().front().runIDs.size(), 2u);
}

TEST_F(ChatModelTest, ARefusedStartKeepsTheDraftAndStoresNothing) {
    chat.setAgent("nobody");
    sendMessage("Clean up");
    EXPECT_EQ(chat.draft(), "Clean up");
    EXPECT_FALSE(chat.activeRunID());
    EXPECT_TRUE(chat.sessions().empty());
    EXPECT_FALSE(chat.currentID());
    EXPECT_TRUE(storedSessions().empty());
    ASSERT_TRUE(app.banner());
    EXPECT_EQ(app.banner()->text.toStdString(), "There is no agent named “nobody”.");

    // A blank draft does nothing at all.
    chat.setDraft(" \n\t ");
    EXPECT_FALSE(chat.canSend());
    await([&](ChatModel::Done done) { chat.send(std::move(done)); });
    EXPECT_EQ(chat.draft(), " \n\t ");
    EXPECT_TRUE(execution.seenRequests().empty());
}

TEST_F(ChatModelTest, LiveToolRowsShowProgressInPlaceUntilTheStoredOutcomeReplacesThem) {
    Hold subscribed = hold(), started = hold(), finishing = hold();
    execution.script = [this, subscribed, started, finishing](Invocation& call) {
        subscribed->wait(call);
        ToolCall toolCall{.id = "call-1", .toolID = "shell.run",
                          .arguments = JSONValue::object({{"command", "ls"}, {"token", "abc"}})};
        call.observer.onToolStarted(toolCall);
        call.observer.onToolProgress("call-1", {ToolProgress::Stream::stdout, std::string(3990, 'a')});
        call.observer.onToolProgress("call-1", {ToolProgress::Stream::stderr, std::string(20, 'b')});
        call.observer.onToolProgress("call-1", {ToolProgress::Stream::status, "c"});
        call.observer.onToolProgress("call-9", {ToolProgress::Stream::stdout, "ignored"});
        started->wait(call);
        event(call.request.runID, RunEvent::Kind::toolFinished, "Listed 3 files.",
              JSONValue::object({{"callID", "call-1"}, {"toolID", "shell.run"},
                                 {"status", "succeeded"}, {"durationMs", 40}}));
        call.observer.onToolFinished(toolCall, ToolResult::success(JSONValue::object(), "done"));
        finishing->wait(call);
        return ScriptedExecution::finished(RunStatus::succeeded, {});
    };
    sendMessage("List the files");
    subscribed->release();
    const auto liveRow = [&]() -> const ToolActivity* {
        for (const auto& item : chat.items()) {
            if (const auto* tool = item.as<ChatItemCases::Tool>())
                return &tool->activity;
        }
        return nullptr;
    };
    ASSERT_TRUE(eventually([&] { return liveRow() && liveRow()->liveOutput.size() == 4001; }));
    EXPECT_FALSE(liveRow()->status);
    EXPECT_EQ(*liveRow()->arguments.find("token"), JSONValue("«redacted»"));
    // The newest 4,000 characters of what came before, then the new piece.
    EXPECT_EQ(liveRow()->liveOutput, std::string(3980, 'a') + std::string(20, 'b') + "c");
    ASSERT_TRUE(chat.liveTools().contains("call-1"));

    started->release();
    ASSERT_TRUE(eventually([&] { return chat.liveTools().empty(); }));
    finishing->release();
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID() && liveRow() && liveRow()->status; }));
    EXPECT_EQ(liveRow()->status, ToolStatus::succeeded);
    EXPECT_EQ(liveRow()->summary, "Listed 3 files.");
    EXPECT_EQ(liveRow()->liveOutput, "");
}

TEST_F(ChatModelTest, ConversationsAreSwitchedAdoptingTheirChoicesAndDeleted) {
    sendMessage("First task");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    const std::string first = *chat.currentID();

    chat.newSession();
    EXPECT_FALSE(chat.currentID());
    EXPECT_TRUE(chat.items().empty());
    const auto otherFolder = std::filesystem::canonical(temp.path());
    chat.setWorkspace(otherFolder.string());
    chat.setMode(ExecutionMode::review);
    chat.setAccess(WorkspaceAccess::readWrite);
    sendMessage("Second task");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    const std::string second = *chat.currentID();
    ASSERT_NE(first, second);
    EXPECT_EQ(chat.sessions().front().session.id, second);

    // The stored list, newest first, and the first conversation's own choices.
    await([&](ChatModel::Done done) { chat.load(std::move(done)); });
    ASSERT_EQ(chat.sessions().size(), 2u);
    EXPECT_EQ(chat.sessions()[0].session.id, second);
    await([&](ChatModel::Done done) { chat.select(first, std::move(done)); });
    EXPECT_EQ(chat.workspace(), workspace.string());
    EXPECT_EQ(chat.mode(), ExecutionMode::guided);
    EXPECT_EQ(chat.access(), WorkspaceAccess::read);
    ASSERT_FALSE(chat.items().empty());
    ASSERT_TRUE(chat.items().back().as<ChatItemCases::Outcome>());
    EXPECT_EQ(chat.items().back().as<ChatItemCases::Outcome>()->summary.runID,
              chat.sessions()[1].runIDs.front());

    // Deleting the current one removes both of its documents and selects the next.
    store.put(services::SessionTranscript{}, services::Collections::sessionMessages, first);
    await([&](ChatModel::Done done) { chat.deleteSession(first, std::move(done)); });
    EXPECT_EQ(chat.currentID(), second);
    ASSERT_EQ(chat.sessions().size(), 1u);
    EXPECT_FALSE(store.get<services::SessionTranscript>(services::Collections::sessionMessages, first));
    EXPECT_EQ(chat.workspace(), otherFolder.string());
    EXPECT_EQ(chat.mode(), ExecutionMode::review);
}

// A message kept in one conversation never comes back in another: each
// conversation, the new one too, keeps its own, and a deleted one's goes.
TEST_F(ChatModelTest, EachConversationKeepsItsOwnDraft) {
    sendMessage("First task");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    const std::string first = *chat.currentID();
    chat.newSession();
    sendMessage("Second task");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    const std::string second = *chat.currentID();
    EXPECT_EQ(chat.draftOf(std::nullopt), "") << "the sent message stays with nobody";

    std::vector<std::string> ended;
    QObject::connect(&chat, &ChatModel::draftEnded, &chat,
                     [&](const std::string& id) { ended.push_back(id); });
    chat.setDraft("for the second");
    await([&](ChatModel::Done done) { chat.select(first, std::move(done)); });
    EXPECT_EQ(chat.draft(), "");
    chat.setDraft("for the first");
    chat.newSession();
    EXPECT_EQ(chat.draft(), "");
    chat.setDraft("for a new one");
    await([&](ChatModel::Done done) { chat.select(second, std::move(done)); });
    EXPECT_EQ(chat.draft(), "for the second");
    EXPECT_EQ(chat.draftOf(first), "for the first");
    EXPECT_EQ(chat.draftOf(std::nullopt), "for a new one");
    chat.newSession();
    EXPECT_EQ(chat.draft(), "for a new one");

    await([&](ChatModel::Done done) { chat.deleteSession(first, std::move(done)); });
    EXPECT_EQ(chat.draftOf(first), "");
    EXPECT_EQ(ended, std::vector<std::string>{first});
    await([&](ChatModel::Done done) { chat.select(second, std::move(done)); });
    await([&](ChatModel::Done done) { chat.deleteSession(second, std::move(done)); });
    EXPECT_EQ(chat.currentID(), std::nullopt);
    EXPECT_EQ(chat.draft(), "for a new one") << "the current one's goes with it; the new one's comes";
    EXPECT_EQ(chat.draftOf(second), "");
}

TEST_F(ChatModelTest, WhileFollowingTheCurrentConversationStaysAndCannotBeDeleted) {
    sendMessage("Older conversation");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    const std::string older = *chat.currentID();
    chat.newSession();
    Hold subscribed = hold(), done = hold();
    scriptGreeting(subscribed, done);
    sendMessage("Running conversation");
    subscribed->release();
    const std::string running = *chat.currentID();

    await([&](ChatModel::Done done) { chat.select(older, std::move(done)); });
    chat.newSession();
    EXPECT_EQ(chat.currentID(), running);
    await([&](ChatModel::Done done) { chat.deleteSession(running, std::move(done)); });
    EXPECT_EQ(storedSessions().size(), 2u);
    // Another conversation may go.
    await([&](ChatModel::Done done) { chat.deleteSession(older, std::move(done)); });
    EXPECT_EQ(storedSessions().size(), 1u);
    EXPECT_EQ(chat.currentID(), running);
    EXPECT_TRUE(chat.activeRunID());

    // A second chat made now finds the running conversation and follows its run again.
    ChatModel again{{app, store, manager}};
    await([&](ChatModel::Done done) { again.load(std::move(done)); });
    EXPECT_EQ(again.currentID(), running);
    EXPECT_EQ(again.activeRunID(), chat.activeRunID());

    done->release();
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID() && !again.activeRunID(); }));
}

TEST_F(ChatModelTest, LoadingWithNothingStoredOffersTheConfiguredProvidersModels) {
    await([&](ChatModel::Done done) { app.refreshShared(std::move(done)); });
    await([&](ChatModel::Done done) { chat.load(std::move(done)); });
    EXPECT_TRUE(chat.sessions().empty());
    EXPECT_FALSE(chat.currentID());
    EXPECT_TRUE(chat.items().empty());
    EXPECT_NE(std::ranges::find(chat.agentNames(), "general"), chat.agentNames().end());
    ASSERT_FALSE(chat.modelOptions().empty());
    for (const ModelInfo& model : chat.modelOptions())
        EXPECT_EQ(model.provider, ProviderID::openai());
    EXPECT_EQ(chat.workspace(), workspace.string());
}

} // namespace
} // namespace tarq::features::chat
