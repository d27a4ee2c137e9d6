#include "desktop/ScriptTargetScanner.h"

#include "desktop/AppResolver.h"
#include "desktop/AutomationSupport.h"
#include "desktop/ScriptText.h"

#include "core/Regex.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <algorithm>
#include <charconv>

namespace tarq::desktop {

std::string_view displayName(ScriptLanguage language) {
    switch (language) {
    case ScriptLanguage::applescript:
        return "AppleScript";
    case ScriptLanguage::jxa:
        return "JavaScript for Automation";
    }
    std::unreachable();
}

namespace {

void appendPlaceholder(ScriptTargetScanner::Masked& masked, std::string content) {
    masked.text += '"';
    masked.text += std::to_string(masked.literals.size());
    masked.text += '"';
    masked.literals.push_back(std::move(content));
}

bool matches(std::string_view pattern, std::string_view text, bool caseInsensitive) {
    return !regexGroups(pattern, text, caseInsensitive ? regexCaseInsensitive : 0).empty();
}

void addOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(std::move(value));
}

std::optional<std::size_t> literalIndex(const std::optional<std::string>& group,
                                        std::size_t count) {
    if (!group)
        return std::nullopt;
    std::size_t index = 0;
    const auto* end = group->data() + group->size();
    const auto [ptr, error] = std::from_chars(group->data(), end, index);
    if (error != std::errc{} || ptr != end || index >= count)
        return std::nullopt;
    return index;
}

std::string replaceAll(std::string_view pattern, const std::string& text,
                       const std::string& replacement, bool caseInsensitive = false) {
    RegexOptions options;
    options.caseInsensitive = caseInsensitive;
    const auto regex = Regex::cached(pattern, options);
    if (!regex)
        return text;
    const auto found = regex->findAll(text);
    if (!found || found->empty())
        return text;
    std::string out;
    std::size_t from = 0;
    for (const auto& match : *found) {
        out.append(text, from, match.range.begin - from);
        out += replacement;
        from = match.range.end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

const std::set<std::string>& harmlessAfterApplication() {
    static const std::set<std::string> words{
        "to",        "of",      "in",        "is",      "isn",     "as",        "then",
        "and",       "or",      "whose",     "where",   "that",    "process",   "processes",
        "file",      "files",   "responses", "support", "bundle",  "bundles",   "window",
        "windows",   "folder",  "end",       "with",    "without", "on",        "from",
        "into",      "at",      "for",       "by",      "does",    "contains",  "equals",
        "returning", "not",     "else",      "thru",    "through", "scripts",   "if",
        "s"};
    return words;
}

// Words before "[" that start an array literal rather than index a value.
bool isKeywordBeforeArray(std::string_view word) {
    static const std::set<std::string_view> words{
        "return", "typeof", "in",     "of",    "case",  "do",    "else",      "new",
        "delete", "void",   "yield",  "await", "throw", "instanceof"};
    return words.contains(word);
}

} // namespace

ScriptTargetScanner::Masked ScriptTargetScanner::maskAppleScript(std::string_view script) {
    const auto chars = ScriptText::characters(script);
    Masked masked;
    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (i < n) {
        const std::string_view c = chars[i];
        if (c == "\"") {
            std::string content;
            ++i;
            while (i < n) {
                if (ScriptText::takeEscape(chars, i, content))
                    continue;
                if (chars[i] == "\"") {
                    ++i;
                    break;
                }
                content += chars[i++];
            }
            appendPlaceholder(masked, std::move(content));
            continue;
        }
        if ((c == "-" && i + 1 < n && chars[i + 1] == "-") || c == "#") {
            while (i < n && !ScriptText::isLineBreak(chars[i]))
                ++i;
            continue;
        }
        if (c == "(" && i + 1 < n && chars[i + 1] == "*") {
            i += 2;
            int depth = 1;
            while (i < n && depth > 0) {
                if (chars[i] == "(" && i + 1 < n && chars[i + 1] == "*") {
                    ++depth;
                    i += 2;
                } else if (chars[i] == "*" && i + 1 < n && chars[i + 1] == ")") {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            }
            masked.text += ' ';
            continue;
        }
        if (c == "|") {
            std::size_t j = i + 1;
            while (j < n && chars[j] != "|" && !ScriptText::isLineBreak(chars[j]))
                ++j;
            if (j < n && chars[j] == "|") {
                masked.text += "quotedIdentifier";
                i = j + 1;
            } else {
                masked.text += '|';
                ++i;
            }
            continue;
        }
        if (c == "\u00AC") {
            ++i;
            while (i < n && (chars[i] == " " || chars[i] == "\t"))
                ++i;
            if (i < n && ScriptText::isLineBreak(chars[i]))
                ++i;
            masked.text += ' ';
            continue;
        }
        masked.text += c;
        ++i;
    }
    return masked;
}

ScriptScan ScriptTargetScanner::scanMaskedAppleScript(const Masked& masked) {
    const std::string& text = masked.text;
    ScriptScan scan;
    for (const auto& match :
         regexGroups(R"RX(\b(?:application|app)\s+(id\s+)?"(\d+)")RX", text, regexCaseInsensitive)) {
        const auto index = literalIndex(match[2], masked.literals.size());
        if (!index)
            continue;
        addOnce(match[1] ? scan.bundleIDReferences : scan.applicationReferences,
                masked.literals[*index]);
    }
    for (const auto& match : regexGroups(
             R"RX(\b(?:application|app)\s+(?:id\s+)?(?!"|id\b)(\(|[A-Za-z_][A-Za-z0-9_]*))RX", text,
             regexCaseInsensitive)) {
        const std::string& word = *match[1];
        if (word == "(") {
            addOnce(scan.dynamicConstructs, "an application chosen by an expression");
            continue;
        }
        if (harmlessAfterApplication().contains(unicode::lowercased(word)))
            continue;
        addOnce(scan.dynamicConstructs, "an application chosen at run time (" + word + ")");
    }
    scan.usesCurrentApplication = matches(R"RX(\bcurrent\s+application\b|\btell\s+me\b)RX", text, true);
    scan.usesShell = matches(R"RX(\bdo\s+shell\s+script\b)RX", text, true);
    scan.usesObjCBridge = matches(R"RX(\buse\s+framework\b)RX", text, true);
    scan.usesFileIO =
        matches(R"RX(\bopen\s+for\s+access\b|\bPOSIX\s+file\b|\bread\s+(?:file|alias)\b)RX", text, true);
    if (matches(R"RX(\b(?:run|load)\s+script\b)RX", text, true))
        addOnce(scan.dynamicConstructs,
                "run script / load script evaluates code that is not in the script text");
    // Raw codes name any event or class by its four-letter code, past every
    // word the reading looks for.
    if (text.find("\u00AB") != std::string::npos)
        addOnce(scan.dynamicConstructs,
                "raw \u00AB\u2026\u00BB codes send events that are not in the script text");
    scan.writesClipboard = matches(R"RX(\bset\s+the\s+clipboard\b)RX", text, true);
    const std::string withoutSetting =
        replaceAll("set the clipboard", text, std::string(), true);
    scan.readsClipboard =
        matches(R"RX(\bthe\s+clipboard\b|\bclipboard\s+info\b)RX", withoutSetting, true);
    scan.opensLocation = matches(R"RX(\bopen\s+location\b)RX", text, true);
    return scan;
}

ScriptScan ScriptTargetScanner::scanMaskedJXA(const Masked& masked) {
    ScriptScan scan;
    constexpr std::string_view literalTarget = R"RX(\bApplication\s*\(\s*"(\d+)"\s*\))RX";
    for (const auto& match : regexGroups(literalTarget, masked.text)) {
        const auto index = literalIndex(match[1], masked.literals.size());
        if (!index)
            continue;
        if (masked.interpolated.contains(*index)) {
            addOnce(scan.dynamicConstructs,
                    "Application(\u2026) with an interpolated template string");
            continue;
        }
        addOnce(scan.applicationReferences, masked.literals[*index]);
    }
    std::string text = replaceAll(literalTarget, masked.text, " knownApplication ");
    constexpr std::string_view current = R"RX(\bApplication\s*\.\s*currentApplication\s*\(\s*\))RX";
    scan.usesCurrentApplication = matches(current, text, false);
    text = replaceAll(current, text, " currentApp ");
    if (matches(R"RX(\bApplication\b)RX", text, false))
        addOnce(scan.dynamicConstructs,
                "Application used with a non-literal argument or through an alias");
    // Outside literals a backslash only spells a name by its code points
    // (\u0041pplication), which the patterns here cannot see.
    if (text.find('\\') != std::string::npos)
        addOnce(scan.dynamicConstructs,
                "an escape sequence outside a string literal spells a name the reading cannot see");
    if (masked.nestedTooDeep)
        addOnce(scan.dynamicConstructs, "template literals nested too deeply to read");
    if (masked.unclearRegularExpression)
        addOnce(scan.dynamicConstructs,
                "a slash that may start a regular expression or divide, followed by quotes, "
                "slashes or escapes, hides text from the reading");
    if (matches(R"RX(\beval\b|\bFunction\b|\bglobalThis\b|\bthis\s*\[|\bLibrary\s*\()RX", text, false))
        addOnce(scan.dynamicConstructs, "eval / Function / globalThis / Library evaluates or "
                                        "reaches code that is not in the script text");
    // Ways to reach a function or a global without naming it in the text.
    if (matches(R"RX(\b(?:constructor|prototype|__proto__|this|Reflect|Proxy)\b)RX", text, false))
        addOnce(scan.dynamicConstructs, "constructor / prototype / __proto__ / this / Reflect / "
                                        "Proxy reach code that is not in the script text");
    for (const auto& match :
         regexGroups(R"RX(([A-Za-z0-9_$]+|[)\].])\s*\[(?!\s*\d+\s*\]))RX", text)) {
        if (isKeywordBeforeArray(*match[1]))
            continue;
        addOnce(scan.dynamicConstructs, "computed member access (object[expression]) reaches "
                                        "properties that are not in the script text");
        break;
    }
    scan.usesShell = matches(R"RX(\bdoShellScript\b|\$\s*\.\s*system\b)RX", text, false);
    scan.usesObjCBridge = matches(R"RX(\bObjC\b|\$\s*\.|\$\s*\()RX", text, false);
    scan.usesFileIO = matches(R"RX(\bPath\s*\(|\bopenForAccess\b)RX", text, false);
    scan.writesClipboard = matches(R"RX(\bsetTheClipboardTo\b)RX", text, false);
    scan.readsClipboard = matches(R"RX(\btheClipboard\b|\bclipboardInfo\b)RX", text, false);
    scan.opensLocation = matches(R"RX(\bopenLocation\b)RX", text, false);
    scan.usesStandardAdditions = matches(R"RX(\bincludeStandardAdditions\b)RX", text, false);
    return scan;
}

ScriptScan ScriptTargetScanner::scan(std::string_view script, ScriptLanguage language) {
    switch (language) {
    case ScriptLanguage::applescript:
        return scanMaskedAppleScript(maskAppleScript(script));
    case ScriptLanguage::jxa:
        return scanMaskedJXA(maskJavaScript(script));
    }
    std::unreachable();
}

std::vector<std::string> ScriptTargetScanner::verifiedTargets(
    const ScriptScan& scan, const std::vector<std::string>& declared, const Resolve& resolve,
    const Canonical& canonical) {
    if (!scan.dynamicConstructs.empty())
        throw ToolError::invalidInput(
            "The script cannot be verified statically: " + scan.dynamicConstructs.front() +
            ". Address applications with a literal name or bundle identifier and do not "
            "evaluate generated code.");
    std::vector<std::string> targets;
    std::set<std::string> lowered;
    for (const auto& entry : declared) {
        const std::string trimmed(unicode::trimmedWhitespaceAndNewlines(entry));
        if (!AppResolver::isValidBundleID(trimmed))
            throw ToolError::invalidInput("targets: \"" + entry +
                                          "\" is not a valid bundle identifier");
        std::string form = canonical(trimmed);
        if (lowered.insert(unicode::lowercased(form)).second)
            targets.push_back(std::move(form));
    }
    for (const auto& reference : scan.bundleIDReferences) {
        if (!lowered.contains(unicode::lowercased(reference)))
            throw ToolError::invalidInput("The script addresses application id \"" + reference +
                                          "\", which is not listed in targets.");
    }
    for (const auto& reference : scan.applicationReferences) {
        if (lowered.contains(unicode::lowercased(reference)))
            continue;
        const auto resolved = resolve(reference);
        if (!resolved)
            throw ToolError::invalidInput(
                "The script addresses application \"" + reference +
                "\", which could not be resolved to an installed application. Use its bundle "
                "identifier.");
        if (!lowered.contains(unicode::lowercased(*resolved)))
            throw ToolError::invalidInput("The script addresses \"" + reference + "\" (" +
                                          *resolved + "), which is not listed in targets.");
    }
    return targets;
}

} // namespace tarq::desktop
