#pragma once

#include "features/chat/ChatRecords.h"

#include "services/AppSettings.h"
#include "services/LiveHub.h"

#include "core/ModelTypes.h"

#include "ui/Background.h"

#include <QObject>

#include <condition_variable>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::services {
class RunManager;
}
namespace tarq::ui {
class AppModel;
}

namespace tarq::features::chat {

// What the chat reaches of the application: the shared state (banner,
// navigation, settings, pending approvals, cancelling) and, from the services
// container, the store and the run manager with its agent directory and
// live-update hub. All outlive the chat.
struct ChatServices {
    ui::AppModel& app;
    persistence::TARQStore& store;
    services::RunManager& runs;
};

// The Agent section's one state object: the stored conversations, the
// current one and its transcript, the live state of the run being followed
// and the choices the next message uses. One per window, so leaving the
// section and coming back keeps the followed run.
//
// Main thread only. Store, directory and run-manager calls run on workers and
// their results come back queued; an operation's optional `done` runs on the
// main thread when it has finished (also when it refused). No operation
// throws. Each field's signal fires only when the value really changed.
//
// A run is active in the chat exactly while activeRunID() is present. Its
// live updates are read on a thread of the model's and applied one after the
// other on the main thread; a tool start rebuilds the transcript before the
// next update is applied. Destroying the model stops that thread.
class ChatModel : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    static constexpr std::size_t kLiveOutputCharacters = 4000;

    explicit ChatModel(ChatServices services, QObject* parent = nullptr);
    ~ChatModel() override;

    ui::AppModel& app() const noexcept { return m_services.app; }

    const std::vector<ChatSessionRecord>& sessions() const noexcept { return m_sessions; }
    const std::optional<std::string>& currentID() const noexcept { return m_currentID; }
    const std::vector<ChatItem>& items() const noexcept { return m_items; }
    const std::string& streamingText() const noexcept { return m_streamingText; }
    const std::string& streamingReasoning() const noexcept { return m_streamingReasoning; }
    const std::optional<std::string>& activeRunID() const noexcept { return m_activeRunID; }
    const std::optional<RunStatus>& activeStatus() const noexcept { return m_activeStatus; }
    const std::optional<RunUsage>& liveUsage() const noexcept { return m_liveUsage; }
    const std::optional<AgentPlan>& currentPlan() const noexcept { return m_currentPlan; }
    bool isPaused() const noexcept { return m_isPaused; }
    // The current conversation's message not sent yet. Each conversation
    // keeps its own (the new, not yet stored one too): another shown takes
    // its own back, and a new one stored by sending takes the text still typed.
    const std::string& draft() const noexcept { return m_draft; }
    // The draft of a conversation (none: the new one), shown or not.
    const std::string& draftOf(const std::optional<std::string>& conversationID) const;
    ExecutionMode mode() const noexcept { return m_mode; }
    const std::string& agent() const noexcept { return m_agent; }
    const std::optional<ModelRef>& modelChoice() const noexcept { return m_modelChoice; }
    const std::string& workspace() const noexcept { return m_workspace; }
    WorkspaceAccess access() const noexcept { return m_access; }
    const std::vector<std::string>& agentNames() const noexcept { return m_agentNames; }
    const std::vector<ModelInfo>& modelOptions() const noexcept { return m_modelOptions; }
    const std::map<std::string, ToolActivity>& liveTools() const noexcept { return m_liveTools; }
    // Whether load() has finished once.
    bool hasLoaded() const noexcept { return m_loaded; }
    // While a send waits for its start or its steer, a second one is refused.
    bool isSending() const noexcept { return m_sending; }
    // Why the composer holds text the person sent (an instruction the run
    // ended without reading); empty otherwise. The next send clears it.
    const std::string& composerNote() const noexcept { return m_composerNote; }
    // The instructions handed to the followed run that it has not read yet.
    std::vector<std::string> queuedInstructions() const;

    // The first stored conversation whose id is currentID().
    const ChatSessionRecord* current() const;
    bool isRunning() const noexcept { return m_activeRunID.has_value(); }
    // The draft holds more than white space and line breaks.
    bool canSend() const;
    // The settings as the application state holds them now.
    services::AppSettings settings() const;
    // modelChoice(), else the settings' default model, else nothing.
    std::optional<ModelRef> effectiveModel() const;

    void setDraft(std::string draft);
    void setMode(ExecutionMode mode);
    void setAgent(std::string agent);
    void setModelChoice(std::optional<ModelRef> model);
    void setWorkspace(std::string workspace);
    void setAccess(WorkspaceAccess access);

    // Reads the conversations, agent names and model options; makes the most
    // recent conversation current when none is; while idle adopts the
    // current conversation's choices and, when its last run is still going
    // in this process, follows that run; then rebuilds.
    void load(Done done = nullptr);
    // Replaces the transcript with the current conversation's, read from the
    // stored events of its runs. The latest request wins: a rebuild that a
    // newer one or a change of conversation overtook is dropped.
    void rebuild(Done done = nullptr);
    // Makes another conversation current (none: an empty transcript). Does
    // nothing while a run is followed.
    void select(std::optional<std::string> id, Done done = nullptr);
    // A new, not yet stored conversation. Does nothing while a run is followed.
    void newSession();
    // Removes a conversation and its model messages (not its runs), then
    // reloads. Refuses the current conversation while its run is followed.
    void deleteSession(const std::string& id, Done done = nullptr);

    // With a run followed, hands the trimmed draft to it as an instruction,
    // shown in the transcript as queued until the run stores it as read;
    // an instruction the run ends without reading goes back into the draft
    // with a composerNote() saying so. Otherwise starts a run in the current
    // conversation (storing a new one first when there is none) and follows
    // it. A refused start leaves the draft and stores nothing; the
    // application banner says why.
    void send(Done done = nullptr);
    // Follows the run's live updates from now on, replacing any run followed.
    void follow(const std::string& runID);
    // Cancels the followed run; its end arrives through the live stream.
    void stop();
    void togglePause(Done done = nullptr);
    // Sends the transcript's last user message again as a new run. Does
    // nothing while a run is followed or when there is none.
    void retryLast(Done done = nullptr);

Q_SIGNALS:
    void sessionsChanged();
    void currentIDChanged();
    void itemsChanged();
    // One item was replaced in place (a running tool's output).
    void itemReplaced(int index);
    void streamingTextChanged();
    void streamingReasoningChanged();
    void activeRunIDChanged();
    void activeStatusChanged();
    void liveUsageChanged();
    void currentPlanChanged();
    void isPausedChanged();
    void draftChanged();
    // A conversation that is not shown was deleted with its draft.
    void draftEnded(const std::string& conversationID);
    void choicesChanged(); // mode, agent, model choice, workspace or access
    void agentNamesChanged();
    void modelOptionsChanged();
    void isSendingChanged();
    void composerNoteChanged();
    void loaded();

private:
    // Work handed to the thread pool reads the services the model was given;
    // the destructor waits for all of it, so none outlives them.
    struct BackgroundJobs {
        std::mutex mutex;
        std::condition_variable idle;
        int count = 0;
    };
    template <class R, class Work, class Done>
    void background(QObject* context, Work work, Done done) {
        {
            std::lock_guard lock(m_jobs->mutex);
            ++m_jobs->count;
        }
        ui::runInBackground<R>(
            context,
            [jobs = m_jobs, work = std::move(work)]() mutable -> R {
                struct Leave {
                    BackgroundJobs& jobs;
                    ~Leave() {
                        std::lock_guard lock(jobs.mutex);
                        if (--jobs.count == 0)
                            jobs.idle.notify_all();
                    }
                } leave{*jobs};
                return work();
            },
            std::move(done));
    }
    std::shared_ptr<BackgroundJobs> m_jobs = std::make_shared<BackgroundJobs>();

    // One run's stored record and events, read page by page and then only
    // what is new. Filled on workers; the mutex keeps overlapping rebuilds
    // from reading the same run at once.
    struct RunCache {
        std::mutex mutex;
        std::vector<RunEvent> events;
        std::int64_t lastSeq = 0;
        std::optional<RunRecord> run;
    };
    using LiveEntry = std::pair<std::string, std::optional<services::LiveUpdate>>; // none: end
    // An instruction handed to a run, until the run's stored events show it.
    struct QueuedInstruction {
        std::string runID;
        ChatItemCases::User item; // queued
    };

    void adoptChoices(const ChatSessionRecord& record);
    void setAgentNamesAndModels(std::vector<std::string> names, std::vector<ModelInfo> models);
    void startRun(const std::string& text, Done done);
    void followSubscription(const std::string& runID,
                            std::shared_ptr<services::Subscription<services::LiveUpdate>> stream);
    void stopReader();
    void enqueueLive(LiveEntry entry);
    void drainLive();
    // Applies one update; false when the next one must wait (a rebuild runs).
    bool apply(const services::LiveUpdate& update);
    void finished(const std::string& runID);
    void setSending(bool sending);
    void setComposerNote(std::string note);
    // Puts what the ended run never read back into the draft, and says so.
    void returnUnread(const std::string& runID);

    void setSessions(std::vector<ChatSessionRecord> sessions);
    // What becomes of the draft of the conversation left.
    enum class LeftDraft {
        kept,    // it waits for that conversation to show again
        follows, // the new conversation was stored by sending: the text still typed is its own
        ends,    // that conversation was deleted
    };
    void setCurrentID(std::optional<std::string> id, LeftDraft left = LeftDraft::kept);
    void setItems(std::vector<ChatItem> items);
    void setStreamingText(std::string text);
    void setStreamingReasoning(std::string text);
    void setActiveRunID(std::optional<std::string> id);
    void setActiveStatus(std::optional<RunStatus> status);
    void setLiveUsage(std::optional<RunUsage> usage);
    void setCurrentPlan(std::optional<AgentPlan> plan);
    void setIsPaused(bool paused);

    ChatServices m_services;

    std::vector<ChatSessionRecord> m_sessions;
    std::optional<std::string> m_currentID;
    std::vector<ChatItem> m_items;
    std::string m_streamingText;
    std::string m_streamingReasoning;
    std::optional<std::string> m_activeRunID;
    std::optional<RunStatus> m_activeStatus;
    std::optional<RunUsage> m_liveUsage;
    std::optional<AgentPlan> m_currentPlan;
    bool m_isPaused = false;
    std::string m_draft;
    // The drafts of the conversations not shown, by id ("": the new one).
    std::map<std::string, std::string> m_otherDrafts;
    ExecutionMode m_mode = ExecutionMode::guided;
    std::string m_agent = "general";
    std::optional<ModelRef> m_modelChoice;
    std::string m_workspace;
    WorkspaceAccess m_access = WorkspaceAccess::read;
    std::vector<std::string> m_agentNames;
    std::vector<ModelInfo> m_modelOptions;
    bool m_loaded = false;
    bool m_sending = false;
    std::string m_composerNote;
    std::vector<QueuedInstruction> m_queued;

    std::map<std::string, std::shared_ptr<RunCache>> m_timelines;
    std::uint64_t m_rebuildGeneration = 0;
    std::map<std::string, ToolActivity> m_liveTools;
    // What this chat sent to start the followed run, shown until the run has
    // stored its own copy of the message.
    std::optional<ChatItemCases::User> m_sentMessage;
    std::deque<LiveEntry> m_liveQueue;
    bool m_liveWaits = false; // an update's rebuild is under way
    std::jthread m_reader;     // reads the followed run's stream
};

} // namespace tarq::features::chat
