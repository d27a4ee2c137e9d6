#pragma once

namespace tarq::services {

// The document collections of the store that services and screens share.
// Names only; each collection's record type belongs to the code that writes it.
namespace Collections {
inline constexpr const char* settings = "settings";          // AppSettings, id "app"
inline constexpr const char* agents = "agents";              // user-saved AgentProfile
inline constexpr const char* sessions = "sessions";          // chat sessions
inline constexpr const char* sessionMessages = "session-messages"; // SessionTranscript
inline constexpr const char* memory = "memory";              // MemoryRecord
inline constexpr const char* schedules = "schedules";        // Schedule
inline constexpr const char* queue = "schedule-queue";       // QueueItem
inline constexpr const char* agentCheckpoints = "agent-checkpoints";       // by run id
inline constexpr const char* workflowCheckpoints = "workflow-checkpoints"; // by run id
inline constexpr const char* recordings = "recordings";      // declared; unused
} // namespace Collections

} // namespace tarq::services
