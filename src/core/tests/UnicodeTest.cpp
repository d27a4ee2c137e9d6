#include "core/Unicode.h"

#include "core/tests/UTF16Mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::unicode {
namespace {

// Spelled out in bytes so the sources stay plain ASCII.
const std::string kAcuteE = "e\xCC\x81";                        // e + U+0301 COMBINING ACUTE ACCENT
const std::string kPrecomposedE = "\xC3\xA9";                   // U+00E9
const std::string kFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // regional indicators F R
const std::string kGermany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

TEST(UnicodeTest, CountsUserPerceivedCharacters) {
    struct Case {
        const char* label;
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "hello", 5},
        {"crlf is one cluster", "a\r\nb\n\r", 5},
        {"combining mark", "x" + kAcuteE + "y", 3},
        {"two combining marks", "e\xCC\x81\xCC\xA3", 1},
        {"precomposed", kPrecomposedE, 1},
        {"flags", kFrance + kGermany, 2},
        {"zwj family", kFamily + "!", 2},
        {"hangul jamo syllable", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},
        {"ill-formed bytes count as characters", std::string("a\xFF\xFE") + "b", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.label;
    }
}

TEST(UnicodeTest, TruncatesToGraphemesWithoutCuttingClusters) {
    const std::string text = "a" + kAcuteE + kFrance + "b";
    EXPECT_EQ(truncatedToGraphemes(text, 0), "");
    EXPECT_EQ(truncatedToGraphemes(text, 1), "a");
    EXPECT_EQ(truncatedToGraphemes(text, 2), "a" + kAcuteE);
    EXPECT_EQ(truncatedToGraphemes(text, 3), "a" + kAcuteE + kFrance);
    EXPECT_EQ(truncatedToGraphemes(text, 4), text);
    EXPECT_EQ(truncatedToGraphemes(text, 99), text);
    EXPECT_EQ(truncatedToGraphemes("ab\r\ncd", 3), "ab\r\n");
    EXPECT_EQ(truncatedToGraphemes("ab\r\ncd", 2), "ab");
}

TEST(UnicodeTest, SplitsIntoGraphemeBoundaries) {
    using Bounds = std::vector<std::size_t>;
    EXPECT_EQ(graphemeBoundaries(""), Bounds{0});
    EXPECT_EQ(graphemeBoundaries("ab\r\nc"), (Bounds{0, 1, 2, 4, 5}));
    EXPECT_EQ(graphemeBoundaries("a" + kAcuteE + kFrance + kFamily + "\r\n"),
              (Bounds{0, 1, 4, 12, 30, 32}));
    // Each ill-formed byte stands alone, as it counts.
    EXPECT_EQ(graphemeBoundaries("a\x80\xFF"), (Bounds{0, 1, 2, 3}));
}

TEST(UnicodeTest, TrimsWhiteSpaceAndLineBreaks) {
    struct Case {
        const char* label;
        std::string text;
        std::string trimmed;
    };
    const std::string emSpace = "\xE2\x80\x83";
    const std::string lineSeparator = "\xE2\x80\xA8";
    const std::string nextLine = "\xC2\x85";
    const std::string zeroWidthSpace = "\xE2\x80\x8B";
    const Case cases[] = {
        {"empty", "", ""},
        {"only blanks", " \t\n\v\f\r ", ""},
        {"ascii around", " \t a b \r\n", "a b"},
        {"unicode separators", emSpace + lineSeparator + "x" + nextLine + emSpace, "x"},
        {"inner kept", "a" + emSpace + "b", "a" + emSpace + "b"},
        {"format character is no space", zeroWidthSpace + "x", zeroWidthSpace + "x"},
        {"ill-formed bytes stop it", " \x80 ", "\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.label;
    }
}

TEST(UnicodeTest, TruncatesToBytesAtGraphemeBoundaries) {
    const std::string text = "a" + kAcuteE + kFrance + "b"; // boundaries at 0, 1, 4, 12, 13
    struct Case {
        std::size_t maxBytes;
        std::size_t keptBytes;
    };
    const Case cases[] = {{0, 0}, {1, 1},  {2, 1},   {3, 1},   {4, 4},  {5, 4},
                          {8, 4}, {11, 4}, {12, 12}, {13, 13}, {50, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(truncatedToBytes(text, c.maxBytes), text.substr(0, c.keptBytes)) << c.maxBytes;
    }
    // A code point is never cut, even where no cluster spans it.
    EXPECT_EQ(truncatedToBytes("x" + kPrecomposedE, 2), "x");
    // The ASCII path keeps "\r\n" together, also when the rest is not ASCII.
    EXPECT_EQ(truncatedToBytes("ab\r\ncd", 3), "ab");
    EXPECT_EQ(truncatedToBytes("ab\r\ncd", 4), "ab\r\n");
    EXPECT_EQ(truncatedToBytes("ab\r\n" + kPrecomposedE, 3), "ab");
    // A combining mark right after the cut belongs to the cluster before it.
    EXPECT_EQ(truncatedToBytes("ab" + kAcuteE, 3), "ab");
}

TEST(UnicodeTest, NormalisesToNFCAndComparesCanonically) {
    EXPECT_EQ(normalizedNFC(kAcuteE), kPrecomposedE);
    EXPECT_EQ(normalizedNFC("plain"), "plain");
    EXPECT_EQ(normalizedNFC("\xE2\x84\xAB"), "\xC3\x85"); // ANGSTROM SIGN -> A WITH RING
    EXPECT_EQ(normalizedNFC("a\xFF"), "a\xEF\xBF\xBD");   // ill-formed byte -> U+FFFD

    struct Case {
        const char* label;
        std::string lhs;
        std::string rhs;
        bool equal;
    };
    const Case cases[] = {
        {"composed and decomposed", kPrecomposedE, kAcuteE, true},
        {"mark order is canonical", "a\xCC\x81\xCC\xA3", "a\xCC\xA3\xCC\x81", true},
        {"singleton decomposition", "\xE2\x84\xAB", "\xC3\x85", true},
        {"compatibility forms differ", "\xEF\xAC\x81", "fi", false},
        {"ascii differs", "abc", "abd", false},
        {"case differs", "Abc", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEqual(c.lhs, c.rhs), c.equal) << c.label;
        EXPECT_EQ(canonicallyEqual(c.rhs, c.lhs), c.equal) << c.label;
    }
}

TEST(UnicodeTest, MapsCaseInTheRootLocale) {
    EXPECT_EQ(lowercased("Hello, World 42"), "hello, world 42");
    EXPECT_EQ(uppercased("Hello, World 42"), "HELLO, WORLD 42");
    EXPECT_EQ(uppercased("Stra\xC3\x9F"
                         "e"),
              "STRASSE"); // full mapping
    EXPECT_EQ(lowercased("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
              "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
    EXPECT_EQ(lowercased("I"), "i");                // no Turkish dotless i
    EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87"); // capital I with dot
    EXPECT_EQ(uppercased(kAcuteE), "E\xCC\x81");
}

TEST(UnicodeTest, ChecksUTF8Validity) {
    struct Case {
        const char* label;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"two to four bytes", kPrecomposedE + "\xE2\x82\xAC" + kFamily, true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"noncharacter is still valid", "\xEF\xBF\xBF", true},
        {"lone continuation", "a\x80", false},
        {"cut sequence", "\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid lead byte", "\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUTF8(c.text), c.valid) << c.label;
    }
}

TEST(UnicodeTest, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
    const std::string noBreakSpace = "\xC2\xA0";    // U+00A0, a space separator
    const std::string lineSeparator = "\xE2\x80\xA8"; // U+2028
    const std::string nextLine = "\xC2\x85";        // U+0085
    struct Case {
        const char* label;
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only white space", " \t\n\r\v\f", ""},
        {"inner white space kept", " a \t b\n", "a \t b"},
        {"unicode separators", noBreakSpace + nextLine + "x" + lineSeparator, "x"},
        {"a combining mark is not space", "x" + kAcuteE + " ", "x" + kAcuteE},
        {"ill-formed bytes stop trimming", " \xFF ", "\xFF"},
        {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.trimmed) << c.label;
    }
}


std::u16string utf16(std::string_view utf8) {
    return test::UTF16Mapping(utf8).text;
}

// The UTF-16 entry points read a QString's units in place; on well-formed text
// they must say what the UTF-8 ones say, with offsets moved to UTF-16 units.
TEST(UnicodeTest, UTF16EntryPointsAgreeWithUTF8) {
    const std::string kThumbsMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // emoji + skin tone
    const std::string kGrinning = "\xF0\x9F\x98\x80";                      // a surrogate pair
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"ascii with crlf", "a\r\nb\n"},
        {"combining mark", "x" + kAcuteE + "y"},
        {"stacked marks", "a\xCC\x81\xCC\xA3!"},
        {"flags", kFrance + kGermany},
        {"zwj family", "<" + kFamily + ">"},
        {"skin tone", kThumbsMedium + " ok"},
        {"surrogate pairs", kGrinning + kGrinning + "e" + kAcuteE},
        {"sigma and eszett", "\xCE\x9F\xCE\xA3 Stra\xC3\x9F" "e"},
        {"dotted capital", "\xC4\xB0stanbul"},
        {"angstrom sign", "\xE2\x84\xAB"},
    };
    for (const auto& c : cases) {
        const test::UTF16Mapping mapped(c.text);
        EXPECT_EQ(graphemeCount(mapped.text), graphemeCount(c.text)) << c.label;
        EXPECT_EQ(graphemeBoundaries(mapped.text), mapped.units(graphemeBoundaries(c.text)))
            << c.label;
        EXPECT_EQ(normalizedNFC(mapped.text), utf16(normalizedNFC(c.text))) << c.label;
        EXPECT_EQ(lowercased(mapped.text), utf16(lowercased(c.text))) << c.label;
    }
}

TEST(UnicodeTest, UTF16ReadsAnUnpairedSurrogateAsOneCharacter) {
    const std::u16string text = {u'a', 0xD83D, u'b', 0xDE00};
    EXPECT_EQ(graphemeCount(text), 4u);
    EXPECT_EQ(graphemeBoundaries(text), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(lowercased(std::u16string{u'A', 0xDC00}), (std::u16string{u'a', 0xDC00}));
}

TEST(UnicodeTest, UTF16QuickCheckSaysWhenOnlyAFullCheckTells) {
    struct Case {
        const char* label;
        std::string text;
        NormalizationCheck check;
    };
    const Case cases[] = {
        {"ascii", "plain", NormalizationCheck::yes},
        {"precomposed", kPrecomposedE, NormalizationCheck::yes},
        {"composing mark", kAcuteE, NormalizationCheck::maybe},
        {"never in NFC", "\xE2\x84\xAB", NormalizationCheck::no}, // ANGSTROM SIGN
    };
    for (const auto& c : cases)
        EXPECT_EQ(nfcQuickCheck(utf16(c.text)), c.check) << c.label;
    // A "maybe" that is in fact composed already stays as it is.
    const std::u16string combiningAlone = {u' ', 0x0301};
    EXPECT_EQ(nfcQuickCheck(combiningAlone), NormalizationCheck::maybe);
    EXPECT_EQ(normalizedNFC(combiningAlone), combiningAlone);
}

TEST(UnicodeTest, NamesTheGeneralCategoryOfACodePoint) {
    using enum GeneralCategory;
    const std::pair<char32_t, GeneralCategory> cases[] = {
        {U'A', uppercaseLetter},     {U'a', lowercaseLetter},
        {0x01C5, titlecaseLetter},   {0x02B0, modifierLetter},
        {0x05D0, otherLetter},       {0x0301, nonspacingMark},
        {0x0903, spacingMark},       {0x20DD, enclosingMark},
        {U'7', decimalNumber},       {0x2160, letterNumber},
        {0x00BD, otherNumber},       {U'_', connectorPunctuation},
        {U'-', dashPunctuation},     {U'(', openPunctuation},
        {U')', closePunctuation},    {0x00AB, initialPunctuation},
        {0x00BB, finalPunctuation},  {U'!', otherPunctuation},
        {U'+', mathSymbol},          {U'$', currencySymbol},
        {U'^', modifierSymbol},      {0x1F600, otherSymbol},
        {U' ', spaceSeparator},      {0x2028, lineSeparator},
        {0x2029, paragraphSeparator}, {0x0007, control},
        {0x200D, format},            {0xD800, surrogate},
        {0xE000, privateUse},        {0x0378, unassigned},
        {0x110000, unassigned},
    };
    for (const auto& [codePoint, category] : cases)
        EXPECT_EQ(generalCategory(codePoint), category) << std::hex << std::uint32_t(codePoint);
}

} // namespace
} // namespace tarq::unicode
