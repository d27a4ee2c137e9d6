#include "features/code/engine/WorkbenchLanguage.h"

#include <array>

namespace tarq::features::code {

namespace {

struct LanguageInfo {
    WorkbenchLanguage language;
    std::string_view raw;
    std::string_view displayName;
    CodeLanguage codeLanguage;
    std::string_view toolID;
    std::string_view skillRuntime; // empty for none
    bool usesTargets;
};

constexpr std::array<LanguageInfo, 6> kLanguages{{
    {WorkbenchLanguage::bash, "bash", "Bash", CodeLanguage::bash, "shell.script", "bash", false},
    {WorkbenchLanguage::python, "python", "Python", CodeLanguage::python, "python.run", "python",
     false},
    {WorkbenchLanguage::applescript, "applescript", "AppleScript", CodeLanguage::applescript,
     "applescript.run", "", true},
    {WorkbenchLanguage::jxa, "jxa", "JXA", CodeLanguage::javascript, "jxa.run", "", true},
    {WorkbenchLanguage::swift, "swift", "Swift", CodeLanguage::swift, "script.swift", "", false},
    {WorkbenchLanguage::javascript, "javascript", "JavaScript", CodeLanguage::javascript,
     "script.javascript", "", false},
}};

constexpr std::array<WorkbenchLanguage, 6> kAll{
    WorkbenchLanguage::bash,  WorkbenchLanguage::python, WorkbenchLanguage::applescript,
    WorkbenchLanguage::jxa,   WorkbenchLanguage::swift,  WorkbenchLanguage::javascript};

const LanguageInfo& info(WorkbenchLanguage language) noexcept {
    return kLanguages[static_cast<std::size_t>(language)];
}

} // namespace

std::span<const WorkbenchLanguage> allWorkbenchLanguages() noexcept { return kAll; }

std::string_view rawValue(WorkbenchLanguage language) noexcept { return info(language).raw; }

std::optional<WorkbenchLanguage> workbenchLanguage(std::string_view rawValue) noexcept {
    for (const auto& entry : kLanguages)
        if (entry.raw == rawValue)
            return entry.language;
    return std::nullopt;
}

std::string_view displayName(WorkbenchLanguage language) noexcept {
    return info(language).displayName;
}

CodeLanguage codeLanguage(WorkbenchLanguage language) noexcept {
    return info(language).codeLanguage;
}

std::string_view toolID(WorkbenchLanguage language) noexcept { return info(language).toolID; }

std::optional<std::string_view> skillRuntime(WorkbenchLanguage language) noexcept {
    const auto runtime = info(language).skillRuntime;
    if (runtime.empty())
        return std::nullopt;
    return runtime;
}

bool usesTargets(WorkbenchLanguage language) noexcept { return info(language).usesTargets; }

JSONValue arguments(WorkbenchLanguage language, std::string_view script,
                    std::string_view workingDirectory, double timeoutSeconds,
                    const std::vector<std::string>& targets) {
    JSONValue::Object object;
    object["timeoutSeconds"] = JSONValue(timeoutSeconds);
    if (usesTargets(language)) {
        JSONValue::Array list(targets.begin(), targets.end());
        object["script"] = JSONValue(script);
        object["targets"] = JSONValue(std::move(list));
        return JSONValue(std::move(object));
    }
    object[language == WorkbenchLanguage::python ? "code" : "script"] = JSONValue(script);
    object["cwd"] = JSONValue(workingDirectory);
    return JSONValue(std::move(object));
}

} // namespace tarq::features::code
