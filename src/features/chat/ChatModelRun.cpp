// The run side of the chat model: sending, steering, following the live
// stream and the run controls.
#include "features/chat/ChatModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"

#include "services/Collections.h"
#include "services/RunManager.h"

#include "persistence/TARQStore.h"

#include "core/Cancellation.h"
#include "core/Redactor.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <QPointer>

#include <fmt/format.h>

#include <algorithm>

namespace tarq::features::chat {

namespace {

using LiveStream = services::Subscription<services::LiveUpdate>;

// A started run, with its live stream opened the moment the start returned.
struct Started {
    std::string runID;
    std::shared_ptr<LiveStream> stream;
};

// The last `limit` characters of `text`, whole characters only.
std::string lastCharacters(const std::string& text, std::size_t limit) {
    const std::vector<std::size_t> boundaries = unicode::graphemeBoundaries(text);
    // boundaries holds the start of every character and the end.
    if (boundaries.size() <= limit + 1)
        return text;
    return text.substr(boundaries[boundaries.size() - 1 - limit]);
}

} // namespace

void ChatModel::send(Done done) {
    const std::string text(unicode::trimmedWhitespaceAndNewlines(m_draft));
    if (text.empty() || m_sending) {
        if (done)
            done();
        return;
    }
    const std::string typed = m_draft;
    setSending(true);
    if (m_activeRunID) {
        services::RunManager& runs = m_services.runs;
        // The run stores this id with the instruction once it reads it.
        std::string id = randomUUIDString();
        background<bool>(
            this,
            [&runs, runID = *m_activeRunID, text, id] {
                runs.steer(runID, text, id);
                return true;
            },
            [this, runID = *m_activeRunID, typed, text, id,
             done = std::move(done)](std::expected<bool, std::string>) {
                // Shown until the run stores it as read; a run that ends
                // first gives it back (finished()).
                m_queued.push_back({runID, {id, text, Date::now(), true}});
                setComposerNote({});
                // What the user typed meanwhile stays.
                if (m_draft == typed)
                    setDraft({});
                setSending(false);
                if (m_activeRunID == runID)
                    return rebuild(std::move(done));
                // The run ended while the steer was under way: what its
                // stored events do not show, it never read.
                rebuild([this, runID, done = std::move(done)] {
                    returnUnread(runID);
                    if (done)
                        done();
                });
            });
        return;
    }
    startRun(text, std::move(done));
}

void ChatModel::startRun(const std::string& text, Done done) {
    ChatSessionRecord record;
    if (const ChatSessionRecord* found = current())
        record = *found;
    else
        record = newSessionRecord(text, effectiveModel().value_or(ModelRef{ProviderID::anthropic(), ""}),
                                  m_agent, Date::now());
    record.session.mode = m_mode;
    record.session.workingDirectory = m_workspace;
    record.agent = m_agent;
    record.access = m_access;

    services::AgentRunRequest request = services::AgentRunRequest::make(text, m_workspace);
    request.agent = m_agent;
    request.model = m_modelChoice;
    request.mode = m_mode;
    request.workspaceAccess = m_access;
    request.sessionID = record.session.id;
    request.trigger = "manual";

    const std::string typed = m_draft;
    services::RunManager& runs = m_services.runs;
    persistence::TARQStore& store = m_services.store;
    background<Started>(
        this,
        [&runs, request] {
            Started started{runs.startAgentRun(request), nullptr};
            // Subscribed at once, so only what the run published before this
            // line is missed; the rebuild shows that from the store.
            started.stream = std::make_shared<LiveStream>(runs.live().subscribe(started.runID));
            return started;
        },
        [this, record, typed, text, &store, done = std::move(done)](
            std::expected<Started, std::string> started) mutable {
            if (!started) {
                m_services.app.report(started.error());
                setSending(false);
                if (done)
                    done();
                return;
            }
            m_services.app.runStarted();
            setComposerNote({});
            if (m_draft == typed)
                setDraft({});
            record.runIDs.push_back(started->runID);
            record.session.updatedAt = Date::now();
            followSubscription(started->runID, std::move(started->stream));
            m_sentMessage = ChatItemCases::User{"sent-" + started->runID, text, Date::now()};
            background<bool>(
                this,
                [&store, record] {
                    try {
                        store.put(record, services::Collections::sessions, record.session.id);
                    } catch (const std::exception&) {
                        // The list shows the conversation all the same; it is
                        // missing after the next load.
                    }
                    return true;
                },
                [this, record, done = std::move(done)](std::expected<bool, std::string>) mutable {
                    std::vector<ChatSessionRecord> sessions = m_sessions;
                    auto same = std::ranges::find_if(sessions, [&](const ChatSessionRecord& other) {
                        return other.session.id == record.session.id;
                    });
                    if (same != sessions.end())
                        *same = record;
                    else
                        sessions.insert(sessions.begin(), record);
                    setSessions(std::move(sessions));
                    // A new conversation, stored by this send, keeps what was typed since.
                    setCurrentID(record.session.id,
                                 m_currentID ? LeftDraft::kept : LeftDraft::follows);
                    setSending(false);
                    rebuild(std::move(done));
                });
        });
}

void ChatModel::follow(const std::string& runID) {
    followSubscription(runID, std::make_shared<LiveStream>(m_services.runs.live().subscribe(runID)));
}

void ChatModel::followSubscription(const std::string& runID, std::shared_ptr<LiveStream> stream) {
    setActiveRunID(runID);
    setActiveStatus(RunStatus::running);
    setStreamingText({});
    setStreamingReasoning({});
    m_liveTools.clear();
    m_sentMessage.reset();
    setLiveUsage(std::nullopt);
    setCurrentPlan(std::nullopt);
    setIsPaused(false);
    stopReader();
    m_liveQueue.clear();
    m_liveWaits = false;

    QPointer<QObject> guard(this);
    m_reader = std::jthread([this, guard, runID, stream](std::stop_token stop) {
        try {
            while (auto update = stream->next(stop)) {
                ui::postToMainThread(guard, [this, runID, update = std::move(*update)] {
                    enqueueLive({runID, update});
                });
            }
        } catch (const CancellationError&) {
            return; // replaced or destroyed: nobody waits for the end
        }
        ui::postToMainThread(guard, [this, runID] { enqueueLive({runID, std::nullopt}); });
    });

    // A run that ended before the subscription was made never ends its
    // stream; its stored status tells.
    persistence::TARQStore& store = m_services.store;
    background<bool>(
        this,
        [&store, runID] {
            const auto record = store.run(runID);
            return record && isTerminal(record->status);
        },
        [this, runID](std::expected<bool, std::string> ended) {
            if (ended && *ended && m_activeRunID == runID)
                enqueueLive({runID, std::nullopt});
        });
}

void ChatModel::stopReader() {
    if (m_reader.joinable()) {
        m_reader.request_stop();
        m_reader.join();
    }
}

void ChatModel::enqueueLive(LiveEntry entry) {
    m_liveQueue.push_back(std::move(entry));
    drainLive();
}

void ChatModel::drainLive() {
    while (!m_liveWaits && !m_liveQueue.empty()) {
        LiveEntry entry = std::move(m_liveQueue.front());
        m_liveQueue.pop_front();
        // Whatever a stream replaced or ended delivers late is not this run's.
        if (m_activeRunID != entry.first)
            continue;
        if (!entry.second) {
            finished(entry.first);
            continue;
        }
        if (!apply(*entry.second)) {
            m_liveWaits = true;
            rebuild([this] {
                m_liveWaits = false;
                drainLive();
            });
        }
    }
}

bool ChatModel::apply(const services::LiveUpdate& update) {
    using namespace services;
    return std::visit(
        [this](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, LiveUpdateCases::Text>) {
                setStreamingText(m_streamingText + value.delta);
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::Reasoning>) {
                setStreamingReasoning(m_streamingReasoning + value.delta);
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::ToolStarted>) {
                setStreamingText({});
                setStreamingReasoning({});
                ToolActivity activity;
                activity.id = value.call.id;
                activity.toolID = value.call.toolID;
                activity.arguments = Redactor::shared().redact(value.call.arguments, {});
                m_liveTools[value.call.id] = std::move(activity);
                return false; // the rebuild shows the new row first
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::ToolProgressed>) {
                auto found = m_liveTools.find(value.callID);
                if (found == m_liveTools.end())
                    return true;
                ToolActivity& activity = found->second;
                activity.liveOutput =
                    lastCharacters(activity.liveOutput, kLiveOutputCharacters) + value.progress.text;
                const std::string rowID = "tool-" + value.callID;
                for (std::size_t i = 0; i < m_items.size(); ++i) {
                    if (m_items[i].id() == rowID) {
                        m_items[i] = {ChatItemCases::Tool{activity}};
                        Q_EMIT itemReplaced(int(i));
                        break;
                    }
                }
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::ToolFinished>) {
                m_liveTools.erase(value.call.id);
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::Plan>) {
                setCurrentPlan(value.plan);
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::Status>) {
                setActiveStatus(value.status);
                setIsPaused(value.status == RunStatus::paused);
                if (value.status == RunStatus::recovering)
                    setStreamingText({});
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::Usage>) {
                setLiveUsage(value.usage);
            } else if constexpr (std::is_same_v<T, LiveUpdateCases::Finished>) {
                setActiveStatus(value.status);
            }
            return true;
        },
        update);
}

void ChatModel::finished(const std::string& runID) {
    if (m_activeRunID != runID)
        return;
    stopReader();
    setActiveRunID(std::nullopt);
    setStreamingText({});
    setStreamingReasoning({});
    m_liveTools.clear();
    m_sentMessage.reset();
    setIsPaused(false);
    m_liveWaits = true;
    rebuild([this, runID] {
        returnUnread(runID);
        m_liveWaits = false;
        drainLive();
    });
}

void ChatModel::returnUnread(const std::string& runID) {
    std::vector<std::string> texts;
    std::set<std::string> ids;
    std::erase_if(m_queued, [&](const QueuedInstruction& queued) {
        if (queued.runID != runID)
            return false;
        texts.push_back(queued.item.text);
        ids.insert(queued.item.id);
        return true;
    });
    if (texts.empty())
        return;
    std::vector<ChatItem> items = m_items;
    std::erase_if(items, [&](const ChatItem& item) { return ids.contains(item.id()); });
    setItems(std::move(items));
    // Before what was typed since, in the order they were sent.
    if (!unicode::trimmedWhitespaceAndNewlines(m_draft).empty())
        texts.push_back(m_draft);
    std::string draft;
    for (const std::string& text : texts)
        draft += (draft.empty() ? "" : "\n\n") + text;
    setDraft(std::move(draft));
    setComposerNote(
        ids.size() > 1
            ? "The run ended before the agent read these instructions, so they were not "
              "sent. They are back in the field: send them to start a new run."
            : "The run ended before the agent read this instruction, so it was not sent. "
              "It is back in the field: send it to start a new run.");
}

void ChatModel::stop() {
    if (m_activeRunID)
        m_services.app.cancel(*m_activeRunID);
}

void ChatModel::togglePause(Done done) {
    if (!m_activeRunID) {
        if (done)
            done();
        return;
    }
    const bool resume = m_isPaused;
    services::RunManager& runs = m_services.runs;
    background<bool>(
        this,
        [&runs, runID = *m_activeRunID, resume] {
            if (resume)
                runs.resume(runID);
            else
                runs.pause(runID);
            return true;
        },
        [this, resume, done = std::move(done)](std::expected<bool, std::string>) {
            setIsPaused(!resume);
            if (done)
                done();
        });
}

void ChatModel::retryLast(Done done) {
    if (m_activeRunID) {
        if (done)
            done();
        return;
    }
    auto last = std::ranges::find_if(m_items.rbegin(), m_items.rend(), [](const ChatItem& item) {
        return item.as<ChatItemCases::User>() != nullptr;
    });
    if (last == m_items.rend()) {
        if (done)
            done();
        return;
    }
    setDraft(last->as<ChatItemCases::User>()->text);
    send(std::move(done));
}

} // namespace tarq::features::chat
