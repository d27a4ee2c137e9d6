// Fuzzes the code tokenizer in every language. The first byte picks the
// language; every further byte is one UTF-16 unit, bytes from 0xF0 up standing
// for units that need care (surrogate halves, combining marks, a byte-order
// mark). A crash, undefined behaviour or a broken rule below is a finding:
// tokens never empty, ascending, never overlapping, each inside its line; and
// the highlighter, after a reset and after one edit, agrees with tokenizing
// the whole text.
#include "features/code/engine/SyntaxHighlighter.h"
#include "features/code/engine/SyntaxTokenizer.h"

#include "FuzzText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tarq::features::code;

std::u16string decode(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<char16_t, 16> special{0xD83D, 0xDE00, 0xDE00, 0xD83D, 0xFEFF, 0x0301,
                                                      0x00E9, 0x2028, 0x00A0, 0x4E2D, 0xFFFF, 0xDBFF,
                                                      0xDC00, 0x0085, 0x200D, 0x0000};
    return decodeUnits(data, size, special);
}

void checkTokens(const std::u16string& text, const std::vector<SyntaxToken>& tokens) {
    Offset previousEnd = 0;
    for (const auto& token : tokens) {
        const auto& range = token.range;
        if (range.length <= 0)
            fail("a token is empty");
        if (range.location < previousEnd)
            fail("tokens overlap or go back");
        if (range.end() > static_cast<Offset>(text.size()))
            fail("a token runs past the text");
        for (Offset k = range.location; k < range.end(); ++k) {
            if (text[k] == u'\n')
                fail("a token crosses a line feed");
        }
        previousEnd = range.end();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto languages = allCodeLanguages();
    const auto language = languages[data[0] % languages.size()];
    auto text = decode(data + 1, size - 1);

    const auto tokens = SyntaxTokenizer::tokenize(text, language);
    checkTokens(text, tokens);

    SyntaxHighlighter highlighter(language);
    highlighter.reset(text);
    if (highlighter.tokens(text, {0, highlighter.lineCount() - 1}) != tokens)
        fail("the highlighter disagrees after a reset");

    // One edit picked from the input: the middle third moved to the front.
    const std::size_t cut = text.size() / 3;
    const std::u16string moved = text.substr(cut, cut);
    text.erase(cut, cut);
    highlighter.update(text, {Offset(cut), 0}, -Offset(moved.size()));
    text.insert(0, moved);
    highlighter.update(text, {0, Offset(moved.size())}, Offset(moved.size()));
    if (highlighter.tokens(text, {0, highlighter.lineCount() - 1}) !=
        SyntaxTokenizer::tokenize(text, language))
        fail("the highlighter disagrees after an edit");
    return 0;
}
