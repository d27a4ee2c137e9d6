#include "features/code/engine/SyntaxTokenizer.h"

#include <algorithm>

namespace tarq::features::code {

namespace {

constexpr std::u16string_view kExprOpen = u"${{";
constexpr std::u16string_view kExprClose = u"}}";

const WordSet& expressionRoots() {
    static const WordSet roots{u"params", u"vars", u"steps", u"env",
                               u"item",   u"index", u"loop", u"error"};
    return roots;
}

const WordSet& yamlConstants() {
    static const WordSet constants{u"null", u"Null",  u"NULL",  u"~",    u"true",
                                   u"True", u"TRUE",  u"false", u"False", u"FALSE",
                                   u".inf", u"-.inf", u".nan"};
    return constants;
}

bool isToolLikeKey(std::u16string_view key) {
    return key == u"tool" || key == u"agent" || key == u"subworkflow";
}

bool isExpressionOperator(char16_t unit) {
    return std::u16string_view(u"!%&*+-/<=>|").find(unit) != std::u16string_view::npos;
}

// The end of a quoted run opened at `from`: after the closing quote, or the end.
Offset quotedEnd(const LineScanner& scanner, Offset from, Offset to, bool backslashEscapes) {
    const char16_t quote = scanner[from];
    Offset q = from + 1;
    while (q < to) {
        if (backslashEscapes && scanner[q] == u'\\') {
            q += 2;
            continue;
        }
        if (scanner[q] == quote)
            return q + 1;
        ++q;
    }
    return to;
}

} // namespace

SyntaxTokenizer::LineResult SyntaxTokenizer::tokenize(std::u16string_view line, Offset offset,
                                                      const LineState& state,
                                                      CodeLanguage language) {
    LineScanner scanner(line, offset);
    LineState end = line_state::Normal{};
    switch (language) {
    case CodeLanguage::json:
        jsonLine(scanner);
        break;
    case CodeLanguage::yaml:
        end = yamlLine(scanner, state);
        break;
    case CodeLanguage::python:
    case CodeLanguage::bash:
    case CodeLanguage::applescript:
    case CodeLanguage::swift:
    case CodeLanguage::javascript:
        end = scriptLine(scanner, state, *spec(language));
        break;
    }
    return {std::move(scanner.tokens), std::move(end)};
}

std::vector<SyntaxToken> SyntaxTokenizer::tokenize(std::u16string_view text,
                                                   CodeLanguage language) {
    std::vector<SyntaxToken> tokens;
    LineState state = line_state::Normal{};
    std::size_t start = 0;
    while (true) {
        const auto feed = text.find(u'\n', start);
        const auto end = feed == std::u16string_view::npos ? text.size() : feed;
        auto line = tokenize(text.substr(start, end - start), static_cast<Offset>(start), state,
                             language);
        tokens.insert(tokens.end(), line.tokens.begin(), line.tokens.end());
        state = std::move(line.state);
        if (feed == std::u16string_view::npos)
            return tokens;
        start = feed + 1;
    }
}

bool SyntaxTokenizer::isNumber(const LineScanner& scanner, Offset from, Offset to) {
    Offset p = from;
    const auto digitAt = [&](Offset column) { return column < to && isDigit(scanner[column]); };
    if (p < to && (scanner[p] == u'+' || scanner[p] == u'-'))
        ++p;
    if (!digitAt(p))
        return false;
    if (scanner[p] == u'0' && digitAt(p + 1))
        return false;
    while (digitAt(p))
        ++p;
    if (p < to && scanner[p] == u'.') {
        ++p;
        while (digitAt(p))
            ++p;
    }
    if (p < to && (scanner[p] == u'e' || scanner[p] == u'E')) {
        ++p;
        if (p < to && (scanner[p] == u'+' || scanner[p] == u'-'))
            ++p;
        if (!digitAt(p))
            return false;
        while (digitAt(p))
            ++p;
    }
    return p == to;
}

void SyntaxTokenizer::emitWithExpressions(LineScanner& scanner, Offset from, Offset to,
                                          std::optional<TokenKind> kind) {
    const auto plain = [&](Offset a, Offset b) {
        if (kind)
            scanner.emit(a, b, *kind);
    };
    Offset position = from;
    while (true) {
        const Offset open = scanner.find(kExprOpen, position, to);
        if (open < 0) {
            plain(position, to);
            return;
        }
        if (open > 0 && scanner[open - 1] == u'$') {
            // "$${{" is an escaped opener and stays plain text.
            plain(position, open + 3);
            position = open + 3;
            continue;
        }
        plain(position, open);
        scanner.emit(open, open + 3, TokenKind::interpolation);
        const Offset close = scanner.find(kExprClose, open + 3, to);
        if (close < 0) {
            expression(scanner, open + 3, to);
            return;
        }
        expression(scanner, open + 3, close);
        scanner.emit(close, close + 2, TokenKind::interpolation);
        position = close + 2;
    }
}

void SyntaxTokenizer::expression(LineScanner& scanner, Offset from, Offset to) {
    Offset p = from;
    while (p < to) {
        const char16_t unit = scanner[p];
        if (isBlank(unit)) {
            ++p;
        } else if (unit == u'"' || unit == u'\'') {
            const Offset end = quotedEnd(scanner, p, to, true);
            scanner.emit(p, std::min(end, to), TokenKind::string);
            p = std::min(end, to);
        } else if (isDigit(unit)) {
            Offset q = p + 1;
            while (q < to && (isDigit(scanner[q]) || scanner[q] == u'.'))
                ++q;
            scanner.emit(p, q, TokenKind::number);
            p = q;
        } else if (isWordStart(unit)) {
            const bool afterDot = scanner.at(p - 1) == u'.';
            Offset q = p + 1;
            while (q < to) {
                if (isWordCharacter(scanner[q])) {
                    ++q;
                } else if (afterDot && scanner[q] == u'-' && q + 1 < to &&
                           isWordCharacter(scanner[q + 1])) {
                    q += 2;
                } else {
                    break;
                }
            }
            const auto name = scanner.text(p, q);
            if (q < to && scanner[q] == u'(' && !afterDot)
                scanner.emit(p, q, TokenKind::function);
            else if (name == u"true" || name == u"false" || name == u"null")
                scanner.emit(p, q, TokenKind::constant);
            else if (!afterDot && expressionRoots().contains(name))
                scanner.emit(p, q, TokenKind::variable);
            p = q;
        } else if (isExpressionOperator(unit)) {
            scanner.emit(p, p + 1, TokenKind::op);
            ++p;
        } else {
            ++p;
        }
    }
}

LineState SyntaxTokenizer::yamlLine(LineScanner& scanner, const LineState& state) {
    const Offset n = scanner.size();
    Offset indent = 0;
    while (indent < n && scanner[indent] == u' ')
        ++indent;
    Offset firstNonBlank = indent;
    while (firstNonBlank < n && isBlank(scanner[firstNonBlank]))
        ++firstNonBlank;
    const auto* block = std::get_if<line_state::YamlBlock>(&state);
    if (firstNonBlank == n) {
        if (block)
            return *block;
        return line_state::Normal{};
    }
    if (block && indent > block->indent) {
        emitWithExpressions(scanner, indent, n, TokenKind::string);
        return *block;
    }

    Offset position = indent;
    if (indent == 0 && scanner.matches(u"---", 0) && (n == 3 || isBlank(scanner[3]))) {
        scanner.emit(0, 3, TokenKind::punctuation);
        position = 3;
    }
    Offset lastDash = -1;
    while (position < n && scanner[position] == u'-' &&
           (position + 1 == n || isBlank(scanner[position + 1]))) {
        scanner.emit(position, position + 1, TokenKind::punctuation);
        lastDash = position;
        ++position;
        while (position < n && scanner[position] == u' ')
            ++position;
    }
    if (position >= n)
        return line_state::Normal{};
    const Offset contentStart = position;

    int flowDepth = 0;
    bool keySeen = false;
    std::u16string_view lastKey;
    // A ":" ends a key when it closes the line, is followed by a blank, or stands in a flow.
    const auto isKeyColon = [&](Offset column, bool anyInFlow) {
        return column < n && scanner[column] == u':' &&
               (column + 1 == n || isBlank(scanner[column + 1]) || (anyInFlow && flowDepth > 0));
    };

    while (position < n) {
        const char16_t unit = scanner[position];
        if (isBlank(unit)) {
            ++position;
            continue;
        }
        if (unit == u'#' && (position == 0 || isBlank(scanner[position - 1]))) {
            scanner.emit(position, n, TokenKind::comment);
            return line_state::Normal{};
        }
        if (unit == u'"' || unit == u'\'') {
            const Offset start = position;
            Offset end = start + 1;
            bool closed = false;
            while (end < n) {
                if (unit == u'"' && scanner[end] == u'\\') {
                    end += 2;
                    continue;
                }
                if (scanner[end] == unit) {
                    if (unit == u'\'' && end + 1 < n && scanner[end + 1] == u'\'') {
                        end += 2;
                        continue;
                    }
                    closed = true;
                    ++end;
                    break;
                }
                ++end;
            }
            end = std::min(end, n);
            Offset after = end;
            while (after < n && scanner[after] == u' ')
                ++after;
            if (isKeyColon(after, true)) {
                scanner.emit(start, end, TokenKind::key);
                scanner.emit(after, after + 1, TokenKind::punctuation);
                lastKey = scanner.text(start + 1, std::max(start + 1, closed ? end - 1 : end));
                keySeen = true;
                position = after + 1;
                continue;
            }
            emitWithExpressions(scanner, start, end, TokenKind::string);
            position = end;
            continue;
        }
        if (unit == u'[' || unit == u'{') {
            ++flowDepth;
            scanner.emit(position, position + 1, TokenKind::punctuation);
            ++position;
            continue;
        }
        if (unit == u']' || unit == u'}') {
            flowDepth = std::max(0, flowDepth - 1);
            scanner.emit(position, position + 1, TokenKind::punctuation);
            ++position;
            continue;
        }
        if (unit == u',' && flowDepth > 0) {
            scanner.emit(position, position + 1, TokenKind::punctuation);
            ++position;
            continue;
        }
        if (unit == u'>' || unit == u'|') {
            Offset q = position + 1;
            while (q < n && q < position + 3 &&
                   (scanner[q] == u'+' || scanner[q] == u'-' || isDigit(scanner[q])))
                ++q;
            Offset r = q;
            while (r < n && isBlank(scanner[r]))
                ++r;
            if (r == n || scanner[r] == u'#') {
                scanner.emit(position, q, TokenKind::punctuation);
                scanner.emit(r, n, TokenKind::comment);
                if (keySeen)
                    return line_state::YamlBlock{contentStart};
                if (lastDash >= 0)
                    return line_state::YamlBlock{lastDash};
                return line_state::YamlBlock{std::max<Offset>(indent - 1, 0)};
            }
        }

        // A plain scalar: up to a comment, a key colon, or a flow separator;
        // colons and commas inside an expression never end it.
        const Offset start = position;
        Offset q = position;
        bool isKey = false;
        while (q < n) {
            const char16_t c = scanner[q];
            if (c == u'#' && q > 0 && isBlank(scanner[q - 1]))
                break;
            if (isKeyColon(q, false)) {
                isKey = true;
                break;
            }
            if (flowDepth > 0 && (c == u',' || c == u']' || c == u'}'))
                break;
            if (scanner.matches(kExprOpen, q)) {
                const Offset close = scanner.find(kExprClose, q + 3, n);
                q = close < 0 ? n : close + 2;
                continue;
            }
            ++q;
        }
        Offset trimmed = q;
        while (trimmed > start && isBlank(scanner[trimmed - 1]))
            --trimmed;
        const auto text = scanner.text(start, trimmed);
        if (isKey) {
            scanner.emit(start, trimmed, TokenKind::key);
            scanner.emit(q, q + 1, TokenKind::punctuation);
            lastKey = text;
            keySeen = true;
            position = q + 1;
            continue;
        }
        if (trimmed > start) {
            if (isNumber(scanner, start, trimmed))
                scanner.emit(start, trimmed, TokenKind::number);
            else if (yamlConstants().contains(text))
                scanner.emit(start, trimmed, TokenKind::constant);
            else if (isToolLikeKey(lastKey))
                emitWithExpressions(scanner, start, trimmed, TokenKind::function);
            else
                emitWithExpressions(scanner, start, trimmed, std::nullopt);
        }
        position = std::max(q, position + 1);
    }
    return line_state::Normal{};
}

void SyntaxTokenizer::jsonLine(LineScanner& scanner) {
    const Offset n = scanner.size();
    Offset p = 0;
    while (p < n) {
        const char16_t unit = scanner[p];
        if (isBlank(unit)) {
            ++p;
        } else if (unit == u'"') {
            const Offset end = quotedEnd(scanner, p, n, true);
            const Offset stringEnd = std::min(end, n);
            Offset next = stringEnd;
            while (next < n && isBlank(scanner[next]))
                ++next;
            if (next < n && scanner[next] == u':')
                scanner.emit(p, stringEnd, TokenKind::key);
            else
                emitWithExpressions(scanner, p, stringEnd, TokenKind::string);
            p = stringEnd;
        } else if (isDigit(unit) || (unit == u'-' && isDigit(scanner.at(p + 1)))) {
            Offset q = p + 1;
            while (q < n && (isDigit(scanner[q]) ||
                             std::u16string_view(u"+-.Ee").find(scanner[q]) !=
                                 std::u16string_view::npos))
                ++q;
            scanner.emit(p, q, TokenKind::number);
            p = q;
        } else if (isWordStart(unit)) {
            Offset q = p + 1;
            while (q < n && isWordCharacter(scanner[q]))
                ++q;
            const auto word = scanner.text(p, q);
            if (word == u"true" || word == u"false" || word == u"null")
                scanner.emit(p, q, TokenKind::constant);
            p = q;
        } else {
            if (std::u16string_view(u",:[]{}").find(unit) != std::u16string_view::npos)
                scanner.emit(p, p + 1, TokenKind::punctuation);
            ++p;
        }
    }
}

} // namespace tarq::features::code
