#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unicode text operations on UTF-8 strings, shared by every module. Callable
// from any thread. Text that is pure ASCII is handled without ICU.
//
// Functions that return new text (normalisation, case mapping) replace each
// ill-formed UTF-8 sequence with U+FFFD, so their result is always valid UTF-8.
// Counting and truncation read ill-formed sequences as U+FFFD too but keep the
// input bytes: a truncated text is always a byte prefix of the input.
//
// Non-ASCII text longer than 2^31 - 1 bytes (or UTF-16 units) is beyond ICU's
// string sizes; such a call throws std::length_error.
namespace tarq::unicode {

// True when every byte is below 0x80.
bool isASCII(std::string_view text) noexcept;

// True for well-formed UTF-8: no overlong forms, surrogates, values above
// U+10FFFF or cut sequences. The empty text is valid.
bool isValidUTF8(std::string_view text) noexcept;

// Number of user-perceived characters (extended grapheme clusters): "e" with a
// combining acute accent, a flag, an emoji family joined by ZWJ and "\r\n" each
// count as one.
std::size_t graphemeCount(std::string_view text);

// Byte offsets of the grapheme cluster boundaries, from 0 up to and including
// text.size(): cluster i is text[bounds[i], bounds[i + 1]). The empty text
// gives {0}.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// The longest prefix holding at most `maxClusters` grapheme clusters.
std::string truncatedToGraphemes(std::string_view text, std::size_t maxClusters);

// The longest prefix of at most `maxBytes` bytes that ends on a grapheme
// boundary, so no cluster and no code point is cut. May be empty when the first
// cluster alone is longer than `maxBytes`.
std::string truncatedToBytes(std::string_view text, std::size_t maxBytes);

// Canonical composition (NFC).
std::string normalizedNFC(std::string_view text);

// True when the texts are canonically equivalent: equal once both are in NFC
// ("é" precomposed equals "e" + U+0301). Compatibility forms stay distinct
// ("ﬁ" is not "fi").
bool canonicallyEqual(std::string_view lhs, std::string_view rhs);

// Full case mapping in the root locale, independent of the process locale:
// "Straße" upper-cases to "STRASSE", a final capital sigma lower-cases to "ς".
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// `text` without white space and line breaks at either end: U+0009 to U+000D,
// U+0085 and every space, line or paragraph separator (categories Zs, Zl, Zp).
// A view into `text`; trimming stops at an ill-formed sequence.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// Text folded for searching that ignores case and diacritics: full case
// folding, then canonical decomposition without nonspacing marks ("CAFÉ" folds
// to "cafe", "Straße" to "strasse"). `origin[i]` is the byte offset in the
// input of the code point that produced folded byte i, and `origin` ends with
// text.size(), so a range found in `text` maps back to the input.
struct SearchFolded {
    std::string text;
    std::vector<std::size_t> origin;
};
SearchFolded searchFolded(std::string_view text);

// ---- UTF-16 entry points: text as a QString or an editor holds it, read in
// place; offsets are UTF-16 code units. An unpaired surrogate reads as a code
// point of its own (as ICU reads it), never as an error. The results agree
// with the UTF-8 functions above on well-formed text.

// Number of grapheme clusters, as graphemeCount above.
std::size_t graphemeCount(std::u16string_view text);

// UTF-16 offsets of the grapheme cluster boundaries, from 0 up to and
// including text.size(); the empty text gives {0}. A surrogate pair or a base
// with its combining marks never holds a boundary.
std::vector<std::size_t> graphemeBoundaries(std::u16string_view text);

// The answer of ICU's NFC quick check: `maybe` means only a full check tells.
enum class NormalizationCheck { yes, no, maybe };
NormalizationCheck nfcQuickCheck(std::u16string_view text);

// Canonical composition (NFC); text already in NFC comes back unchanged.
std::u16string normalizedNFC(std::u16string_view text);

// Full lower-casing in the root locale, as lowercased above.
std::u16string lowercased(std::u16string_view text);

// The Unicode general category of a code point (Lu, Ll, … Cn), in the
// standard's order. A value above U+10FFFF is unassigned.
enum class GeneralCategory : std::uint8_t {
    uppercaseLetter,      // Lu
    lowercaseLetter,      // Ll
    titlecaseLetter,      // Lt
    modifierLetter,       // Lm
    otherLetter,          // Lo
    nonspacingMark,       // Mn
    spacingMark,          // Mc
    enclosingMark,        // Me
    decimalNumber,        // Nd
    letterNumber,         // Nl
    otherNumber,          // No
    connectorPunctuation, // Pc
    dashPunctuation,      // Pd
    openPunctuation,      // Ps
    closePunctuation,     // Pe
    initialPunctuation,   // Pi
    finalPunctuation,     // Pf
    otherPunctuation,     // Po
    mathSymbol,           // Sm
    currencySymbol,       // Sc
    modifierSymbol,       // Sk
    otherSymbol,          // So
    spaceSeparator,       // Zs
    lineSeparator,        // Zl
    paragraphSeparator,   // Zp
    control,              // Cc
    format,               // Cf
    surrogate,            // Cs
    privateUse,           // Co
    unassigned,           // Cn
};
GeneralCategory generalCategory(char32_t codePoint) noexcept;

} // namespace tarq::unicode
