#pragma once

#include "core/JSONSchema.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/ToolManifest.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::skills {

// What a skill's script may touch. A location is an absolute path, "~/…", or
// "$input.<field>" (the path or paths the call's input holds in that field).
struct SkillPermissions {
    std::vector<std::string> fileRead;
    std::vector<std::string> fileWrite;
    std::vector<std::string> network; // host names
    bool operator==(const SkillPermissions&) const = default;

    // {"fileRead": […], "fileWrite": […], "network": […]}; absent lists read as empty.
    JSONValue toJSON() const;
    // Throws std::runtime_error naming the member that does not fit.
    static SkillPermissions fromJSON(const JSONValue& json);
};

// One test of a skill: the input, fixture files written into the scratch folder
// and what the run must give.
struct SkillTestCase {
    std::string name;
    JSONValue input = JSONValue::object();
    std::map<std::string, std::string> files; // relative path -> text
    std::string expectStatus = "succeeded";
    std::map<std::string, JSONValue> expectOutput; // output path -> value
    std::vector<std::string> expectFiles;
    bool operator==(const SkillTestCase&) const = default;

    JSONValue toJSON() const;
    // "name" is required; every other member may be missing. Throws
    // std::runtime_error naming the member that does not fit.
    static SkillTestCase fromJSON(const JSONValue& json);
};

// The manifest of a skill package, stored as "skill.json". A plain value; its
// validation never throws and its tool manifest is how the skill is offered to
// the tool layer.
struct SkillManifest {
    static constexpr std::string_view fileName = "skill.json";
    static constexpr std::array<std::string_view, 2> supportedRuntimes{"python", "bash"};

    std::string id; // "skill." + camelCaseName; also the tool's identifier
    std::string name;
    std::string version; // major.minor.patch
    std::string summary;
    std::string runtime; // one of supportedRuntimes
    std::string entry;   // relative path of the script the runtime starts
    JSONSchema inputSchema = JSONSchema::any();
    JSONSchema outputSchema = JSONSchema::any();
    SkillPermissions permissions;
    double timeoutSeconds = 30;
    std::string author;
    std::vector<SkillTestCase> tests;
    std::map<std::string, std::string> checksums; // relative path -> lower-case SHA-256 hex
    bool operator==(const SkillManifest&) const = default;

    // external with any host, else write with any write location, else read.
    SideEffect sideEffect() const;
    // consequential with any host, else reversibleWrite with any write location, else readOnly.
    ApprovalTier tier() const;

    // The validation sentences in their fixed order; empty when valid.
    std::vector<std::string> problems() const;
    ToolManifest toolManifest() const;

    // Three non-negative integers from "1.2.3"; empty pieces between dots are
    // dropped, a leading sign is accepted, anything else gives nothing.
    static std::optional<std::array<std::int64_t, 3>> semver(std::string_view text);

    // Every key written, empty lists and maps included.
    JSONValue toJSON() const;
    // Every manifest key is required; unknown keys are ignored. Throws
    // std::runtime_error whose message names the member that does not fit.
    static SkillManifest fromJSON(const JSONValue& json);
};

} // namespace tarq::skills
