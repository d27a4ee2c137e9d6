#pragma once

#include "features/code/engine/SyntaxTokenizer.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::code::testing {

inline const char* kindName(TokenKind kind) {
    static const char* const names[] = {"comment",  "string",   "number",   "keyword", "type",
                                        "key",      "function", "variable", "constant", "op",
                                        "punctuation", "interpolation", "attribute"};
    return names[static_cast<int>(kind)];
}

// ASCII test text as UTF-16.
inline std::u16string u16(std::string_view text) { return {text.begin(), text.end()}; }

// "kind text" per token, for readable comparisons.
inline std::vector<std::string> describe(std::u16string_view text,
                                         const std::vector<SyntaxToken>& tokens) {
    std::vector<std::string> out;
    for (const auto& token : tokens) {
        const auto piece = text.substr(token.range.location, token.range.length);
        out.push_back(std::string(kindName(token.kind)) + " " + std::string(piece.begin(), piece.end()));
    }
    return out;
}

inline std::vector<std::string> tokensOf(std::string_view text, CodeLanguage language) {
    const auto units = u16(text);
    return describe(units, SyntaxTokenizer::tokenize(units, language));
}

// The end state of each line of a text.
inline std::vector<LineState> endStates(std::string_view text, CodeLanguage language) {
    const auto units = u16(text);
    std::vector<LineState> states;
    LineState state = line_state::Normal{};
    std::size_t start = 0;
    while (true) {
        const auto feed = units.find(u'\n', start);
        const auto end = feed == std::u16string::npos ? units.size() : feed;
        state = SyntaxTokenizer::tokenize(std::u16string_view(units).substr(start, end - start),
                                          static_cast<Offset>(start), state, language)
                    .state;
        states.push_back(state);
        if (feed == std::u16string::npos)
            return states;
        start = feed + 1;
    }
}

} // namespace tarq::features::code::testing
