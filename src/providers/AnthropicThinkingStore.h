#pragma once

#include "core/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tarq::providers {

// The signed thinking blocks that came before each tool call of the Anthropic
// adapter's answers, kept so that the next request can send them back where
// they stood. One per provider object, shared by all its requests; every
// member may be called from any thread. Holds at most `capacity` tool-use ids,
// dropping the oldest first; nothing is written to disk.
class ThinkingStore {
public:
    static constexpr std::size_t capacity = 512;

    // One thinking or redacted-thinking block in the vendor's request form,
    // signature included, and how many text blocks of its segment (the blocks
    // since the previous tool use of the turn) came before it.
    struct Stored {
        JSONValue block;
        std::int64_t textBlocksBefore = 0;
        bool operator==(const Stored&) const = default;
    };
    using ByToolUse = std::map<std::string, std::vector<Stored>>;

    // Stores the blocks of one answer by tool-use id. An id already known gets
    // the new list and keeps its place in the age order; empty lists are skipped.
    void remember(const ByToolUse& entries);
    // Drops these ids; unknown ones are ignored.
    void forget(std::span<const std::string> toolUseIDs);
    // The blocks stored for the id, empty when none.
    std::vector<Stored> stored(const std::string& toolUseID) const;
    std::size_t size() const;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::map<std::string, std::vector<Stored>, std::less<>> m_byID;
    std::deque<std::string> m_order; // the ids of m_byID, oldest first
};

} // namespace tarq::providers
