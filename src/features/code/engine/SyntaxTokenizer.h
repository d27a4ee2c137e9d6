#pragma once

#include "features/code/engine/CodeLanguage.h"
#include "features/code/engine/LineScanner.h"
#include "features/code/engine/SyntaxToken.h"

#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tarq::features::code {

// Turns lines of text into coloured spans. Restartable per line: a line never
// looks at another, and whatever it leaves open comes back as its LineState.
// Pure: callable from any thread, never throws, and text it does not recognise
// gets no token. Within a line tokens ascend and never overlap.
class SyntaxTokenizer {
public:
    SyntaxTokenizer() = delete;

    struct LineResult {
        std::vector<SyntaxToken> tokens;
        LineState state;
    };

    // One line without its terminator, starting at `offset` in the document, read
    // from the end state of the line above (Normal for the first line). JSON
    // ignores the state; YAML uses only YamlBlock.
    static LineResult tokenize(std::u16string_view line, Offset offset, const LineState& state,
                               CodeLanguage language);

    // A whole text, split at line feeds only: a carriage return stays in its line
    // and gets no token. The last line is read even when empty.
    static std::vector<SyntaxToken> tokenize(std::u16string_view text, CodeLanguage language);

    // True when columns from..<to hold exactly a YAML number: optional sign,
    // digits without a leading zero, optional fraction and exponent.
    static bool isNumber(const LineScanner& scanner, Offset from, Offset to);

    // The table that drives the one script-line algorithm for a language.
    struct Spec {
        WordSet keywords;
        WordSet builtins;
        WordSet constants;
        std::vector<std::u16string> lineComments; // tried in order
        bool hashCommentNeedsBoundary = false;
        bool hashCommentFirstOnly = false;
        std::u16string blockOpen; // empty: no block comments
        std::u16string blockClose;
        bool nestedBlocks = false;
        std::u16string quotes;
        std::u16string multilineQuotes;
        std::u16string rawQuotes;
        bool tripleQuotes = false;
        bool stringPrefixes = false;
        bool dollarVariables = false;
        bool heredocs = false;
        bool capitalizedTypes = false;
        bool attributes = false;
        bool directives = false;
        bool caseInsensitive = false;
        bool regexLiterals = false;
        bool swiftInterpolation = false;
        std::map<std::u16string, TokenKind, std::less<>> declarations;
    };
    // The script languages' tables, built once; nullptr for YAML and JSON.
    static const Spec* spec(CodeLanguage language);

    // Colours one script line into the scanner and returns its end state.
    static LineState scriptLine(LineScanner& scanner, const LineState& state, const Spec& spec);

    // The column just after the delimiter that closes a string opened before
    // `from`, or nullopt when the line ends first.
    static std::optional<Offset> closeString(const LineScanner& scanner, Offset from,
                                             std::u16string_view delimiter, bool raw,
                                             bool swiftInterpolation);
    // The end of the bash variable reference whose "$" is at `dollar`, or nullopt.
    static std::optional<Offset> bashVariableEnd(const LineScanner& scanner, Offset dollar,
                                                 Offset limit);
    // A double-quoted bash string over from..<to, its variables coloured apart.
    static void emitBashString(LineScanner& scanner, Offset from, Offset to);

private:
    static LineState yamlLine(LineScanner& scanner, const LineState& state);
    static void jsonLine(LineScanner& scanner);
    static void emitWithExpressions(LineScanner& scanner, Offset from, Offset to,
                                    std::optional<TokenKind> kind);
    static void expression(LineScanner& scanner, Offset from, Offset to);
};

} // namespace tarq::features::code
