#include "providers/SSEParser.h"

#include "core/LLMError.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarq::providers {
namespace {

std::vector<SSEEvent> parseWhole(std::string_view stream,
                                 std::size_t bound = SSEParser::kMaxEventBytes) {
    SSEParser parser(bound);
    auto events = parser.feed(stream);
    parser.finish();
    return events;
}

std::vector<SSEEvent> parseByteByByte(std::string_view stream) {
    SSEParser parser;
    std::vector<SSEEvent> events;
    for (const char byte : stream)
        if (auto event = parser.consume(byte))
            events.push_back(std::move(*event));
    parser.finish();
    return events;
}

SSEEvent data(std::string text) {
    return SSEEvent{std::nullopt, std::move(text), std::nullopt, std::nullopt};
}

TEST(SSEParserTest, FollowsTheLineAndFieldRules) {
    const auto named = [](std::string name, std::string text) {
        return SSEEvent{std::move(name), std::move(text), std::nullopt, std::nullopt};
    };
    const auto withID = [](std::string text, std::string id) {
        return SSEEvent{std::nullopt, std::move(text), std::move(id), std::nullopt};
    };
    const auto withRetry = [](std::string text, std::int64_t retry) {
        return SSEEvent{std::nullopt, std::move(text), std::nullopt, retry};
    };
    const struct {
        const char* label;
        std::string stream;
        std::vector<SSEEvent> events;
    } rows[] = {
        {"data lines joined with LF", "data: a\ndata: b\n\n", {data("a\nb")}},
        {"CR LF line ends", "data: x\r\n\r\n", {data("x")}},
        {"CR line ends", "data: x\r\r", {data("x")}},
        {"bare field name", "data\n\n", {data("")}},
        {"empty value after colon", "data:\n\n", {data("")}},
        {"only one space removed", "data:  two\n\n", {data(" two")}},
        {"no space after colon", "data:x\n\n", {data("x")}},
        {"colon in the value", "data: a:b\n\n", {data("a:b")}},
        {"comment ignored", ": keep-alive\n\n", {}},
        {"comment between data", "data: a\n: note\ndata: b\n\n", {data("a\nb")}},
        {"event name", "event: ping\ndata: 1\n\n", {named("ping", "1")}},
        {"last event name wins", "event: a\nevent: b\ndata: 1\n\n", {named("b", "1")}},
        {"empty event name kept", "event:\ndata: 1\n\n", {named("", "1")}},
        {"event without data forgotten", "event: a\n\ndata: 1\n\n", {data("1")}},
        {"id persists", "id: 7\ndata: a\n\ndata: b\n\n", {withID("a", "7"), withID("b", "7")}},
        {"empty id replaces",
         "id: 7\ndata: a\n\nid\ndata: b\n\n",
         {withID("a", "7"), withID("b", "")}},
        {"id with NUL ignored",
         "id: 7\ndata: a\n\nid: 8" + std::string(1, '\0') + "x\ndata: b\n\n",
         {withID("a", "7"), withID("b", "7")}},
        {"retry for one event",
         "retry: 3000\ndata: a\n\ndata: b\n\n",
         {withRetry("a", 3000), data("b")}},
        {"signed retry",
         "retry: -5\ndata: a\n\nretry: +6\ndata: b\n\n",
         {withRetry("a", -5), withRetry("b", 6)}},
        {"retry with letters ignored", "retry: 30s\ndata: a\n\n", {data("a")}},
        {"empty retry ignored", "retry:\ndata: a\n\n", {data("a")}},
        {"retry beyond 64 bits ignored", "retry: 9223372036854775808\ndata: a\n\n", {data("a")}},
        {"retry forgotten without data", "retry: 5\n\ndata: a\n\n", {data("a")}},
        {"field names are case-sensitive", "Data: a\ndata: b\n\n", {data("b")}},
        {"unknown field ignored", "foo: bar\ndata: a\n\n", {data("a")}},
        {"byte-order mark dropped at the start",
         "\xEF\xBB\xBF"
         "data: a\n\n",
         {data("a")}},
        {"byte-order mark kept later",
         "data: a\n\n\xEF\xBB\xBF"
         "data: b\n\n",
         {data("a")}},
        {"event left open is discarded", "data: a\n\ndata: b\n", {data("a")}},
        {"partial line is discarded", "data: a\n\ndata: b", {data("a")}},
        {"two empty lines dispatch once", "data: a\n\n\n", {data("a")}},
        {"ill-formed UTF-8 repaired",
         "data: a\xFF"
         "b\n\n",
         {data("a\uFFFDb")}},
        {"UTF-8 kept", "data: caf\u00E9 \u2603\n\n", {data("caf\u00E9 \u2603")}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseWhole(row.stream), row.events) << row.label;
        EXPECT_EQ(parseByteByByte(row.stream), row.events) << row.label << " (byte by byte)";
    }
}

TEST(SSEParserTest, ChunkBoundariesDoNotMatter) {
    const std::string stream =
        "\xEF\xBB\xBF"
        "event: a\r\ndata: one\r\nid: 1\r\n\r\ndata: two\rdata: three\r\r: c\n"
        "retry: 10\ndata: \xE2\x98\x83\n\n";
    const auto whole = parseWhole(stream);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[1].data, "two\nthree");
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SSEParser parser;
        auto events = parser.feed(std::string_view(stream).substr(0, split));
        for (auto& event : parser.feed(std::string_view(stream).substr(split)))
            events.push_back(std::move(event));
        EXPECT_EQ(events, whole) << "split at " << split;
    }
}

// Pieces are checked for UTF-8 whole, lines only when a piece is not: a
// character cut by a piece's end must not pass, nor spoil the lines around it.
TEST(SSEParserTest, RepairsBytesThatAreNotUTF8WhereverPiecesEnd) {
    const std::string stream = "data: caf\xC3\xA9 \xE2\x98\x83\n\n"
                               "event: n\xFF\ndata: a\xC3\n\n"
                               "data: \xF0\x9F\x98\x80\ndata: \xE2\x98\n\n";
    const std::vector<SSEEvent> expected = {
        SSEEvent{.data = "caf\u00E9 \u2603"},
        SSEEvent{.event = "n\uFFFD", .data = "a\uFFFD"},
        SSEEvent{.data = "\U0001F600\n\uFFFD"},
    };
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SSEParser parser;
        auto events = parser.feed(std::string_view(stream).substr(0, split));
        for (auto& event : parser.feed(std::string_view(stream).substr(split)))
            events.push_back(std::move(event));
        EXPECT_EQ(events, expected) << "split at " << split;
    }
}

TEST(SSEParserTest, CRAtTheEndOfAChunkAndLFAtTheStartOfTheNextEndOneLine) {
    SSEParser parser;
    EXPECT_TRUE(parser.feed("data: x\r").empty());
    const auto events = parser.feed("\n\r\n");
    EXPECT_EQ(events, std::vector<SSEEvent>{data("x")});
}

TEST(SSEParserTest, AHandlerCanStopReadingAfterAnEvent) {
    const std::string_view stream = "data: a\r\n\r\ndata: b\n\ndata: c\n\n";
    SSEParser parser;
    std::vector<SSEEvent> seen;
    const auto takeOne = [&](SSEEvent&& event) {
        seen.push_back(std::move(event));
        return false;
    };
    const std::size_t first = parser.feed(stream, takeOne);
    // Up to the CR that ended the dispatching line; the parser knows that an
    // LF after it belongs to the same line end.
    EXPECT_EQ(first, 10u);
    const std::size_t second = parser.feed(stream.substr(first), takeOne);
    EXPECT_EQ(stream.substr(first, second), "\ndata: b\n\n");
    EXPECT_EQ(parser.feed(stream.substr(first + second)), std::vector<SSEEvent>{data("c")});
    EXPECT_EQ(seen, (std::vector<SSEEvent>{data("a"), data("b")}));
}

TEST(SSEParserTest, FinishDropsThePendingEventButKeepsTheLastID) {
    SSEParser parser;
    EXPECT_EQ(parser.feed("id: 4\ndata: a\n\ndata: lost\nevent: gone").size(), 1u);
    parser.finish();
    EXPECT_EQ(parser.feed("data: b\n\n"),
              (std::vector<SSEEvent>{SSEEvent{std::nullopt, "b", "4", std::nullopt}}));
}

TEST(SSEParserTest, LinesAndEventsBeyondTheBoundFailAsDecoding) {
    const auto failure = [](std::string_view stream, std::size_t bound) {
        return test::thrown<LLMError>([&] { parseWhole(stream, bound); });
    };
    // A line may be as long as the bound, and so may an event's data.
    EXPECT_FALSE(failure("data: " + std::string(10, 'x') + "\n\n", 16));
    EXPECT_FALSE(failure("data:abcdefg\ndata:hijklmno\n\n", 16));

    const struct {
        const char* label;
        std::string stream;
    } rows[] = {
        {"unterminated line", std::string(17, 'x')},
        {"long comment", ": " + std::string(20, 'c') + "\n"},
        {"one long data line", "data: " + std::string(11, 'x') + "\n\n"},
        {"many short data lines", "data: abcdef\ndata: ghijkl\ndata: mnopqr\n\n"},
    };
    for (const auto& row : rows) {
        const auto error = failure(row.stream, 16);
        ASSERT_TRUE(error) << row.label;
        EXPECT_EQ(error->what(), std::string("Could not read the provider's response: a line or "
                                             "event of the event stream exceeds 16 bytes."))
            << row.label;
    }
}

TEST(SSEParserTest, TheDefaultBoundIsSixteenMebibytes) {
    SSEParser parser;
    const std::string chunk(1024 * 1024, 'x');
    EXPECT_TRUE(parser.feed("data: ").empty());
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(parser.feed(chunk).empty());
    try {
        parser.feed(chunk);
        FAIL() << "a line of 16 MiB and 6 bytes was accepted";
    } catch (const LLMError& error) {
        EXPECT_TRUE(error.is<LLMError::Decoding>());
        EXPECT_NE(std::string(error.what()).find("16 MiB"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace tarq::providers
