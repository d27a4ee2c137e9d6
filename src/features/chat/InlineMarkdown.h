#pragma once

#include <QString>

#include <string_view>

namespace tarq::features::chat {

// Agent messages as rich text for a label: only inline Markdown is read
// (emphasis, strong emphasis, strikethrough, code spans, links, backslash
// escapes); headings, lists, quotes and fences stay literal, and every space
// and line break stays where it was typed. Everything else is escaped, so
// the agent's text can never inject markup. A link becomes one only for
// http, https and mailto addresses; any other target shows its label as
// plain text. Unclosed delimiters stay literal. Pure; any thread.
namespace InlineMarkdown {
// The HTML body: a pre-wrap block; code spans on `codeBackground` (a CSS
// colour).
QString toHTML(std::string_view markdown, const QString& codeBackground = QStringLiteral("transparent"));
// Whether a link to `url` may be opened: http, https or mailto.
bool isOpenableLink(const QString& url);
} // namespace InlineMarkdown

} // namespace tarq::features::chat
