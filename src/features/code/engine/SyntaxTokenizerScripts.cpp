// The script-line algorithm and its per-language tables.

#include "features/code/engine/SyntaxTokenizer.h"

#include "core/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace tarq::features::code {

namespace {

using Spec = SyntaxTokenizer::Spec;

WordSet words(std::initializer_list<std::u16string_view> list) {
    WordSet set;
    for (const auto word : list)
        set.emplace(word);
    return set;
}

bool contains(std::u16string_view units, char16_t unit) {
    return unit != 0 && units.find(unit) != std::u16string_view::npos;
}

bool isPrefixLetter(char16_t unit) { return contains(u"rRbBfFuU", unit); }

bool isHexDigit(char16_t unit) {
    return isDigit(unit) || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// Words compared without case (AppleScript): ASCII lowered in place, other text
// through the root locale's full lower-casing.
void lowerInto(std::u16string_view word, std::u16string& out) {
    const bool ascii = std::ranges::all_of(word, [](char16_t unit) { return unit < 128; });
    if (!ascii) {
        out = unicode::lowercased(word);
        return;
    }
    out.assign(word);
    for (auto& unit : out) {
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit + 32);
    }
}

Spec pythonSpec() {
    Spec spec;
    spec.keywords = words({u"and",    u"as",      u"assert", u"async",  u"await",    u"break",
                           u"class",  u"continue", u"def",   u"del",    u"elif",     u"else",
                           u"except", u"finally", u"for",    u"from",   u"global",   u"if",
                           u"import", u"in",      u"is",     u"lambda", u"nonlocal", u"not",
                           u"or",     u"pass",    u"raise",  u"return", u"try",      u"while",
                           u"with",   u"yield",   u"match",  u"case"});
    spec.builtins = words({u"print",   u"len",      u"range",   u"open",    u"str",
                           u"int",     u"float",    u"bool",    u"list",    u"dict",
                           u"set",     u"tuple",    u"enumerate", u"zip",   u"map",
                           u"filter",  u"sorted",   u"sum",     u"min",     u"max",
                           u"abs",     u"any",      u"all",     u"isinstance", u"type",
                           u"repr",    u"input",    u"super",   u"getattr", u"setattr",
                           u"hasattr", u"round",    u"reversed", u"iter",   u"next"});
    spec.constants = words({u"True", u"False", u"None", u"self", u"cls"});
    spec.lineComments = {u"#"};
    spec.quotes = u"\"'";
    spec.tripleQuotes = true;
    spec.stringPrefixes = true;
    spec.attributes = true;
    spec.declarations = {{u"def", TokenKind::function}, {u"class", TokenKind::type}};
    return spec;
}

Spec bashSpec() {
    Spec spec;
    spec.keywords = words({u"if",     u"then",     u"else",    u"elif",  u"fi",     u"for",
                           u"while",  u"until",    u"do",      u"done",  u"case",   u"esac",
                           u"function", u"in",     u"select",  u"return", u"exit",  u"local",
                           u"export", u"readonly", u"declare", u"set",   u"unset",  u"shift",
                           u"break",  u"continue", u"trap",    u"time"});
    spec.builtins = words({u"echo",  u"printf", u"cd",    u"pwd",   u"read",     u"test",
                           u"source", u"eval",  u"exec",  u"command", u"type",   u"wait",
                           u"kill",  u"true",   u"false", u"mkdir", u"rm",       u"cp",
                           u"mv",    u"ls",     u"cat",   u"grep",  u"sed",      u"awk",
                           u"find",  u"sort",   u"uniq",  u"wc",    u"head",     u"tail",
                           u"cut",   u"tr",     u"xargs", u"date",  u"basename", u"dirname",
                           u"touch", u"chmod",  u"curl",  u"tee",   u"sleep",    u"env",
                           u"which"});
    spec.lineComments = {u"#"};
    spec.hashCommentNeedsBoundary = true;
    spec.quotes = u"\"'`";
    spec.multilineQuotes = u"\"'`";
    spec.rawQuotes = u"'";
    spec.dollarVariables = true;
    spec.heredocs = true;
    spec.declarations = {{u"function", TokenKind::function}};
    return spec;
}

Spec appleScriptSpec() {
    Spec spec;
    spec.keywords = words(
        {u"tell",      u"end",       u"if",       u"then",        u"else",     u"repeat",
         u"set",       u"to",        u"of",       u"on",          u"return",   u"try",
         u"error",     u"with",      u"without",  u"considering", u"ignoring", u"property",
         u"script",    u"global",    u"local",    u"copy",        u"exit",     u"times",
         u"while",     u"until",     u"from",     u"by",          u"in",       u"is",
         u"not",       u"and",       u"or",       u"as",          u"my",       u"me",
         u"it",        u"its",       u"the",      u"application", u"using",    u"terms",
         u"timeout",   u"transaction", u"get",    u"every",       u"whose",    u"where",
         u"contains",  u"equals",    u"greater",  u"less",        u"than",     u"does",
         u"thru",      u"through",   u"into",     u"after",       u"before",   u"back",
         u"front",     u"div",       u"mod",      u"ref",         u"reference", u"a",
         u"an",        u"put",       u"given",    u"use",         u"framework", u"scripting",
         u"additions"});
    spec.builtins = words({u"display", u"dialog",  u"notification", u"activate", u"launch",
                           u"quit",    u"open",    u"close",        u"count",    u"exists",
                           u"make",    u"delete",  u"duplicate",    u"move",     u"run",
                           u"log",     u"delay",   u"say",          u"beep",     u"choose",
                           u"do",      u"shell",   u"path",         u"length",   u"item",
                           u"items",   u"text",    u"date",         u"current",  u"string",
                           u"integer", u"real",    u"list",         u"record",   u"boolean",
                           u"number",  u"name",    u"class",        u"result"});
    spec.constants = words({u"true", u"false", u"missing", u"value", u"null", u"pi", u"return",
                            u"tab", u"space", u"quote", u"linefeed"});
    spec.lineComments = {u"--", u"#"};
    spec.hashCommentFirstOnly = true;
    spec.blockOpen = u"(*";
    spec.blockClose = u"*)";
    spec.nestedBlocks = true;
    spec.quotes = u"\"";
    spec.caseInsensitive = true;
    spec.declarations = {{u"on", TokenKind::function}};
    return spec;
}

Spec swiftSpec() {
    Spec spec;
    spec.keywords = words(
        {u"actor",     u"any",        u"as",       u"associatedtype", u"async",    u"await",
         u"break",     u"case",       u"catch",    u"class",          u"continue", u"default",
         u"defer",     u"deinit",     u"do",       u"else",           u"enum",     u"extension",
         u"fallthrough", u"fileprivate", u"final", u"for",            u"func",     u"guard",
         u"if",        u"import",     u"in",       u"indirect",       u"init",     u"inout",
         u"internal",  u"is",         u"lazy",     u"let",            u"mutating", u"nonisolated",
         u"open",      u"operator",   u"override", u"private",        u"protocol", u"public",
         u"repeat",    u"rethrows",   u"return",   u"some",           u"static",   u"struct",
         u"subscript", u"switch",     u"throw",    u"throws",         u"try",      u"typealias",
         u"var",       u"weak",       u"where",    u"while"});
    spec.builtins = words({u"print", u"debugPrint", u"fatalError", u"precondition", u"assert",
                           u"min", u"max", u"abs", u"zip", u"stride", u"exit"});
    spec.constants = words({u"true", u"false", u"nil", u"self", u"Self", u"super"});
    spec.lineComments = {u"//"};
    spec.blockOpen = u"/*";
    spec.blockClose = u"*/";
    spec.nestedBlocks = true;
    spec.quotes = u"\"";
    spec.tripleQuotes = true;
    spec.capitalizedTypes = true;
    spec.attributes = true;
    spec.directives = true;
    spec.swiftInterpolation = true;
    spec.declarations = {{u"func", TokenKind::function},    {u"class", TokenKind::type},
                         {u"struct", TokenKind::type},      {u"enum", TokenKind::type},
                         {u"protocol", TokenKind::type},    {u"actor", TokenKind::type},
                         {u"extension", TokenKind::type},   {u"typealias", TokenKind::type}};
    return spec;
}

Spec javaScriptSpec() {
    Spec spec;
    spec.keywords = words({u"async",   u"await",    u"break",  u"case",     u"catch",
                           u"class",   u"const",    u"continue", u"debugger", u"default",
                           u"delete",  u"do",       u"else",   u"export",   u"extends",
                           u"finally", u"for",      u"function", u"if",     u"import",
                           u"in",      u"instanceof", u"let",  u"new",      u"of",
                           u"return",  u"static",   u"switch", u"throw",    u"try",
                           u"typeof",  u"var",      u"void",   u"while",    u"with",
                           u"yield",   u"from"});
    spec.builtins = words({u"print",   u"console", u"JSON",     u"Math",       u"Object",
                           u"Array",   u"String",  u"Number",   u"Boolean",    u"Date",
                           u"Promise", u"Map",     u"Set",      u"RegExp",     u"Error",
                           u"parseInt", u"parseFloat", u"isNaN", u"Application", u"ObjC",
                           u"Path",    u"Library", u"delay",    u"readFile",   u"require"});
    spec.constants = words({u"true", u"false", u"null", u"undefined", u"this", u"super", u"NaN",
                            u"Infinity", u"arguments"});
    spec.lineComments = {u"//"};
    spec.blockOpen = u"/*";
    spec.blockClose = u"*/";
    spec.quotes = u"\"'`";
    spec.multilineQuotes = u"`";
    spec.regexLiterals = true;
    spec.declarations = {{u"function", TokenKind::function}, {u"class", TokenKind::type}};
    return spec;
}

// Walks a block comment from `from`, nesting when the language does; returns
// where the scan stopped (after the closer that brings depth to 0, or the end).
Offset scanBlockComment(const LineScanner& scanner, Offset from, int& depth, const Spec& spec) {
    Offset column = from;
    while (column < scanner.size() && depth > 0) {
        if (spec.nestedBlocks && scanner.matches(spec.blockOpen, column)) {
            ++depth;
            column += static_cast<Offset>(spec.blockOpen.size());
        } else if (scanner.matches(spec.blockClose, column)) {
            --depth;
            column += static_cast<Offset>(spec.blockClose.size());
        } else {
            ++column;
        }
    }
    return column;
}

void emitString(LineScanner& scanner, Offset from, Offset to, std::u16string_view delimiter,
                const Spec& spec) {
    if (spec.dollarVariables && delimiter == u"\"")
        SyntaxTokenizer::emitBashString(scanner, from, to);
    else
        scanner.emit(from, to, TokenKind::string);
}

LineState endOfLine(std::vector<HeredocMarker>& markers) {
    if (markers.empty())
        return line_state::Normal{};
    return line_state::Heredoc{std::move(markers)};
}

bool opensRegex(char16_t previous, bool afterKeyword) {
    return previous == 0 || contains(u"(,=:[!&|?{};", previous) ||
           (afterKeyword && isWordCharacter(previous));
}

} // namespace

const SyntaxTokenizer::Spec* SyntaxTokenizer::spec(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::yaml:
    case CodeLanguage::json:
        return nullptr;
    case CodeLanguage::python: {
        static const Spec python = pythonSpec();
        return &python;
    }
    case CodeLanguage::bash: {
        static const Spec bash = bashSpec();
        return &bash;
    }
    case CodeLanguage::applescript: {
        static const Spec appleScript = appleScriptSpec();
        return &appleScript;
    }
    case CodeLanguage::swift: {
        static const Spec swift = swiftSpec();
        return &swift;
    }
    case CodeLanguage::javascript: {
        static const Spec javaScript = javaScriptSpec();
        return &javaScript;
    }
    }
    std::unreachable();
}

std::optional<Offset> SyntaxTokenizer::closeString(const LineScanner& scanner, Offset from,
                                                   std::u16string_view delimiter, bool raw,
                                                   bool swiftInterpolation) {
    const Offset n = scanner.size();
    Offset q = from;
    while (q < n) {
        const char16_t unit = scanner[q];
        if (!raw && unit == u'\\') {
            if (swiftInterpolation && scanner.at(q + 1) == u'(') {
                q += 2;
                int depth = 1;
                while (q < n && depth > 0) {
                    const char16_t inner = scanner[q];
                    if (inner == u'"') {
                        ++q;
                        while (q < n && scanner[q] != u'"')
                            q += scanner[q] == u'\\' ? 2 : 1;
                        ++q;
                        continue;
                    }
                    if (inner == u'(')
                        ++depth;
                    else if (inner == u')')
                        --depth;
                    ++q;
                }
                continue;
            }
            q += 2;
            continue;
        }
        if (unit == delimiter.front() && scanner.matches(delimiter, q))
            return q + static_cast<Offset>(delimiter.size());
        ++q;
    }
    return std::nullopt;
}

std::optional<Offset> SyntaxTokenizer::bashVariableEnd(const LineScanner& scanner, Offset dollar,
                                                       Offset limit) {
    const Offset next = dollar + 1;
    if (next >= scanner.size() || next >= limit)
        return std::nullopt;
    const char16_t unit = scanner[next];
    if (unit == u'{') {
        const Offset close = scanner.find(u"}", next + 1, limit);
        return close < 0 ? limit : close + 1;
    }
    if (isASCIILetter(unit) || unit == u'_') {
        Offset q = next + 1;
        while (q < limit &&
               (isASCIILetter(scanner[q]) || isDigit(scanner[q]) || scanner[q] == u'_'))
            ++q;
        return q;
    }
    if (isDigit(unit) || contains(u"!#$*?@", unit))
        return dollar + 2;
    return std::nullopt;
}

void SyntaxTokenizer::emitBashString(LineScanner& scanner, Offset from, Offset to) {
    Offset last = from;
    Offset q = from;
    while (q < to) {
        if (scanner[q] == u'\\') {
            q += 2;
            continue;
        }
        if (scanner[q] == u'$') {
            if (const auto end = bashVariableEnd(scanner, q, to)) {
                scanner.emit(last, q, TokenKind::string);
                scanner.emit(q, *end, TokenKind::variable);
                last = q = *end;
                continue;
            }
        }
        ++q;
    }
    scanner.emit(last, to, TokenKind::string);
}

LineState SyntaxTokenizer::scriptLine(LineScanner& scanner, const LineState& state,
                                      const Spec& spec) {
    const Offset n = scanner.size();
    Offset p = 0;

    if (const auto* block = std::get_if<line_state::BlockComment>(&state);
        block && block->depth > 0) {
        if (n == 0)
            return state;
        int depth = block->depth;
        const Offset stop = scanBlockComment(scanner, 0, depth, spec);
        scanner.emit(0, stop, TokenKind::comment);
        if (depth > 0)
            return line_state::BlockComment{depth};
        p = stop;
    } else if (const auto* open = std::get_if<line_state::String>(&state);
               open && !open->delimiter.empty()) {
        const bool raw = open->delimiter.size() == 1 && contains(spec.rawQuotes, open->delimiter[0]);
        const auto end = closeString(scanner, 0, open->delimiter, raw, spec.swiftInterpolation);
        if (!end) {
            emitString(scanner, 0, n, open->delimiter, spec);
            return state;
        }
        emitString(scanner, 0, *end, open->delimiter, spec);
        p = *end;
    } else if (const auto* heredoc = std::get_if<line_state::Heredoc>(&state);
               heredoc && !heredoc->markers.empty()) {
        const auto& marker = heredoc->markers.front();
        Offset from = 0;
        Offset to = n;
        if (to > 0 && scanner[to - 1] == u'\r')
            --to;
        if (marker.stripTabs) {
            while (from < to && scanner[from] == u'\t')
                ++from;
        }
        if (scanner.text(from, to) != marker.delimiter) {
            scanner.emit(0, n, TokenKind::string);
            return state;
        }
        scanner.emit(from, to, TokenKind::constant);
        if (heredoc->markers.size() == 1)
            return line_state::Normal{};
        return line_state::Heredoc{{heredoc->markers.begin() + 1, heredoc->markers.end()}};
    }

    char16_t previous = 0;
    std::u16string previousWord;
    std::u16string lowered;
    bool afterKeyword = false;
    std::vector<HeredocMarker> markers;
    std::vector<std::uint8_t> regexVisited; // per column: the states a regex scan passed it in
    const auto forgetWord = [&] {
        previousWord.clear();
        afterKeyword = false;
    };

    while (p < n) {
        const char16_t unit = scanner[p];
        if (isBlank(unit)) {
            ++p;
            continue;
        }

        // 1. Line comments.
        bool comment = false;
        for (const auto& prefix : spec.lineComments) {
            if (!scanner.matches(prefix, p))
                continue;
            if (prefix == u"#") {
                if (spec.hashCommentFirstOnly && previous != 0)
                    continue;
                if (spec.hashCommentNeedsBoundary && p != 0 && !contains(u"\t\r (;", scanner[p - 1]))
                    continue;
            }
            comment = true;
            break;
        }
        if (comment) {
            scanner.emit(p, n, TokenKind::comment);
            return endOfLine(markers);
        }

        // 2. Block comments.
        if (!spec.blockOpen.empty() && scanner.matches(spec.blockOpen, p)) {
            int depth = 1;
            const Offset stop =
                scanBlockComment(scanner, p + static_cast<Offset>(spec.blockOpen.size()), depth, spec);
            scanner.emit(p, stop, TokenKind::comment);
            if (depth > 0)
                return line_state::BlockComment{depth};
            p = stop;
            continue;
        }

        // 3. Strings, with Python's prefixes.
        Offset quoteAt = p;
        bool rawPrefix = false;
        if (spec.stringPrefixes && isPrefixLetter(unit) && !isWordCharacter(scanner.at(p - 1))) {
            Offset q = p + 1;
            if (isPrefixLetter(scanner.at(q)))
                ++q;
            if (scanner.at(q) == u'"' || scanner.at(q) == u'\'') {
                quoteAt = q;
                rawPrefix = std::ranges::any_of(scanner.text(p, q),
                                                [](char16_t c) { return c == u'r' || c == u'R'; });
            }
        }
        if (const char16_t quote = scanner.at(quoteAt); contains(spec.quotes, quote)) {
            previous = quote;
            if (spec.tripleQuotes && scanner.at(quoteAt + 1) == quote &&
                scanner.at(quoteAt + 2) == quote) {
                const std::u16string delimiter(3, quote);
                const auto end =
                    closeString(scanner, quoteAt + 3, delimiter, false, spec.swiftInterpolation);
                if (!end) {
                    scanner.emit(p, n, TokenKind::string);
                    return line_state::String{delimiter};
                }
                scanner.emit(p, *end, TokenKind::string);
                p = *end;
            } else {
                const std::u16string delimiter(1, quote);
                const bool raw = contains(spec.rawQuotes, quote) || rawPrefix;
                const auto end =
                    closeString(scanner, quoteAt + 1, delimiter, raw, spec.swiftInterpolation);
                if (!end) {
                    emitString(scanner, p, n, delimiter, spec);
                    if (contains(spec.multilineQuotes, quote))
                        return line_state::String{delimiter};
                    return endOfLine(markers);
                }
                emitString(scanner, p, *end, delimiter, spec);
                p = *end;
            }
            forgetWord();
            continue;
        }

        // 4. Shell variables.
        if (unit == u'$' && spec.dollarVariables) {
            if (const auto end = bashVariableEnd(scanner, p, n)) {
                scanner.emit(p, *end, TokenKind::variable);
                p = *end;
            } else {
                ++p;
            }
            previous = u'$';
            continue;
        }

        // 5. Here-documents and here-strings.
        if (unit == u'<' && spec.heredocs && scanner.at(p + 1) == u'<') {
            if (scanner.at(p + 2) == u'<') {
                p += 3;
                previous = u'<';
                continue;
            }
            const bool stripTabs = scanner.at(p + 2) == u'-';
            Offset start = p + (stripTabs ? 3 : 2);
            while (scanner.at(start) == u' ')
                ++start;
            Offset tokenEnd = start;
            std::u16string_view delimiter;
            if (const char16_t quote = scanner.at(start); quote == u'"' || quote == u'\'') {
                Offset close = start + 1;
                while (close < n && scanner[close] != quote)
                    ++close;
                delimiter = scanner.text(start + 1, close);
                tokenEnd = close < n ? close + 1 : n;
            } else {
                while (tokenEnd < n && isWordCharacter(scanner[tokenEnd]))
                    ++tokenEnd;
                delimiter = scanner.text(start, tokenEnd);
            }
            if (!delimiter.empty()) {
                scanner.emit(p, start, TokenKind::op);
                scanner.emit(start, tokenEnd, TokenKind::constant);
                markers.push_back({std::u16string(delimiter), stripTabs});
                previous = u'<';
                p = tokenEnd;
                continue;
            }
        }

        // 6. Numbers.
        if (isDigit(unit) && !isWordCharacter(scanner.at(p - 1))) {
            Offset q = p + 1;
            if (unit == u'0' && (scanner.at(q) == u'x' || scanner.at(q) == u'X')) {
                ++q;
                while (q < n && (isHexDigit(scanner[q]) || scanner[q] == u'_'))
                    ++q;
            } else {
                while (q < n) {
                    const char16_t c = scanner[q];
                    if (isDigit(c) || c == u'_') {
                        ++q;
                    } else if (c == u'.' && isDigit(scanner.at(q + 1))) {
                        ++q;
                    } else if ((c == u'e' || c == u'E') && isDigit(scanner.at(q + 1))) {
                        ++q;
                    } else if ((c == u'e' || c == u'E') &&
                               (scanner.at(q + 1) == u'+' || scanner.at(q + 1) == u'-') &&
                               isDigit(scanner.at(q + 2))) {
                        q += 2;
                    } else {
                        break;
                    }
                }
            }
            scanner.emit(p, q, TokenKind::number);
            forgetWord();
            previous = unit;
            p = q;
            continue;
        }

        // 7. Attributes and decorators, dotted names whole.
        if (unit == u'@' && spec.attributes && isWordStart(scanner.at(p + 1))) {
            Offset q = p + 1;
            while (q < n && (isWordCharacter(scanner[q]) || scanner[q] == u'.'))
                ++q;
            scanner.emit(p, q, TokenKind::attribute);
            previous = u'@';
            p = q;
            continue;
        }

        // 8. Compiler directives.
        if (unit == u'#' && spec.directives && isWordStart(scanner.at(p + 1))) {
            Offset q = p + 1;
            while (q < n && isWordCharacter(scanner[q]))
                ++q;
            scanner.emit(p, q, TokenKind::keyword);
            previous = u'#';
            p = q;
            continue;
        }

        // 9. Words.
        if (isWordStart(unit)) {
            Offset q = p + 1;
            while (q < n && isWordCharacter(scanner[q]))
                ++q;
            std::u16string_view word = scanner.text(p, q);
            if (spec.caseInsensitive) {
                lowerInto(word, lowered);
                word = lowered;
            }
            const bool member = scanner.at(p - 1) == u'.' && !spec.dollarVariables;
            Offset after = q;
            while (scanner.at(after) == u' ')
                ++after;
            const bool call = scanner.at(after) == u'(';

            std::optional<TokenKind> kind;
            bool keyword = false;
            const auto declaration = afterKeyword ? spec.declarations.find(previousWord)
                                                  : spec.declarations.end();
            if (declaration != spec.declarations.end() && !spec.keywords.contains(word)) {
                kind = declaration->second;
            } else if (member) {
                if (call)
                    kind = TokenKind::function;
            } else if (spec.keywords.contains(word)) {
                kind = TokenKind::keyword;
                keyword = true;
            } else if (spec.constants.contains(word)) {
                kind = TokenKind::constant;
            } else if (spec.builtins.contains(word)) {
                kind = TokenKind::function;
            } else if (spec.capitalizedTypes && unit >= u'A' && unit <= u'Z') {
                kind = TokenKind::type;
            } else if (call) {
                kind = TokenKind::function;
            }
            if (kind)
                scanner.emit(p, q, *kind);
            afterKeyword = keyword;
            previousWord.assign(word);
            previous = scanner[q - 1];
            p = q;
            continue;
        }

        // 10. Regular-expression literals; every other unit stays uncoloured.
        if (unit == u'/' && spec.regexLiterals && opensRegex(previous, afterKeyword)) {
            if (regexVisited.empty())
                regexVisited.assign(static_cast<std::size_t>(n), 0);
            Offset q = p + 1;
            bool inClass = false;
            bool closed = false;
            while (q < n) {
                // A scan that reaches a column in a state an earlier scan passed
                // it in goes on as that one did, and that one found no end (a scan
                // that found one moved reading past its columns). So a line of
                // unclosed openers costs one pass, not one per opener.
                const std::uint8_t state = inClass ? 2 : 1;
                if (regexVisited[q] & state)
                    break;
                regexVisited[q] |= state;
                const char16_t c = scanner[q];
                if (c == u'\\') {
                    q += 2;
                    continue;
                }
                if (c == u'[') {
                    inClass = true;
                } else if (c == u']') {
                    inClass = false;
                } else if (c == u'/' && !inClass) {
                    closed = true;
                    break;
                }
                ++q;
            }
            if (closed) {
                Offset end = q + 1;
                while (end < n && (isASCIILetter(scanner[end]) || scanner[end] == u'_' ||
                                   scanner[end] >= 128))
                    ++end;
                scanner.emit(p, end, TokenKind::string);
                forgetWord();
                previous = u'/';
                p = end;
                continue;
            }
        }
        if (unit != u'.')
            forgetWord();
        previous = unit;
        ++p;
    }
    return endOfLine(markers);
}

} // namespace tarq::features::code
