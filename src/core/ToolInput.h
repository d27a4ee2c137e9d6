#pragma once

#include "core/Capability.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq {

// What a tool receives for one call. The accessors are how every tool reads
// its arguments: each looks up one key of `arguments`; when `arguments` is not
// an object or lacks the key, the key counts as absent. No accessor converts
// between kinds beyond what it states (a string is never a number, a number
// never a boolean). Only string() throws. Not encoded.
struct ToolInput {
    JSONValue arguments; // an object once the executor's schema check passed
    bool dryRun = false; // rehearse without effect
    std::optional<std::string> idempotencyKey;

    // The string, empty included. Throws ToolError::invalidInput with the key
    // followed by " must be a string" when absent or of another kind.
    std::string string(std::string_view key) const;
    // The string; absent for an absent key or a value of another kind.
    std::optional<std::string> optionalString(std::string_view key) const;
    // An integer, or a whole number below 9e15 in magnitude; else `fallback`.
    std::int64_t integer(std::string_view key, std::int64_t fallback) const;
    // A number, or an integer as a double; else `fallback`.
    double number(std::string_view key, double fallback) const;
    bool boolean(std::string_view key, bool fallback) const;
    // The string elements of a list, in order, others skipped; empty otherwise.
    std::vector<std::string> strings(std::string_view key) const;
    // The string members of an object; empty otherwise.
    std::map<std::string, std::string> stringMap(std::string_view key) const;

    bool operator==(const ToolInput&) const = default;
    std::size_t hash() const noexcept;
};

// The member `key` of `arguments` read as a map of strings: its members whose
// values are strings; empty when it is absent or not an object.
std::map<std::string, std::string> stringMap(const JSONValue& arguments, std::string_view key);

// What one call needs, as its tool states it before the policy decides: the
// capabilities in the tool's order (may be empty), the call's tier and one
// line for whoever may have to approve it. Not encoded.
struct ToolRequirements {
    std::vector<Capability> capabilities;
    ApprovalTier tier = ApprovalTier::readOnly;
    std::string summary;

    bool operator==(const ToolRequirements&) const = default;
    std::size_t hash() const noexcept;
};

} // namespace tarq

template <> struct std::hash<tarq::ToolInput> {
    std::size_t operator()(const tarq::ToolInput& input) const noexcept { return input.hash(); }
};

template <> struct std::hash<tarq::ToolRequirements> {
    std::size_t operator()(const tarq::ToolRequirements& requirements) const noexcept {
        return requirements.hash();
    }
};
