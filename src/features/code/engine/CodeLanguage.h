#pragma once

#include "core/Coding.h"

#include <optional>
#include <span>
#include <string_view>

namespace tarq::features::code {

// The languages the code editor colours: the two workflow document formats and
// five script languages.
enum class CodeLanguage { yaml, json, python, bash, applescript, swift, javascript };
// Coded as its raw value.
TARQ_ENUM(CodeLanguage, yaml, json, python, bash, applescript, swift, javascript);

// Every language, in declaration order.
std::span<const CodeLanguage> allCodeLanguages() noexcept;

// The raw value ("yaml", "applescript") and its inverse; an unknown text gives nullopt.
std::string_view languageID(CodeLanguage language) noexcept;
std::optional<CodeLanguage> codeLanguage(std::string_view id) noexcept;

// "YAML", "AppleScript" …
std::string_view displayName(CodeLanguage language) noexcept;

// Spaces one indentation step inserts.
int indentWidth(CodeLanguage language) noexcept;

// The prefix the comment toggle inserts; JSON has none.
std::optional<std::string_view> lineComment(CodeLanguage language) noexcept;

} // namespace tarq::features::code
