#pragma once

// Remembered text that agents may use in later runs, and the record of a chat
// session.

#include "core/CaseUnion.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/ModelTypes.h"
#include "core/Permissions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarq {

struct MemoryScopeCases {
    // The session; the agent runtime uses the run's id here.
    struct Session {
        static constexpr std::string_view caseName = "session";
        std::string id;
        bool operator==(const Session&) const = default;
    };
    struct Workflow {
        static constexpr std::string_view caseName = "workflow";
        std::string id;
        bool operator==(const Workflow&) const = default;
    };
    // The agent profile's id.
    struct Agent {
        static constexpr std::string_view caseName = "agent";
        std::string id;
        bool operator==(const Agent&) const = default;
    };
    // The user as a whole, shared by every run.
    struct User {
        static constexpr std::string_view caseName = "user";
        bool operator==(const User&) const = default;
    };
};
TARQ_CODABLE(MemoryScopeCases::Session, (id, "_0"));
TARQ_CODABLE(MemoryScopeCases::Workflow, (id, "_0"));
TARQ_CODABLE(MemoryScopeCases::Agent, (id, "_0"));

// The range a memory record belongs to.
class MemoryScope : public MemoryScopeCases,
                    public CaseUnionBase<MemoryScopeCases::Session, MemoryScopeCases::Workflow,
                                         MemoryScopeCases::Agent, MemoryScopeCases::User> {
public:
    using CaseUnionBase::CaseUnionBase;

    // The one textual form of a scope, by which stores select records:
    // "session:<id>", "workflow:<id>", "agent:<id>" (the id unescaped) or "user".
    std::string key() const;
};

// One remembered piece of text, identified by `id`.
struct MemoryRecord {
    using Scope = MemoryScope;

    std::string id;
    Scope scope;
    std::string kind; // "fact" when the proposer names none
    std::string text;
    std::string provenance; // e.g. "run:<run id>"
    // A record proposed for the user scope starts unapproved.
    bool approved = false;
    Date createdAt;

    bool operator==(const MemoryRecord&) const = default;
};
TARQ_CODABLE(MemoryRecord, id, scope, kind, text, provenance, approved, createdAt);

// One chat session, identified by `id`; its runs carry that id as sessionID.
struct AgentSession {
    std::string id;
    std::string title;
    std::optional<std::string> agentID;
    ModelRef model;
    ExecutionMode mode = ExecutionMode::guided;
    std::string workingDirectory;
    Date createdAt;
    Date updatedAt;
    std::int64_t modelVersion = 1; // of the stored form

    bool operator==(const AgentSession&) const = default;
};
TARQ_CODABLE(AgentSession, id, title, agentID, model, mode, workingDirectory, createdAt, updatedAt,
             modelVersion);

} // namespace tarq
