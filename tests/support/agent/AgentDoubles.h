#pragma once

// Doubles of the services an agent run may use beyond models and tools: the
// user, the checkpoint store, the agent directory, and an observer that keeps
// what it is told. For the tests of every module that runs agents.

#include "agent/AgentCheckpoint.h"
#include "agent/AgentObserver.h"
#include "agent/AgentServices.h"

#include "core/AgentTypes.h"
#include "core/RunStatus.h"

#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::test {

// The user, scripted: answers questions and reviews plans with the queued
// answers and reviews, in order. With none queued a question goes unanswered
// and a plan is approved. While blocking, each call waits for its stop (no
// answer, or a rejection). Keeps what it was asked. Callable from any thread.
class ScriptedUser final : public agent::UserInteracting {
public:
    // An absent answer is a question nobody answers.
    void queueAnswer(std::optional<std::string> answer);
    void queueReview(agent::PlanReview review);
    void setBlocking(bool blocking);

    std::vector<std::string> questions() const;
    std::vector<AgentPlan> plans() const;
    // The run of each question and review, in the order asked.
    std::vector<std::string> runIDs() const;

    std::optional<std::string> ask(const std::string& question, const std::string& runID,
                                   std::stop_token stop) override;
    agent::PlanReview review(const AgentPlan& plan, const std::string& runID,
                             std::stop_token stop) override;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::deque<std::optional<std::string>> m_answers;
    std::deque<agent::PlanReview> m_reviews;
    bool m_blocking = false;
    std::vector<std::string> m_questions;
    std::vector<AgentPlan> m_plans;
    std::vector<std::string> m_runIDs;
};

// An in-memory checkpoint store that also keeps every checkpoint it was given.
class RecordingCheckpoints final : public agent::AgentCheckpointStoring {
public:
    void save(const agent::AgentCheckpoint& checkpoint) override;
    std::optional<agent::AgentCheckpoint> load(const std::string& runID) override;
    void clear(const std::string& runID) override;
    std::vector<agent::AgentCheckpoint> saved() const;

private:
    agent::InMemoryCheckpointStore m_store;
    mutable std::mutex m_mutex; // guards m_saved
    std::vector<agent::AgentCheckpoint> m_saved;
};

// The profiles of `profiles`, filled before any run reads them.
class FakeDirectory final : public agent::AgentDirectory {
public:
    std::vector<AgentProfile> profiles;

    std::optional<AgentProfile> profile(const std::string& name) override;
    std::vector<std::string> profileNames() override;
};

// Observer callbacks collected under a lock. The observer it makes refers to
// this log, which must outlive the runs it watches.
class ObserverLog {
public:
    agent::AgentObserver observer();
    std::vector<RunStatus> statuses() const;
    std::vector<std::string> textDeltas() const;
    std::vector<std::string> startedTools() const;
    // "<tool id> <status>" per finished call.
    std::vector<std::string> finishedTools() const;
    // "<call id>: <text>" per piece of live output.
    std::vector<std::string> progress() const;
    std::vector<AgentPlan> plans() const;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::vector<RunStatus> m_statuses;
    std::vector<std::string> m_textDeltas;
    std::vector<std::string> m_startedTools;
    std::vector<std::string> m_finishedTools;
    std::vector<std::string> m_progress;
    std::vector<AgentPlan> m_plans;
};

} // namespace tarq::test
