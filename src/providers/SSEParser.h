#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::providers {

// One dispatched server-sent event.
struct SSEEvent {
    std::optional<std::string> event;  // the last "event" field; absent when none was sent
    std::string data;                  // the "data" fields joined with LF
    std::optional<std::string> id;     // the last id in force at dispatch
    std::optional<std::int64_t> retry; // the event's last valid "retry" field

    bool operator==(const SSEEvent&) const = default;
};

// Turns the bytes of an event stream into events as they arrive, following
// the HTML standard's line and field rules: CR, LF and CR LF end a line, a
// leading byte-order mark is dropped, comments are skipped, an empty line
// dispatches, the last id persists, and an event left open at the end is
// discarded. Chunk boundaries never change the result. A plain value owned by
// the one thread that reads a stream.
//
// A single line, or the data of a single event, larger than `maxEventBytes`
// throws LLMError::decoding, so that a stream that never ends a line cannot
// grow memory without bound; the parser is not to be used after that.
class SSEParser {
public:
    static constexpr std::size_t kMaxEventBytes = 16 * 1024 * 1024;

    explicit SSEParser(std::size_t maxEventBytes = kMaxEventBytes);

    // The event this byte dispatches, if any.
    std::optional<SSEEvent> consume(char byte);
    // The events dispatched while consuming `bytes`, in order.
    std::vector<SSEEvent> feed(std::string_view bytes);
    // Hands each event to `onEvent` as it is dispatched, and stops after one
    // for which it returns false. Returns how many bytes were consumed; the
    // rest are not read. An exception of `onEvent` passes through, with the
    // bytes up to that event consumed. The event's strings are the parser's
    // own, reused for the next event unless `onEvent` moves them away.
    using OnEvent = std::function<bool(SSEEvent&&)>;
    std::size_t feed(std::string_view bytes, const OnEvent& onEvent);
    // Ends the stream: a partial line and a pending event are dropped.
    void finish();

private:
    template <typename Handler> std::size_t feedEach(std::string_view bytes, Handler&& onEvent);
    void appendToLine(std::string_view bytes);
    // Handles one line, without its terminator (`line` may be m_line, which is
    // cleared afterwards); true when it dispatches the pending event, which
    // dispatch() then hands over. `wellFormed`: the line is known to be UTF-8.
    bool endLine(std::string_view line, bool wellFormed);
    void takeField(std::string_view name, std::string_view value, bool wellFormed);
    template <typename Handler> bool dispatch(Handler& onEvent);
    void resetPending();
    [[noreturn]] void tooLarge() const;

    std::size_t m_maxEventBytes;
    std::string m_line; // current line without its terminator; keeps its storage
    // The pending event: its data values joined with LF, its last event name
    // and retry; the strings keep their storage from event to event.
    SSEEvent m_pending;
    std::string m_spareName; // the storage of the last event name, while none is set
    bool m_hasData = false;
    std::optional<std::string> m_lastID;
    bool m_skipNextLF = false;
    bool m_atStreamStart = true;
};

} // namespace tarq::providers
