#include "features/code/console/ConsoleBuffer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::features::code {
namespace {

const QString ESC = QStringLiteral("\x1b");

// Feeds chunks and then finishes, returning every line's spans.
std::vector<ConsoleSpans> parse(const QStringList& chunks, bool finish = false) {
    ANSIParser parser;
    std::vector<ConsoleSpans> lines;
    for (const QString& chunk : chunks)
        for (auto& line : parser.feed(chunk))
            lines.push_back(std::move(line));
    if (finish)
        if (auto rest = parser.finish())
            lines.push_back(std::move(*rest));
    return lines;
}

QStringList texts(const std::vector<ConsoleSpans>& lines) {
    QStringList result;
    for (const ConsoleSpans& line : lines) {
        QString text;
        for (const ConsoleSpan& span : line)
            text += span.text;
        result.push_back(text);
    }
    return result;
}

TEST(ANSIParserTest, SplitsLinesAndRewritesOnCarriageReturn) {
    struct Case {
        const char* label;
        QStringList chunks;
        bool finish;
        QStringList lines;
    };
    const std::vector<Case> cases{
        {"line over two chunks", {"abc", "def\n"}, false, {"abcdef"}},
        {"nothing before LF", {"abc"}, false, {}},
        {"CR LF is one break", {"one\r\ntwo\n"}, false, {"one", "two"}},
        {"CR | LF over chunks", {"one\r", "\ntwo\n"}, false, {"one", "two"}},
        {"CR rewrites", {"abc\rdef\n"}, false, {"def"}},
        {"progress", {"10%\r20%\r30%\n"}, false, {"30%"}},
        {"progress over chunks", {"10%\r", "20%\r", "30%\n"}, false, {"30%"}},
        {"trailing CR then finish", {"abc\r"}, true, {"abc"}},
        {"OSC title", {ESC + "]0;title\x07text\n"}, false, {"text"}},
        {"OSC 8 link", {ESC + "]8;;https://x.example" + ESC + "\\link" + ESC + "]8;;" + ESC +
                            "\\\n"},
         false, {"link"}},
        {"unterminated OSC is dropped at finish", {"a" + ESC + "]0;never"}, true, {"a"}},
        {"controls removed, tab kept", {"a\x07" "b\bc\fd\te\n"}, false, {"abcd\te"}},
        {"ESC c removed", {"a" + ESC + "cb\n"}, false, {"ab"}},
        {"empty line", {"\n"}, false, {""}},
        {"erase line leaves no trace", {"a" + ESC + "[2Kb" + ESC + "[?25l" + ESC + "[3Ac\n"},
         false, {"abc"}},
        {"CAN aborts a sequence", {"a" + ESC + "[12\x18" "b\n"}, false, {"ab"}},
        {"SUB aborts a command", {"a" + ESC + "]0;x\x1a" "b\n"}, false, {"ab"}},
        {"overlong CSI shows its text", {ESC + "[" + QString(70, u'1') + "\n"}, false,
         {QString(70, u'1')}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(parse(c.chunks, c.finish)), c.lines) << c.label;
}

TEST(ANSIParserTest, AppliesSGRStyles) {
    struct Case {
        const char* label;
        QStringList chunks;
        ConsoleSpans spans;
    };
    const auto span = [](const char* text, std::optional<int> color = {}, bool bold = false) {
        return ConsoleSpan{QString::fromUtf8(text), color, bold};
    };
    const std::vector<Case> cases{
        {"colour and reset", {ESC + "[31mred" + ESC + "[0m plain\n"}, {span("red", 1), span(" plain")}},
        {"split sequence", {ESC + "[3", "1mred\n"}, {span("red", 1)}},
        {"split after ESC", {ESC, "[32mg\n"}, {span("g", 2)}},
        {"bold and colour", {ESC + "[1;31mx\n"}, {span("x", 1, true)}},
        {"empty resets", {ESC + "[1;31mx" + ESC + "[my\n"}, {span("x", 1, true), span("y")}},
        {"empty pieces reset", {ESC + "[1;31mx" + ESC + "[;my\n"}, {span("x", 1, true), span("y")}},
        {"bright", {ESC + "[91mx\n"}, {span("x", 9)}},
        {"256 within 16", {ESC + "[38;5;9mx\n"}, {span("x", 9)}},
        {"256 beyond 16 clears", {ESC + "[31m" + ESC + "[38;5;196mx\n"}, {span("x")}},
        {"truecolour clears", {ESC + "[31m" + ESC + "[38;2;255;0;0mx\n"}, {span("x")}},
        {"short truecolour sets nothing, ends the walk",
         {ESC + "[31m" + ESC + "[38;2;255;1mx\n"}, {span("x", 1)}},
        {"background ignored, bold read", {ESC + "[48;5;1;1mx\n"}, {span("x", {}, true)}},
        {"38 alone then bold", {ESC + "[38;1mx\n"}, {span("x", {}, true)}},
        {"non-numeric counts as 0", {ESC + "[1;31mx" + ESC + "[?25my\n"}, {span("x", 1, true), span("y")}},
        {"bold off", {ESC + "[1mx" + ESC + "[22my\n"}, {span("x", {}, true), span("y")}},
        {"default colour", {ESC + "[33mx" + ESC + "[39my\n"}, {span("x", 3), span("y")}},
    };
    for (const Case& c : cases) {
        const auto lines = parse(c.chunks);
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0], c.spans) << c.label;
    }
}

TEST(ANSIParserTest, StrayCommandIntroducerCannotSwallowTheStream) {
    ANSIParser parser;
    parser.feed(ESC + "]");
    // 2 MiB after the stray introducer: every chunk's line comes out with that
    // chunk, so nothing is held back to be scanned again.
    const QString chunk = QString(64 * 1024 - 1, u'x') + u'\n';
    for (int i = 0; i < 32; ++i) {
        const auto lines = parser.feed(chunk);
        ASSERT_EQ(lines.size(), 1u) << "chunk " << i;
        QString text;
        for (const ConsoleSpan& span : lines[0])
            text += span.text;
        EXPECT_EQ(text.size(), chunk.size() - 1) << "chunk " << i;
    }
}

TEST(ConsoleBufferTest, KeepsTheLastLinesAndCountsDropped) {
    ConsoleBuffer buffer(3);
    QSignalSpy changes(&buffer, &ConsoleBuffer::changed);
    for (int i = 0; i < 5; ++i)
        buffer.append(QStringLiteral("line %1\n").arg(i), ConsoleStream::stdout);
    ASSERT_EQ(buffer.lines().size(), 3u);
    EXPECT_EQ(buffer.lines().front().text, QStringLiteral("line 2"));
    EXPECT_EQ(buffer.dropped(), 2);
    EXPECT_EQ(changes.count(), 5);
    EXPECT_EQ(buffer.plainText(), QStringLiteral("line 2\nline 3\nline 4"));

    buffer.clear();
    EXPECT_TRUE(buffer.lines().empty());
    EXPECT_EQ(buffer.dropped(), 0);
    buffer.append(QStringLiteral("again\n"), ConsoleStream::stdout);
    EXPECT_EQ(buffer.lines().front().id, 5);
}

TEST(ConsoleBufferTest, OneChangePerBatchAndNoneForAnOpenLine) {
    ConsoleBuffer buffer;
    QSignalSpy changes(&buffer, &ConsoleBuffer::changed);
    buffer.append(QStringLiteral("partial"), ConsoleStream::stdout);
    EXPECT_EQ(changes.count(), 0);
    buffer.append(QStringLiteral(" line\na\nb\nc\n"), ConsoleStream::stdout);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(buffer.lines().size(), 4u);
}

TEST(ConsoleBufferTest, InterleavesStreamsAndEndsOpenLinesOnNotes) {
    ConsoleBuffer buffer;
    buffer.append(QStringLiteral("a"), ConsoleStream::stdout);
    buffer.append(QStringLiteral("b\n"), ConsoleStream::stderr);
    buffer.append(QStringLiteral("c\n"), ConsoleStream::stdout);
    buffer.append(QStringLiteral("abc"), ConsoleStream::stdout);
    buffer.note(QStringLiteral("Finished"), ConsoleStream::status);
    std::vector<std::pair<ConsoleStream, QString>> seen;
    for (const ConsoleLine& line : buffer.lines())
        seen.emplace_back(line.stream, line.text);
    const std::vector<std::pair<ConsoleStream, QString>> expected{
        {ConsoleStream::stderr, "b"},
        {ConsoleStream::stdout, "ac"},
        {ConsoleStream::stdout, "abc"},
        {ConsoleStream::status, "Finished"}};
    EXPECT_EQ(seen, expected);
}

TEST(ConsoleBufferTest, StreamKeepsItsColourAcrossFlush) {
    ConsoleBuffer buffer;
    buffer.append(ESC + "[32mx", ConsoleStream::stdout);
    buffer.flush();
    buffer.append(QStringLiteral("y\n"), ConsoleStream::stdout);
    ASSERT_EQ(buffer.lines().size(), 2u);
    EXPECT_EQ(buffer.lines()[0].spans, (ConsoleSpans{{"x", 2, false}}));
    EXPECT_EQ(buffer.lines()[1].spans, (ConsoleSpans{{"y", 2, false}}));
}

TEST(ConsoleBufferTest, DecodesUTF8Once) {
    ConsoleBuffer buffer;
    buffer.append(std::string_view("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\n"), ConsoleStream::stdout);
    ASSERT_EQ(buffer.lines().size(), 1u);
    EXPECT_EQ(buffer.lines()[0].text, QString::fromUtf8("grüß 😀"));
}

} // namespace
} // namespace tarq::features::code
