#include "features/chat/ChatModel.h"

#include "features/chat/TranscriptBuilder.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/RunTimelineModel.h"

#include "services/Collections.h"
#include "services/RunManager.h"

#include "providers/ModelRegistry.h"

#include "persistence/TARQStore.h"

#include "agent/RunControl.h"

#include "core/Log.h"
#include "core/Unicode.h"

#include <algorithm>

namespace tarq::features::chat {

namespace {

const Logger kLog{"chat"};

template <class T, class Signal>
void assign(ChatModel* model, T& field, T value, Signal signal) {
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(model->*signal)();
}

// What load() reads off the main thread.
struct Loaded {
    std::vector<ChatSessionRecord> sessions;
    std::vector<std::string> agentNames;
    std::vector<ModelInfo> modelOptions;
    std::set<std::string> runningLastRuns; // conversations' last runs still going here
};

// What a rebuild reads off the main thread.
struct Rebuilt {
    std::vector<ChatItem> items;
    std::set<std::string> read; // ids of the queued instructions the run has stored
};

// The queued instructions the run has not stored as read, and into `read`
// the ids of those it has. The run stores each instruction it reads as a user
// message carrying the instruction's id; the text is no guide, since it is
// stored redacted and an answer to the agent's question is a user message too.
std::vector<ChatItem> unreadInstructions(const std::vector<RunEvent>& events,
                                         const std::vector<ChatItemCases::User>& queued,
                                         std::set<std::string>& read) {
    std::set<std::string, std::less<>> stored;
    for (const RunEvent& event : events) {
        if (event.kind != RunEvent::Kind::userMessage)
            continue;
        if (const JSONValue* id = event.data.find(agent::RunControl::kInstructionKey);
            id && id->isString())
            stored.insert(*id->asString());
    }
    std::vector<ChatItem> unread;
    for (const ChatItemCases::User& instruction : queued) {
        if (stored.contains(instruction.id))
            read.insert(instruction.id);
        else
            unread.push_back({instruction});
    }
    return unread;
}

} // namespace

ChatModel::ChatModel(ChatServices services, QObject* parent)
    : QObject(parent), m_services(services) {
    m_mode = settings().defaultMode;
    m_workspace = m_services.app.defaultWorkspace();
}

ChatModel::~ChatModel() {
    stopReader();
    std::unique_lock lock(m_jobs->mutex);
    m_jobs->idle.wait(lock, [&] { return m_jobs->count == 0; });
}

const ChatSessionRecord* ChatModel::current() const {
    if (!m_currentID)
        return nullptr;
    auto found = std::ranges::find_if(
        m_sessions, [&](const ChatSessionRecord& record) { return record.session.id == *m_currentID; });
    return found == m_sessions.end() ? nullptr : &*found;
}

bool ChatModel::canSend() const { return !unicode::trimmedWhitespaceAndNewlines(m_draft).empty(); }

services::AppSettings ChatModel::settings() const { return m_services.app.settings(); }

std::optional<ModelRef> ChatModel::effectiveModel() const {
    if (m_modelChoice)
        return m_modelChoice;
    return settings().defaultModel;
}

void ChatModel::setDraft(std::string draft) { assign(this, m_draft, std::move(draft), &ChatModel::draftChanged); }
void ChatModel::setMode(ExecutionMode mode) { assign(this, m_mode, mode, &ChatModel::choicesChanged); }
void ChatModel::setAgent(std::string agent) { assign(this, m_agent, std::move(agent), &ChatModel::choicesChanged); }
void ChatModel::setModelChoice(std::optional<ModelRef> model) {
    assign(this, m_modelChoice, std::move(model), &ChatModel::choicesChanged);
}
void ChatModel::setWorkspace(std::string workspace) {
    assign(this, m_workspace, std::move(workspace), &ChatModel::choicesChanged);
}
void ChatModel::setAccess(WorkspaceAccess access) { assign(this, m_access, access, &ChatModel::choicesChanged); }
void ChatModel::setSessions(std::vector<ChatSessionRecord> sessions) {
    assign(this, m_sessions, std::move(sessions), &ChatModel::sessionsChanged);
}
const std::string& ChatModel::draftOf(const std::optional<std::string>& conversationID) const {
    static const std::string none;
    if (conversationID == m_currentID)
        return m_draft;
    const auto found = m_otherDrafts.find(conversationID.value_or(""));
    return found == m_otherDrafts.end() ? none : found->second;
}

void ChatModel::setCurrentID(std::optional<std::string> id, LeftDraft left) {
    if (m_currentID == id)
        return;
    const std::string before = m_draft;
    std::string leaving = std::exchange(m_draft, {});
    const std::string leftKey = m_currentID.value_or("");
    switch (left) {
    case LeftDraft::kept:
        if (!unicode::trimmedWhitespaceAndNewlines(leaving).empty())
            m_otherDrafts[leftKey] = std::move(leaving);
        break;
    case LeftDraft::follows:
        m_draft = std::move(leaving);
        break;
    case LeftDraft::ends:
        break;
    }
    if (left != LeftDraft::follows) {
        if (const auto found = m_otherDrafts.find(id.value_or("")); found != m_otherDrafts.end()) {
            m_draft = std::move(found->second);
            m_otherDrafts.erase(found);
        }
    }
    m_currentID = std::move(id);
    // The conversation first: whoever shows the draft hears of it under the conversation it belongs to.
    Q_EMIT currentIDChanged();
    if (m_draft != before)
        Q_EMIT draftChanged();
}
void ChatModel::setItems(std::vector<ChatItem> items) { assign(this, m_items, std::move(items), &ChatModel::itemsChanged); }
void ChatModel::setStreamingText(std::string text) {
    assign(this, m_streamingText, std::move(text), &ChatModel::streamingTextChanged);
}
void ChatModel::setStreamingReasoning(std::string text) {
    assign(this, m_streamingReasoning, std::move(text), &ChatModel::streamingReasoningChanged);
}
void ChatModel::setActiveRunID(std::optional<std::string> id) {
    assign(this, m_activeRunID, std::move(id), &ChatModel::activeRunIDChanged);
}
void ChatModel::setActiveStatus(std::optional<RunStatus> status) {
    assign(this, m_activeStatus, status, &ChatModel::activeStatusChanged);
}
void ChatModel::setLiveUsage(std::optional<RunUsage> usage) {
    assign(this, m_liveUsage, std::move(usage), &ChatModel::liveUsageChanged);
}
void ChatModel::setCurrentPlan(std::optional<AgentPlan> plan) {
    assign(this, m_currentPlan, std::move(plan), &ChatModel::currentPlanChanged);
}
void ChatModel::setIsPaused(bool paused) { assign(this, m_isPaused, paused, &ChatModel::isPausedChanged); }
void ChatModel::setSending(bool sending) { assign(this, m_sending, sending, &ChatModel::isSendingChanged); }
void ChatModel::setComposerNote(std::string note) {
    assign(this, m_composerNote, std::move(note), &ChatModel::composerNoteChanged);
}

std::vector<std::string> ChatModel::queuedInstructions() const {
    std::vector<std::string> texts;
    for (const QueuedInstruction& queued : m_queued)
        texts.push_back(queued.item.text);
    return texts;
}

void ChatModel::adoptChoices(const ChatSessionRecord& record) {
    setAgent(record.agent);
    setAccess(record.access);
    setWorkspace(record.session.workingDirectory);
    setMode(record.session.mode);
}

void ChatModel::load(Done done) {
    persistence::TARQStore& store = m_services.store;
    services::RunManager& runs = m_services.runs;
    const std::vector<ProviderID> providers = m_services.app.configuredProviders();
    background<Loaded>(
        this,
        [&store, &runs, providers] {
            Loaded loaded;
            try {
                loaded.sessions = store.all<ChatSessionRecord>(services::Collections::sessions);
            } catch (const std::exception& error) {
                kLog.error("Could not read the conversations: {}", error.what());
            }
            // Latest first; equal times keep the store's newest-written-first order.
            std::ranges::stable_sort(loaded.sessions, [](const auto& a, const auto& b) {
                return a.session.updatedAt > b.session.updatedAt;
            });
            loaded.agentNames = runs.agents().profileNames();
            for (const ProviderID& provider : providers) {
                for (ModelInfo& info : providers::ModelRegistry::models(provider))
                    loaded.modelOptions.push_back(std::move(info));
            }
            for (const ChatSessionRecord& record : loaded.sessions) {
                if (!record.runIDs.empty() && runs.isActive(record.runIDs.back()))
                    loaded.runningLastRuns.insert(record.runIDs.back());
            }
            return loaded;
        },
        [this, done = std::move(done)](std::expected<Loaded, std::string> result) mutable {
            Loaded loaded = result ? std::move(*result) : Loaded{};
            setSessions(std::move(loaded.sessions));
            setAgentNamesAndModels(std::move(loaded.agentNames), std::move(loaded.modelOptions));
            if (!m_currentID && !m_sessions.empty())
                setCurrentID(m_sessions.front().session.id);
            if (const ChatSessionRecord* record = current(); record && !isRunning()) {
                const ChatSessionRecord adopted = *record;
                adoptChoices(adopted);
                // A run of this conversation still going (started before the
                // chat was made, or before a reload) is followed again, so a
                // second run never writes into the same conversation.
                if (!adopted.runIDs.empty() && loaded.runningLastRuns.contains(adopted.runIDs.back()))
                    follow(adopted.runIDs.back());
            }
            rebuild([this, done = std::move(done)] {
                if (!std::exchange(m_loaded, true))
                    Q_EMIT this->loaded();
                if (done)
                    done();
            });
        });
}

void ChatModel::setAgentNamesAndModels(std::vector<std::string> names, std::vector<ModelInfo> models) {
    assign(this, m_agentNames, std::move(names), &ChatModel::agentNamesChanged);
    assign(this, m_modelOptions, std::move(models), &ChatModel::modelOptionsChanged);
}

void ChatModel::rebuild(Done done) {
    const std::uint64_t generation = ++m_rebuildGeneration;
    const ChatSessionRecord* record = current();
    if (!record || record->runIDs.empty()) {
        if (!isRunning() || record)
            setItems({});
        if (done)
            done();
        return;
    }
    struct RunPart {
        std::string runID;
        std::shared_ptr<RunCache> cache;
        std::map<std::string, ToolActivity> live;
        std::optional<ChatItemCases::User> sent;
        std::vector<ChatItemCases::User> queued;
    };
    std::vector<RunPart> parts;
    for (const std::string& runID : record->runIDs) {
        auto& cache = m_timelines[runID];
        if (!cache)
            cache = std::make_shared<RunCache>();
        const bool active = m_activeRunID == runID;
        std::vector<ChatItemCases::User> queued;
        for (const QueuedInstruction& instruction : m_queued) {
            if (instruction.runID == runID)
                queued.push_back(instruction.item);
        }
        parts.push_back({runID, cache, active ? m_liveTools : std::map<std::string, ToolActivity>{},
                         active ? m_sentMessage : std::nullopt, std::move(queued)});
    }
    const std::string conversation = record->session.id;
    persistence::TARQStore& store = m_services.store;
    background<Rebuilt>(
        this,
        [&store, parts = std::move(parts)] {
            ui::StoreRunReading reading(store);
            Rebuilt rebuilt;
            std::vector<ChatItem>& items = rebuilt.items;
            for (const RunPart& part : parts) {
                std::lock_guard lock(part.cache->mutex);
                RunCache& cache = *part.cache;
                try {
                    cache.run = reading.run(part.runID);
                } catch (const std::exception&) {
                    cache.run.reset();
                }
                try {
                    for (;;) {
                        auto page = reading.events(part.runID, cache.lastSeq,
                                                   ui::RunTimelineModel::kPageSize);
                        if (!page.empty())
                            cache.lastSeq = page.back().seq;
                        const bool last = page.size() < std::size_t(ui::RunTimelineModel::kPageSize);
                        std::ranges::move(page, std::back_inserter(cache.events));
                        if (last)
                            break;
                    }
                } catch (const std::exception&) {
                    // An unreadable page ends this run's reading; the next
                    // rebuild starts again after the last event read.
                }
                // A run stores the message it was started with once it is
                // under way; until then the message sent stands in for it.
                if (part.sent && std::ranges::none_of(cache.events, [](const RunEvent& event) {
                        return event.kind == RunEvent::Kind::userMessage;
                    }))
                    items.push_back({*part.sent});
                std::ranges::move(transcriptItems(cache.events, part.live), std::back_inserter(items));
                std::ranges::move(unreadInstructions(cache.events, part.queued, rebuilt.read),
                                  std::back_inserter(items));
                if (!cache.run || !isTerminal(cache.run->status))
                    continue;
                const RunRecord& run = *cache.run;
                RunOutcomeSummary summary{.runID = part.runID, .status = run.status, .usage = run.usage};
                std::optional<RunReceipt> receipt;
                try {
                    receipt = store.receipt(part.runID);
                } catch (const std::exception&) {
                }
                if (receipt) {
                    summary.artifacts = receipt->artifacts;
                    summary.limitations = receipt->limitations;
                    summary.errors = receipt->errors;
                } else if (run.errorSummary) {
                    summary.errors = {*run.errorSummary};
                }
                for (std::string& error : summary.errors)
                    error = failureText(error);
                if (run.startedAt)
                    summary.duration = run.endedAt.value_or(Date::now()).secondsSince(*run.startedAt);
                items.push_back({ChatItemCases::Outcome{std::move(summary)}});
            }
            return rebuilt;
        },
        [this, generation, conversation,
         done = std::move(done)](std::expected<Rebuilt, std::string> result) {
            // What a run has read stays read, whichever rebuild saw it.
            if (result)
                std::erase_if(m_queued, [&](const QueuedInstruction& queued) {
                    return result->read.contains(queued.item.id);
                });
            if (result && generation == m_rebuildGeneration && m_currentID == conversation)
                setItems(std::move(result->items));
            if (done)
                done();
        });
}

void ChatModel::select(std::optional<std::string> id, Done done) {
    if (isRunning()) {
        if (done)
            done();
        return;
    }
    setCurrentID(std::move(id));
    m_timelines.clear();
    if (const ChatSessionRecord* record = current())
        adoptChoices(ChatSessionRecord(*record));
    rebuild(std::move(done));
}

void ChatModel::newSession() {
    if (isRunning())
        return;
    ++m_rebuildGeneration; // a rebuild under way belongs to the old conversation
    setCurrentID(std::nullopt);
    setItems({});
    m_timelines.clear();
    setCurrentPlan(std::nullopt);
    setLiveUsage(std::nullopt);
    setWorkspace(m_services.app.defaultWorkspace());
    setMode(settings().defaultMode);
}

void ChatModel::deleteSession(const std::string& id, Done done) {
    if (isRunning() && m_currentID == id) {
        if (done)
            done();
        return;
    }
    persistence::TARQStore& store = m_services.store;
    background<bool>(
        this,
        [&store, id] {
            for (const char* collection : {services::Collections::sessions, services::Collections::sessionMessages}) {
                try {
                    store.remove(collection, id);
                } catch (const std::exception& error) {
                    kLog.error("Could not remove a conversation from {}: {}", collection, error.what());
                }
            }
            return true;
        },
        [this, id, done = std::move(done)](std::expected<bool, std::string>) mutable {
            if (m_currentID == id) {
                ++m_rebuildGeneration;
                setCurrentID(std::nullopt, LeftDraft::ends);
                setItems({});
            } else if (m_otherDrafts.erase(id)) {
                Q_EMIT draftEnded(id);
            }
            load(std::move(done));
        });
}

} // namespace tarq::features::chat
