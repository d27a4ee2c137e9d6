#include "features/code/engine/LineDiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace tarq::features::code {
namespace {

using Kind = DiffLine::Kind;

std::vector<std::u16string> letters(std::u16string_view text) {
    std::vector<std::u16string> lines;
    for (const auto unit : text)
        lines.emplace_back(1, unit);
    return lines;
}

// "-A" removed, "+X" added, " B" same, with their numbers: "-A 1/", "+X /2".
std::vector<std::string> describe(const LineDiff& diff) {
    std::vector<std::string> out;
    for (const auto& line : diff.lines) {
        const char sign = line.kind == Kind::same ? ' ' : line.kind == Kind::added ? '+' : '-';
        std::string text(line.text.begin(), line.text.end());
        out.push_back(std::string(1, sign) + text + " " +
                      (line.oldNumber ? std::to_string(*line.oldNumber) : "") + "/" +
                      (line.newNumber ? std::to_string(*line.newNumber) : ""));
    }
    return out;
}

std::vector<int> rowIDs(const std::vector<DiffRow>& rows) {
    std::vector<int> ids;
    for (const auto& row : rows)
        ids.push_back(row.id());
    return ids;
}

TEST(LineDiffTest, SplitsAtLineFeedsDroppingOneFinalEmptyPiece) {
    using L = std::vector<std::u16string>;
    EXPECT_EQ(LineDiff::split(u""), L{});
    EXPECT_EQ(LineDiff::split(u"\n"), L{u""});
    EXPECT_EQ(LineDiff::split(u"a\nb"), (L{u"a", u"b"}));
    EXPECT_EQ(LineDiff::split(u"a\nb\n"), (L{u"a", u"b"}));
    EXPECT_EQ(LineDiff::split(u"a\n\n"), (L{u"a", u""}));
    EXPECT_EQ(LineDiff::split(u"a\r\nb"), (L{u"a\r", u"b"}));
}

TEST(LineDiffTest, FindsTheShortestEditScript) {
    struct Case {
        const char* label;
        std::u16string old;
        std::u16string now;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a replaced block", u"ABCD", u"AXYD", {" A 1/1", "-B 2/", "-C 3/", "+X /2", "+Y /3", " D 4/4"}},
        {"a shift", u"ABC", u"BCD", {"-A 1/", " B 2/1", " C 3/2", "+D /3"}},
        {"the classic pair", u"ABCABBA", u"CBABAC",
         {"-A 1/", "-B 2/", " C 3/1", "+B /2", " A 4/3", " B 5/4", "-B 6/", " A 7/5", "+C /6"}},
        {"separate changes", u"KABL", u"KNAL", {" K 1/1", "+N /2", " A 2/3", "-B 3/", " L 4/4"}},
        {"a repeated line", u"xxx", u"xx", {" x 1/1", " x 2/2", "-x 3/"}},
        {"all new", u"", u"ab", {"+a /1", "+b /2"}},
        {"nothing", u"", u"", {}},
    };
    for (const auto& c : cases) {
        const auto old = letters(c.old);
        const auto now = letters(c.now);
        const LineDiff diff(old, now);
        EXPECT_EQ(describe(diff), c.lines) << c.label;
        EXPECT_EQ(diff.apply(old), now) << c.label;
    }
    const LineDiff classic(letters(u"ABCABBA"), letters(u"CBABAC"));
    EXPECT_EQ(classic.added, 2);
    EXPECT_EQ(classic.removed, 3);
}

TEST(LineDiffTest, ComparesLinesUnderCanonicalEquivalence) {
    EXPECT_TRUE(LineDiff(u"caf\u00E9\nx\n", u"cafe\u0301\nx").isEmpty());
    EXPECT_TRUE(LineDiff(u"a\n\u00E9\u00E9\nb", u"a\ne\u0301e\u0301\nb").isEmpty());
    EXPECT_FALSE(LineDiff(u"\uFB01", u"fi").isEmpty());
    // Inside the searched middle too, not only in the trimmed ends.
    const LineDiff middle(u"x\n\u00E9\ny", u"z\ne\u0301\nw");
    EXPECT_EQ(middle.removed, 2);
    EXPECT_EQ(middle.lines[2].kind, Kind::same);
    const LineDiff crlf(u"a\r\nb\r\n", u"a\nb\n");
    EXPECT_EQ(crlf.removed, 2);
    EXPECT_EQ(crlf.added, 2);
}

TEST(LineDiffTest, GivesUpPastTheEditDistanceCap) {
    std::vector<std::u16string> old{u"top"};
    std::vector<std::u16string> now{u"top"};
    for (int i = 0; i < 1500; ++i) {
        const auto number = std::to_string(i);
        old.push_back(u"old " + std::u16string(number.begin(), number.end()));
        now.push_back(u"new " + std::u16string(number.begin(), number.end()));
    }
    old.push_back(u"bottom");
    now.push_back(u"bottom");
    const LineDiff diff(old, now);
    ASSERT_EQ(diff.lines.size(), 3002u);
    EXPECT_EQ(diff.removed, 1500);
    EXPECT_EQ(diff.added, 1500);
    EXPECT_EQ(diff.lines[1].kind, Kind::removed);
    EXPECT_EQ(diff.lines[1500].kind, Kind::removed);
    EXPECT_EQ(diff.lines[1501].kind, Kind::added);
    EXPECT_EQ(diff.lines[3001].kind, Kind::same);
    EXPECT_EQ(diff.lines[3001].newNumber, 1502);
    EXPECT_EQ(diff.apply(old), now);
}

TEST(DiffRowTest, CollapsesUnchangedRunsAndPairsSides) {
    const LineDiff replaced(letters(u"ABCD"), letters(u"AXYD"));
    EXPECT_EQ(rowIDs(DiffRow::sideBySide(replaced, 3)), (std::vector<int>{0, 1, 2, 5}));
    const auto replacedRows = DiffRow::sideBySide(replaced, 3);
    const auto& second = std::get<DiffRow::Pair>(replacedRows[1].value);
    EXPECT_EQ(second.left->text, u"B");
    EXPECT_EQ(second.right->text, u"X");

    const auto separate = DiffRow::sideBySide(LineDiff(letters(u"KABL"), letters(u"KNAL")), 3);
    ASSERT_EQ(separate.size(), 5u);
    const auto& added = std::get<DiffRow::Pair>(separate[1].value);
    const auto& removed = std::get<DiffRow::Pair>(separate[3].value);
    EXPECT_FALSE(added.left);
    EXPECT_EQ(added.right->text, u"N");
    EXPECT_EQ(removed.left->text, u"B");
    EXPECT_FALSE(removed.right);

    std::vector<std::u16string> old;
    for (int i = 1; i <= 20; ++i)
        old.push_back(u"line " + std::u16string(1, char16_t(u'a' + i)));
    auto now = old;
    now.insert(now.begin() + 2, u"inserted");
    now[10] = u"replaced";
    const LineDiff twenty(old, now);
    ASSERT_EQ(twenty.lines.size(), 22u);
    const auto rows = DiffRow::unified(twenty, 3);
    EXPECT_EQ(rowIDs(rows), (std::vector<int>{0, 1, 2, 3, 4, 5, -7, 7, 8, 9, 10, 11, 12, 13, 14, -16}));
    EXPECT_EQ(std::get<DiffRow::Gap>(rows[6].value), (DiffRow::Gap{6, 1}));
    EXPECT_EQ(std::get<DiffRow::Gap>(rows.back().value), (DiffRow::Gap{15, 7}));
    EXPECT_EQ(rowIDs(DiffRow::unified(twenty, 0)), (std::vector<int>{-1, 2, -4, 10, 11, -13}));
    EXPECT_EQ(DiffRow::unified(twenty, -5), DiffRow::unified(twenty, 0));

    const LineDiff same(old, old);
    EXPECT_EQ(DiffRow::unified(same, 3).size(), 20u);
    const auto pairs = DiffRow::sideBySide(same, 3);
    ASSERT_EQ(pairs.size(), 20u);
    EXPECT_EQ(std::get<DiffRow::Pair>(pairs[4].value).left, std::get<DiffRow::Pair>(pairs[4].value).right);
    EXPECT_TRUE(DiffRow::unified(LineDiff(u"", u""), 3).empty());
}

TEST(LineDiffTest, RandomPairsRebuildTheNewSide) {
    std::mt19937 random(108);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::u16string> old;
        std::vector<std::u16string> now;
        for (auto size = random() % 30; size > 0; --size)
            old.emplace_back(1, char16_t(u'a' + random() % 4));
        for (auto size = random() % 30; size > 0; --size)
            now.emplace_back(1, char16_t(u'a' + random() % 4));
        const LineDiff diff(old, now);
        const auto label = "round " + std::to_string(round);
        ASSERT_EQ(diff.apply(old), now) << label;
        int lastOld = 0;
        int lastNew = 0;
        int changed = 0;
        for (std::size_t i = 0; i < diff.lines.size(); ++i) {
            const auto& line = diff.lines[i];
            ASSERT_EQ(line.id, static_cast<int>(i)) << label;
            if (line.oldNumber) {
                ASSERT_EQ(*line.oldNumber, ++lastOld) << label;
            }
            if (line.newNumber) {
                ASSERT_EQ(*line.newNumber, ++lastNew) << label;
            }
            changed += line.kind != Kind::same;
        }
        ASSERT_EQ(lastOld, static_cast<int>(old.size())) << label;
        ASSERT_EQ(lastNew, static_cast<int>(now.size())) << label;
        ASSERT_EQ(changed, diff.added + diff.removed) << label;
        // Side by side, with everything kept, shows every line exactly once.
        std::vector<int> seen(diff.lines.size(), 0);
        for (const auto& row : DiffRow::sideBySide(diff, 1000)) {
            const auto& pair = std::get<DiffRow::Pair>(row.value);
            ASSERT_TRUE(pair.left || pair.right) << label;
            if (pair.left)
                ++seen[pair.left->id];
            if (pair.right && pair.right != pair.left)
                ++seen[pair.right->id];
        }
        ASSERT_TRUE(std::ranges::all_of(seen, [](int n) { return n == 1; })) << label;
    }
}

} // namespace
} // namespace tarq::features::code
