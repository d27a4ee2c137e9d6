#include "features/code/engine/SyntaxHighlighter.h"

#include "features/code/engine/SyntaxTheme.h"
#include "features/code/engine/SyntaxTokenizer.h"
#include "features/code/engine/tests/TokenTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace tarq::features::code {
namespace {

using testing::u16;

// Replaces `removed` units at `at` with `inserted` and tells the highlighter,
// as the text storage reports an edit.
LineSpan edit(SyntaxHighlighter& highlighter, std::u16string& text, std::size_t at,
              std::size_t removed, std::u16string_view inserted) {
    text.replace(at, removed, inserted);
    return highlighter.update(text, {static_cast<Offset>(at), static_cast<Offset>(inserted.size())},
                              static_cast<Offset>(inserted.size()) - static_cast<Offset>(removed));
}

void expectSameAsReset(const SyntaxHighlighter& highlighter, const std::u16string& text,
                       const std::string& label) {
    SyntaxHighlighter fresh(highlighter.language());
    fresh.reset(text);
    ASSERT_EQ(highlighter.lineStarts(), fresh.lineStarts()) << label;
    ASSERT_EQ(highlighter.endStates(), fresh.endStates()) << label;
    ASSERT_EQ(highlighter.length(), fresh.length()) << label;
    ASSERT_EQ(highlighter.tokens(text, {0, highlighter.lineCount() - 1}),
              SyntaxTokenizer::tokenize(text, highlighter.language()))
        << label;
}

TEST(SyntaxHighlighterTest, LineGeometry) {
    SyntaxHighlighter empty(CodeLanguage::yaml);
    EXPECT_EQ(empty.lineCount(), 1);
    EXPECT_EQ(empty.lineIndex(7), 0);
    EXPECT_EQ(empty.characterRange({0, 0}), (TextRange{0, 0}));

    SyntaxHighlighter highlighter(CodeLanguage::yaml);
    highlighter.reset(u"ab\ncd\r\n\n");
    EXPECT_EQ(highlighter.lineStarts(), (std::vector<Offset>{0, 3, 7, 8}));
    EXPECT_EQ(highlighter.lineIndex(-1), 0);
    EXPECT_EQ(highlighter.lineIndex(2), 0);
    EXPECT_EQ(highlighter.lineIndex(3), 1);
    EXPECT_EQ(highlighter.lineIndex(99), 3);
    EXPECT_EQ(highlighter.lineRange(1), (TextRange{3, 3})); // the carriage return stays
    EXPECT_EQ(highlighter.lineRange(3), (TextRange{8, 0}));
    EXPECT_EQ(highlighter.characterRange({0, 1}), (TextRange{0, 7}));
    EXPECT_EQ(highlighter.characterRange({3, 3}), (TextRange{8, 0}));
}

TEST(SyntaxHighlighterTest, UpdateReportsTheLinesToRepaint) {
    const std::string body = "a: 1\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\n";
    struct Case {
        const char* label;
        CodeLanguage language;
        std::string text;
        std::size_t at;
        std::size_t removed;
        std::string inserted;
        LineSpan repaint;
    };
    const std::string js = "let a = 1;\nlet b = 2;\nlet c = 3;\nlet d = 4;\n";
    const std::string block = "run: |\n  one\n  two\n  three\nnext: 1\nlast: 2";
    const Case cases[] = {
        {"a letter", CodeLanguage::yaml, body, 16, 0, "x", {3, 3}},
        {"a line feed in line 3", CodeLanguage::yaml, body, 16, 0, "\n", {3, 4}},
        {"joining lines 3 and 4", CodeLanguage::yaml, body, 19, 1, "", {3, 3}},
        {"a paste of three lines", CodeLanguage::yaml, body, 5, 0, "p: 1\nq: 2\nr: 3\n", {1, 4}},
        {"a comment opened at the top", CodeLanguage::javascript, js, 0, 0, "/*", {0, 4}},
        {"inside a block scalar", CodeLanguage::yaml, block, 10, 0, "x", {1, 1}},
        {"the block header removed", CodeLanguage::yaml, block, 5, 1, "", {0, 4}},
        {"a replacement across lines", CodeLanguage::yaml, body, 2, 12, "9\nz", {0, 1}},
    };
    for (const auto& c : cases) {
        SyntaxHighlighter highlighter(c.language);
        auto text = u16(c.text);
        highlighter.reset(text);
        EXPECT_EQ(edit(highlighter, text, c.at, c.removed, u16(c.inserted)), c.repaint)
            << c.label;
        expectSameAsReset(highlighter, text, c.label);
    }
}

TEST(SyntaxHighlighterTest, ClosingACommentRepaintsToTheEnd) {
    SyntaxHighlighter highlighter(CodeLanguage::javascript);
    auto text = u16("a\nb\nc\nd");
    highlighter.reset(text);
    EXPECT_EQ(edit(highlighter, text, 0, 0, u"/*"), (LineSpan{0, 3}));
    EXPECT_EQ(edit(highlighter, text, 3, 0, u"*/"), (LineSpan{0, 3}));
    expectSameAsReset(highlighter, text, "closed");
    EXPECT_EQ(highlighter.tokens(text, {2, 7}).size(), 0u);
}

TEST(SyntaxHighlighterTest, RandomEditsMatchAFreshReset) {
    const std::u16string alphabet = u"ab1 :-|#\"'`/*()$<{}\n\n\t\\\r";
    std::mt19937 random(54);
    for (const auto language : allCodeLanguages()) {
        std::u16string text;
        SyntaxHighlighter highlighter(language);
        for (int round = 0; round < 300; ++round) {
            const std::size_t at = random() % (text.size() + 1);
            const std::size_t removed = std::min<std::size_t>(random() % 6, text.size() - at);
            std::u16string inserted;
            for (std::size_t k = random() % 8; k > 0; --k)
                inserted += alphabet[random() % alphabet.size()];
            if (round % 50 == 0)
                inserted = u"cat <<A\n\tA\nA\n'''\n(* /* \"\"\"\n  k: |\n";
            const auto before = text;
            const auto span = edit(highlighter, text, at, removed, inserted);
            const std::string label = std::string(languageID(language)) + " round " +
                                      std::to_string(round);
            ASSERT_LE(span.first, span.last) << label;
            ASSERT_LT(span.last, highlighter.lineCount()) << label;
            expectSameAsReset(highlighter, text, label);
        }
    }
}

TEST(SyntaxHighlighterTest, AMismatchedEditNeverReadsOutsideTheText) {
    SyntaxHighlighter highlighter(CodeLanguage::bash);
    std::u16string text = u"cat <<A\nbody\nA\necho \"x\"";
    highlighter.reset(text);
    // Reported ranges and changes that do not describe the text.
    const std::u16string shorter = u"e";
    highlighter.update(shorter, {5, 30}, 12);
    highlighter.tokens(shorter, {0, 40});
    highlighter.update(shorter, {-4, 2}, -50);
    highlighter.tokens(shorter, {0, highlighter.lineCount() - 1});
    highlighter.reset(text);
    expectSameAsReset(highlighter, text, "after a reset");
}

TEST(SyntaxThemeTest, PaletteFollowsTheApplicationTheme) {
    EXPECT_EQ(SyntaxTheme::color(TokenKind::string), (AdaptiveColor{{31, 157, 85}, {61, 214, 140}}));
    EXPECT_EQ(SyntaxTheme::color(TokenKind::interpolation),
              SyntaxTheme::color(EditorDiagnostic::Severity::error));
    EXPECT_EQ(SyntaxTheme::color(TokenKind::key), SyntaxTheme::color(EditorDiagnostic::Severity::info));
    EXPECT_EQ(SyntaxTheme::selection().dark.alpha, 0.16);
    EXPECT_EQ(SyntaxTheme::font().size, 12.5);
}

} // namespace
} // namespace tarq::features::code
