// The script target scanner's JavaScript masking (maskJavaScript).
#include "desktop/ScriptTargetScanner.h"

#include "desktop/ScriptText.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarq::desktop {
namespace {

// How a slash in JavaScript code reads: as the start of a regular expression,
// as a division, or either way, judged by what precedes it.
enum class SlashReading { regularExpression, division, unclear };

bool isWordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

bool isWordCharacter(std::string_view c) {
    return c.size() == 1 && isWordByte(c[0]);
}

// The length of the JavaScript white space or line break that ends `text`; 0
// when it ends otherwise.
std::size_t trailingSpace(std::string_view text) {
    static constexpr std::string_view wide[] = {"\u00A0", "\uFEFF", "\u1680", "\u2000", "\u2001",
                                                "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                "\u2029", "\u202F", "\u205F", "\u3000"};
    if (text.empty())
        return 0;
    if (std::string_view(" \t\n\r\v\f").find(text.back()) != std::string_view::npos)
        return 1;
    for (const auto space : wide)
        if (text.ends_with(space))
            return space.size();
    return 0;
}

std::string_view withoutTrailingSpace(std::string_view text) {
    while (const auto length = trailingSpace(text))
        text.remove_suffix(length);
    return text;
}

// The ASCII word that ends `text` (empty when none) and the text before it.
std::pair<std::string_view, std::string_view> lastWord(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && isWordByte(text[start - 1]))
        --start;
    return {text.substr(start), text.substr(0, start)};
}

bool isPropertyName(std::string_view before) {
    return withoutTrailingSpace(before).ends_with('.');
}

// Whether the "(" about to follow `code` opens the condition of a statement
// (if, while, for, for await, with), after which a slash starts a regular expression.
bool opensCondition(std::string_view code) {
    const auto [word, before] = lastWord(withoutTrailingSpace(code));
    if (isPropertyName(before))
        return false;
    if (word == "if" || word == "while" || word == "for" || word == "with")
        return true;
    return word == "await" && lastWord(withoutTrailingSpace(before)).first == "for";
}

// Reads a slash after the masked code before it. `closedCondition`: the last
// ")" closed a statement's condition.
SlashReading slashReading(std::string_view code, bool closedCondition) {
    static const std::set<std::string_view> beforeExpression{
        "return", "typeof", "instanceof", "in", "new", "delete",
        "void",   "throw",  "case",       "do", "else"};
    code = withoutTrailingSpace(code);
    if (code.empty())
        return SlashReading::regularExpression;
    const char last = code.back();
    if (last == '"') // a literal's placeholder
        return SlashReading::division;
    if (static_cast<unsigned char>(last) >= 0x80 || last == '\\' || last == '}')
        return SlashReading::unclear;
    if (isWordByte(last)) {
        const auto [word, before] = lastWord(code);
        if (std::isdigit(static_cast<unsigned char>(word[0])) || isPropertyName(before))
            return SlashReading::division;
        if (!before.empty() && static_cast<unsigned char>(before.back()) >= 0x80)
            return SlashReading::unclear; // a name with letters outside ASCII
        if (beforeExpression.contains(word))
            return SlashReading::regularExpression;
        // Names in some scripts, operators in others.
        if (word == "of" || word == "yield" || word == "await")
            return SlashReading::unclear;
        return SlashReading::division;
    }
    switch (last) {
    case ')':
        return closedCondition ? SlashReading::regularExpression : SlashReading::division;
    case ']':
        return SlashReading::division;
    case '+':
    case '-':
        // "a++ /" divides, "a+ +/" does not; "a+++/" could be either.
        return code.size() > 1 && code[code.size() - 2] == last ? SlashReading::unclear
                                                                : SlashReading::regularExpression;
    case '.':
        return code.size() > 1 && std::isdigit(static_cast<unsigned char>(code[code.size() - 2]))
                   ? SlashReading::division
                   : SlashReading::unclear;
    default:
        return SlashReading::regularExpression;
    }
}

// JavaScript masking: literals become placeholders, comments go, regular
// expressions become a word, and the code inside template interpolations is
// masked like any code and appended after the text, so the scan reads it.
class JavaScriptMasker {
public:
    explicit JavaScriptMasker(std::string_view script) : m_chars(ScriptText::characters(script)) {}

    ScriptTargetScanner::Masked run() {
        m_masked.text = code(false) + m_interpolations;
        return std::move(m_masked);
    }

private:
    bool at(std::size_t index, std::string_view c) const {
        return index < m_chars.size() && m_chars[index] == c;
    }

    // Code up to the end, or with `interpolation` up to and past the "}" that
    // closes it.
    std::string code(bool interpolation) {
        std::string out;
        std::vector<bool> parentheses; // per open "(": whether it opened a condition
        bool closedCondition = false;
        int braces = 0;
        while (m_i < m_chars.size()) {
            const std::string_view c = m_chars[m_i];
            if (c == "\"" || c == "'") {
                quoted(out);
                continue;
            }
            if (c == "`") {
                templateLiteral(out);
                continue;
            }
            if (c == "/" && at(m_i + 1, "/")) {
                while (m_i < m_chars.size() && !ScriptText::endsJavaScriptLineComment(m_chars[m_i]))
                    ++m_i;
                continue;
            }
            if (c == "/" && at(m_i + 1, "*")) {
                m_i += 2;
                while (m_i < m_chars.size() && !(m_chars[m_i] == "*" && at(m_i + 1, "/")))
                    ++m_i;
                m_i = std::min(m_chars.size(), m_i + 2);
                out += ' ';
                continue;
            }
            if (c == "/") {
                slash(out, closedCondition);
                continue;
            }
            if (interpolation && c == "{") {
                ++braces;
            } else if (interpolation && c == "}" && braces-- == 0) {
                ++m_i;
                return out;
            } else if (c == "(") {
                parentheses.push_back(opensCondition(out));
            } else if (c == ")") {
                closedCondition = !parentheses.empty() && parentheses.back();
                if (!parentheses.empty())
                    parentheses.pop_back();
            }
            out += c;
            ++m_i;
        }
        return out;
    }

    // A double- or single-quoted literal: a line feed ends it too.
    void quoted(std::string& out) {
        const std::string_view quote = m_chars[m_i++];
        std::string content;
        while (m_i < m_chars.size()) {
            if (ScriptText::takeEscape(m_chars, m_i, content))
                continue;
            const std::string_view d = m_chars[m_i++];
            if (d == quote || d == "\n")
                break;
            content += d;
        }
        placeholder(out, m_masked.literals.size());
        m_masked.literals.push_back(std::move(content));
    }

    // A template literal: its index is taken at the opening backquote, so it
    // comes before the literals of its interpolations.
    void templateLiteral(std::string& out) {
        const std::size_t index = m_masked.literals.size();
        m_masked.literals.emplace_back();
        placeholder(out, index);
        std::string content;
        ++m_i;
        while (m_i < m_chars.size()) {
            if (ScriptText::takeEscape(m_chars, m_i, content))
                continue;
            const std::string_view d = m_chars[m_i];
            if (d == "`") {
                ++m_i;
                break;
            }
            if (d == "$" && at(m_i + 1, "{") && m_depth == kMaxDepth) {
                // Deeper templates stay text, and the script is refused.
                m_masked.nestedTooDeep = true;
                m_masked.interpolated.insert(index);
            } else if (d == "$" && at(m_i + 1, "{")) {
                m_masked.interpolated.insert(index);
                m_i += 2;
                ++m_depth;
                const std::size_t start = m_i;
                const std::string inner = code(true);
                content += "${";
                for (std::size_t k = start; k < m_i; ++k)
                    content += m_chars[k];
                m_interpolations += "\n;" + inner + "\n;";
                --m_depth;
                continue;
            }
            content += d;
            ++m_i;
        }
        m_masked.literals[index] = std::move(content);
    }

    void slash(std::string& out, bool closedCondition) {
        const auto reading = slashReading(out, closedCondition);
        const auto end = reading == SlashReading::division ? std::nullopt : regularExpressionEnd();
        bool masked = end && reading == SlashReading::regularExpression;
        if (end && reading == SlashReading::unclear) {
            // Read as a division, unless the text up to the next slash holds what
            // would change the masking when it is a regular expression.
            for (std::size_t k = m_i + 1; k + 1 < *end && !masked; ++k)
                masked = m_chars[k] == "\"" || m_chars[k] == "'" || m_chars[k] == "`" ||
                         m_chars[k] == "\\" || m_chars[k] == "/";
            m_masked.unclearRegularExpression = m_masked.unclearRegularExpression || masked;
        }
        if (!masked) {
            out += '/';
            ++m_i;
            return;
        }
        m_i = *end;
        while (m_i < m_chars.size() && isWordCharacter(m_chars[m_i]))
            ++m_i; // flags
        out += " regularExpression ";
    }

    // Where a regular expression starting at the slash at m_i ends (past its
    // closing slash, before its flags); none when the line ends first. The
    // look-ahead of all slashes together is bounded, so that a script made of
    // unclosed ones is not read over and over: once spent, every further slash
    // counts as unclear.
    std::optional<std::size_t> regularExpressionEnd() {
        if (m_lookAhead == 0) {
            m_masked.unclearRegularExpression = true;
            return std::nullopt;
        }
        bool inClass = false;
        for (std::size_t k = m_i + 1; k < m_chars.size(); ++k) {
            if (--m_lookAhead == 0) {
                m_masked.unclearRegularExpression = true;
                return std::nullopt;
            }
            const std::string_view c = m_chars[k];
            if (ScriptText::endsJavaScriptLineComment(c))
                return std::nullopt;
            if (c == "\\") {
                if (++k < m_chars.size() && ScriptText::endsJavaScriptLineComment(m_chars[k]))
                    return std::nullopt;
            } else if (c == "[") {
                inClass = true;
            } else if (c == "]") {
                inClass = false;
            } else if (c == "/" && !inClass) {
                return k + 1;
            }
        }
        return std::nullopt;
    }

    static void placeholder(std::string& out, std::size_t index) {
        out += '"';
        out += std::to_string(index);
        out += '"';
    }

    // Interpolations read as code within interpolations, at most this deep.
    static constexpr int kMaxDepth = 32;

    const std::vector<std::string_view> m_chars;
    int m_depth = 0;
    std::size_t m_lookAhead = 4 * m_chars.size() + 4096;
    std::size_t m_i = 0;
    ScriptTargetScanner::Masked m_masked;
    std::string m_interpolations;
};

} // namespace

ScriptTargetScanner::Masked ScriptTargetScanner::maskJavaScript(std::string_view script) {
    return JavaScriptMasker(script).run();
}

} // namespace tarq::desktop
