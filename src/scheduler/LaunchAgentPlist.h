#pragma once

#include "core/JSONValue.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarq::scheduler {

// The property list of a per-user launch agent: built, validated, written as
// XML by our own writer, and linted (XML through libxml2, binary lists through
// a small reader of ours). Nothing registers it: on Linux the background agent
// starts from the app shell's XDG autostart entry. Static, stateless, callable
// from any thread.
namespace LaunchAgentPlist {

struct Configuration {
    std::string label;
    std::optional<std::string> bundleProgram;
    std::vector<std::string> programArguments;
    bool runAtLoad = true;
    bool keepAliveOnFailure = false;
    std::string processType = "Background";
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;
    std::map<std::string, std::string> environment;
    std::optional<std::int64_t> throttleIntervalSeconds;
    std::vector<std::string> associatedBundleIdentifiers;
    bool operator==(const Configuration&) const = default;
};

// "Invalid LaunchAgent configuration: " + the problems joined by "; ".
class ValidationError : public std::exception {
public:
    explicit ValidationError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return m_problems; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::vector<std::string> m_problems;
    std::string m_text;
};

// label + ".plist".
std::string plistName(const std::string& label);
std::vector<std::string> problems(const Configuration& configuration);
// The dictionary (plist types as JSON: strings, booleans, integers, arrays,
// dictionaries). Throws ValidationError.
JSONValue propertyList(const Configuration& configuration);
// XML property list, version 1.0, keys sorted. Throws ValidationError.
std::string xmlData(const Configuration& configuration);
// Atomically (a temporary file, then a rename). Throws ValidationError or
// std::filesystem::filesystem_error.
void write(const Configuration& configuration, const std::filesystem::path& file);
// Lint of a property-list file, XML or binary; never throws.
std::vector<std::string> problemsInPlistAt(const std::filesystem::path& file);

// The top object of a property list in either format; nothing when unparsable.
std::optional<JSONValue> parsePropertyList(const std::string& bytes);

} // namespace LaunchAgentPlist
} // namespace tarq::scheduler
