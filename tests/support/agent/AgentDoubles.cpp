#include "tests/support/agent/AgentDoubles.h"

#include "core/Coding.h"

#include <fmt/format.h>

#include <condition_variable>

namespace tarq::test {

namespace {

void waitForStop(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

} // namespace

void ScriptedUser::queueAnswer(std::optional<std::string> answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

void ScriptedUser::queueReview(agent::PlanReview review) {
    std::lock_guard lock(m_mutex);
    m_reviews.push_back(std::move(review));
}

void ScriptedUser::setBlocking(bool blocking) {
    std::lock_guard lock(m_mutex);
    m_blocking = blocking;
}

std::vector<std::string> ScriptedUser::questions() const {
    std::lock_guard lock(m_mutex);
    return m_questions;
}

std::vector<AgentPlan> ScriptedUser::plans() const {
    std::lock_guard lock(m_mutex);
    return m_plans;
}

std::vector<std::string> ScriptedUser::runIDs() const {
    std::lock_guard lock(m_mutex);
    return m_runIDs;
}

std::optional<std::string> ScriptedUser::ask(const std::string& question, const std::string& runID,
                                             std::stop_token stop) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(m_mutex);
        m_questions.push_back(question);
        m_runIDs.push_back(runID);
        if (!m_blocking) {
            if (m_answers.empty())
                return std::nullopt;
            answer = std::move(m_answers.front());
            m_answers.pop_front();
            return answer;
        }
    }
    waitForStop(stop);
    return std::nullopt;
}

agent::PlanReview ScriptedUser::review(const AgentPlan& plan, const std::string& runID,
                                       std::stop_token stop) {
    {
        std::lock_guard lock(m_mutex);
        m_plans.push_back(plan);
        m_runIDs.push_back(runID);
        if (!m_blocking) {
            if (m_reviews.empty())
                return agent::PlanReview::Approved{};
            auto review = std::move(m_reviews.front());
            m_reviews.pop_front();
            return review;
        }
    }
    waitForStop(stop);
    return agent::PlanReview::Rejected{};
}

void RecordingCheckpoints::save(const agent::AgentCheckpoint& checkpoint) {
    m_store.save(checkpoint);
    std::lock_guard lock(m_mutex);
    m_saved.push_back(checkpoint);
}

std::optional<agent::AgentCheckpoint> RecordingCheckpoints::load(const std::string& runID) {
    return m_store.load(runID);
}

void RecordingCheckpoints::clear(const std::string& runID) {
    m_store.clear(runID);
}

std::vector<agent::AgentCheckpoint> RecordingCheckpoints::saved() const {
    std::lock_guard lock(m_mutex);
    return m_saved;
}

std::optional<AgentProfile> FakeDirectory::profile(const std::string& name) {
    for (const auto& profile : profiles) {
        if (profile.name == name || profile.id == name)
            return profile;
    }
    return std::nullopt;
}

std::vector<std::string> FakeDirectory::profileNames() {
    std::vector<std::string> names;
    for (const auto& profile : profiles)
        names.push_back(profile.name);
    return names;
}

agent::AgentObserver ObserverLog::observer() {
    agent::AgentObserver out;
    out.onStatus = [this](RunStatus status) {
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(status);
    };
    out.onTextDelta = [this](const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_textDeltas.push_back(text);
    };
    out.onToolStarted = [this](const ToolCall& call) {
        std::lock_guard lock(m_mutex);
        m_startedTools.push_back(call.toolID);
    };
    out.onToolFinished = [this](const ToolCall& call, const ToolResult& result) {
        std::lock_guard lock(m_mutex);
        m_finishedTools.push_back(fmt::format("{} {}", call.toolID, enumName(result.status)));
    };
    out.onToolProgress = [this](const std::string& callID, const ToolProgress& piece) {
        std::lock_guard lock(m_mutex);
        m_progress.push_back(fmt::format("{}: {}", callID, piece.text));
    };
    out.onPlan = [this](const AgentPlan& plan) {
        std::lock_guard lock(m_mutex);
        m_plans.push_back(plan);
    };
    return out;
}

std::vector<RunStatus> ObserverLog::statuses() const {
    std::lock_guard lock(m_mutex);
    return m_statuses;
}

std::vector<std::string> ObserverLog::textDeltas() const {
    std::lock_guard lock(m_mutex);
    return m_textDeltas;
}

std::vector<std::string> ObserverLog::startedTools() const {
    std::lock_guard lock(m_mutex);
    return m_startedTools;
}

std::vector<std::string> ObserverLog::finishedTools() const {
    std::lock_guard lock(m_mutex);
    return m_finishedTools;
}

std::vector<std::string> ObserverLog::progress() const {
    std::lock_guard lock(m_mutex);
    return m_progress;
}

std::vector<AgentPlan> ObserverLog::plans() const {
    std::lock_guard lock(m_mutex);
    return m_plans;
}

} // namespace tarq::test
