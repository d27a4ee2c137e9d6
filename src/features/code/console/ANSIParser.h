#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tarq::features::code {

// A run of console text in one style. `color` is absent for the stream's own
// colour, else 0 to 7 for the standard terminal colours and 8 to 15 for their
// bright forms.
struct ConsoleSpan {
    QString text;
    std::optional<int> color;
    bool bold = false;
    bool operator==(const ConsoleSpan&) const = default;
};

using ConsoleSpans = std::vector<ConsoleSpan>;

// The terminal state of one output stream: turns raw text with escape
// sequences into finished lines of styled spans. Chunks may split a line, a
// CR LF pair or an escape sequence anywhere; the state carries over. A
// sequence that never ends cannot swallow the stream: an operating-system
// command is given up after kMaxCommand scalars and a control sequence after
// kMaxControl, and the text after the dropped introducer is shown. CAN and SUB
// cancel a pending sequence. Work is linear in the input. A plain value.
class ANSIParser {
public:
    static constexpr int kMaxCommand = 4096;
    static constexpr int kMaxControl = 64;

    // The spans of every line the chunk completed, in order.
    std::vector<ConsoleSpans> feed(const QString& chunk);
    // Ends the unfinished line: its spans, or nothing when it holds no text. A
    // pending sequence or carriage return is dropped; the style stays.
    std::optional<ConsoleSpans> finish();

private:
    enum class Mode { text, escape, control, command, commandEscape, carriageReturn };

    void scalar(char32_t c, std::vector<ConsoleSpans>& lines);
    void textScalar(char32_t c, std::vector<ConsoleSpans>& lines);
    // Gives up the pending sequence: its body is read again as text.
    void abandonSequence(std::vector<ConsoleSpans>& lines);
    void applySGR(const QString& parameters);
    void flushSpan();
    void endLine(std::vector<ConsoleSpans>& lines);

    std::optional<int> m_color;
    bool m_bold = false;
    ConsoleSpans m_spans;
    QString m_current;
    Mode m_mode = Mode::text;
    QString m_sequence;      // the pending sequence's body after its introducer
    int m_sequenceScalars = 0;
};

} // namespace tarq::features::code
