#include "features/code/engine/CodeLanguage.h"

#include <array>
#include <utility>

namespace tarq::features::code {

namespace {
struct LanguageInfo {
    CodeLanguage language;
    std::string_view id;
    std::string_view displayName;
    int indentWidth;
    std::string_view lineComment; // empty for none
};

constexpr std::array<LanguageInfo, 7> kLanguages{{
    {CodeLanguage::yaml, "yaml", "YAML", 2, "#"},
    {CodeLanguage::json, "json", "JSON", 2, ""},
    {CodeLanguage::python, "python", "Python", 4, "#"},
    {CodeLanguage::bash, "bash", "Bash", 4, "#"},
    {CodeLanguage::applescript, "applescript", "AppleScript", 4, "--"},
    {CodeLanguage::swift, "swift", "Swift", 4, "//"},
    {CodeLanguage::javascript, "javascript", "JavaScript", 4, "//"},
}};

constexpr std::array<CodeLanguage, 7> kAll{CodeLanguage::yaml,   CodeLanguage::json,
                                           CodeLanguage::python, CodeLanguage::bash,
                                           CodeLanguage::applescript, CodeLanguage::swift,
                                           CodeLanguage::javascript};

const LanguageInfo& info(CodeLanguage language) noexcept {
    return kLanguages[static_cast<std::size_t>(std::to_underlying(language))];
}
} // namespace

std::span<const CodeLanguage> allCodeLanguages() noexcept { return kAll; }

std::string_view languageID(CodeLanguage language) noexcept { return info(language).id; }

std::optional<CodeLanguage> codeLanguage(std::string_view id) noexcept {
    for (const auto& entry : kLanguages) {
        if (entry.id == id)
            return entry.language;
    }
    return std::nullopt;
}

std::string_view displayName(CodeLanguage language) noexcept { return info(language).displayName; }

int indentWidth(CodeLanguage language) noexcept { return info(language).indentWidth; }

std::optional<std::string_view> lineComment(CodeLanguage language) noexcept {
    const auto prefix = info(language).lineComment;
    if (prefix.empty())
        return std::nullopt;
    return prefix;
}

} // namespace tarq::features::code
