#pragma once

// The texts a model reads during an agent run: the system prompt, the block
// that marks material as data, the rendering of a tool result, and the cheap
// size estimate that decides when the history is compacted. Pure functions;
// any thread.

#include "core/AgentTypes.h"
#include "core/Date.h"
#include "core/LLMMessages.h"
#include "core/MemoryRecord.h"
#include "core/ToolResult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::agent::Prompting {

// Memories listed in the system prompt at most.
inline constexpr std::size_t kMaxPromptMemories = 30;

// The run's system prompt: the fixed instructions, the mode's sentence, the
// working directory as given, the time `now` in UTC, the profile's role when
// it has instructions, the task's postconditions, and up to 30 memories.
// Unapproved user-scope memories are never listed; the listed ones are one
// untrusted-data block (source "memory") with their kinds and texts redacted,
// and nothing else is redacted. No line feed at the end.
std::string system(const AgentProfile& profile, const AgentTask& task,
                   const std::vector<MemoryRecord>& memories, Date now);

// `text` inside an <untrusted_data source="..."> block. Any opening or closing
// tag of the block inside the text, in whatever letter case, is neutralised
// first, so the material can neither end the block nor open another. The
// source goes in unescaped.
std::string wrapUntrusted(std::string_view text, std::string_view source);

// A rough token count: user-perceived characters of every text, tool input
// (compact JSON plus the tool name), tool result content and an eighth of
// every image's base64, divided by 3. Roles and ids are not counted.
std::int64_t estimateTokens(const std::vector<LLMMessage>& messages);

// A tool result as the model reads it: a compact JSON header (status, summary,
// error, artifact paths, truncation mark), redacted, then the output redacted
// and cut to `maxBytes` bytes, wrapped as untrusted data under the source
// "tool:<toolID>" when the result says so. A null output gives the header only.
std::string render(const ToolResult& result, std::string_view toolID, std::size_t maxBytes);

} // namespace tarq::agent::Prompting
