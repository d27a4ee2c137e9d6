#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarq::features::code {

// Every position in the engine is a UTF-16 code-unit offset, so tokens apply to
// a QString's storage without conversion. Signed, as the editor's offsets are.
using Offset = std::ptrdiff_t;

// A half-open stretch of UTF-16 units: location up to location + length.
struct TextRange {
    Offset location = 0;
    Offset length = 0;

    Offset end() const noexcept { return location + length; }
    bool operator==(const TextRange&) const = default;
};

enum class TokenKind : std::uint8_t {
    comment,
    string,
    number,
    keyword,
    type,
    key,
    function,
    variable,
    constant,
    op,
    punctuation,
    interpolation,
    attribute,
};
inline constexpr int tokenKindCount = 13;

// One coloured span; its range is absolute in the document and never empty.
struct SyntaxToken {
    TextRange range;
    TokenKind kind = TokenKind::comment;
    bool operator==(const SyntaxToken&) const = default;
};

// A here-document announced on a bash line and not yet closed.
struct HeredocMarker {
    std::u16string delimiter; // the terminator word without quotes
    bool stripTabs = false;   // the <<- form: leading tabs of the terminator line are ignored
    bool operator==(const HeredocMarker&) const = default;
};

// What a line leaves open for the next one.
namespace line_state {
struct Normal {
    bool operator==(const Normal&) const = default;
};
struct BlockComment {
    int depth = 1; // nesting depth, at least 1
    bool operator==(const BlockComment&) const = default;
};
struct String {
    std::u16string delimiter; // one quote, or three equal quotes
    bool operator==(const String&) const = default;
};
struct Heredoc {
    std::vector<HeredocMarker> markers; // oldest first
    bool operator==(const Heredoc&) const = default;
};
struct YamlBlock {
    Offset indent = 0; // lines indented deeper than this column belong to the block scalar
    bool operator==(const YamlBlock&) const = default;
};
} // namespace line_state

using LineState = std::variant<line_state::Normal, line_state::BlockComment, line_state::String,
                               line_state::Heredoc, line_state::YamlBlock>;

} // namespace tarq::features::code
