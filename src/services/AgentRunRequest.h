#pragma once

#include "core/AgentTypes.h"
#include "core/Budget.h"
#include "core/Coding.h"
#include "core/LLMMessages.h"
#include "core/ModelTypes.h"
#include "core/Permissions.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarq::services {

// What a run may do in its working folder.
enum class WorkspaceAccess { none, read, readWrite };
TARQ_ENUM(WorkspaceAccess, none, read, readWrite);

// An agent run to start, as the chat, a retry or a profile's evaluation
// describes it.
struct AgentRunRequest {
    std::string objective;
    std::string agent = "general"; // a profile's name or id
    std::optional<ModelRef> model; // overrides the profile's
    ExecutionMode mode = ExecutionMode::guided;
    // Absolute, "~…", or relative to the home folder.
    std::string workingDirectory;
    WorkspaceAccess workspaceAccess = WorkspaceAccess::read;
    std::optional<Budget> budget; // absent: quick for quick mode, else the settings' default
    std::optional<std::string> sessionID;
    std::vector<Expectation> expectations;
    std::optional<std::string> title; // absent: the first 80 characters of the objective
    std::string trigger = "manual";

    static AgentRunRequest make(std::string objective, std::string workingDirectory) {
        AgentRunRequest request;
        request.objective = std::move(objective);
        request.workingDirectory = std::move(workingDirectory);
        return request;
    }

    bool operator==(const AgentRunRequest&) const = default;
};

// A chat session's stored conversation, in "session-messages" under its id.
struct SessionTranscript {
    std::vector<LLMMessage> messages;
    bool operator==(const SessionTranscript&) const = default;
};
TARQ_CODABLE(SessionTranscript, messages);

// Why the run manager refused; what() is the text a user reads.
class RunError : public std::runtime_error {
public:
    enum class Case { unknownAgent, dailyLimit, notFound, invalid, noModel, alreadyExists, newerVersion };

    // "There is no agent named “<name>”."
    static RunError unknownAgent(const std::string& name);
    // "Today's spending limit of $<limit, 2 decimals> is reached. …"
    static RunError dailyLimit(double limitUSD);
    // "<what> was not found."
    static RunError notFound(const std::string& what);
    static RunError invalid(const std::string& message);
    static RunError noModel();
    // "<what> already exists.": a create-only save found the id taken.
    static RunError alreadyExists(const std::string& what) {
        return {Case::alreadyExists, what + " already exists."};
    }
    // "Version <n> of workflow “<id>” was saved elsewhere …": a save made on
    // an older version found `stored` current; nothing was written.
    static RunError newerVersion(const std::string& workflowID, std::int64_t stored);

    Case errorCase() const noexcept { return m_case; }
    // The limit of dailyLimit; 0 otherwise.
    double limitUSD() const noexcept { return m_limit; }
    // The version found stored by newerVersion; 0 otherwise.
    std::int64_t storedVersion() const noexcept { return m_storedVersion; }

private:
    RunError(Case errorCase, const std::string& text, double limit = 0)
        : std::runtime_error(text), m_case(errorCase), m_limit(limit) {}
    Case m_case;
    double m_limit;
    std::int64_t m_storedVersion = 0;
};

} // namespace tarq::services
