#include "features/code/console/ANSIParser.h"

#include <QList>
#include <QStringView>

#include <charconv>
#include <cstdint>

namespace tarq::features::code {

namespace {

constexpr char32_t kEscape = 0x1B;
constexpr char32_t kBell = 0x07;
constexpr char32_t kCancel = 0x18;
constexpr char32_t kSubstitute = 0x1A;

// A whole decimal integer with an optional sign that fits in 64 bits, else 0.
std::int64_t parameterValue(QStringView piece) {
    const QByteArray bytes = piece.toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return 0;
    }
    if (begin == end)
        return 0;
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return 0;
    return value;
}

void appendScalar(QString& text, char32_t c) {
    if (c > 0xFFFF) {
        const char32_t units[1] = {c};
        text.append(QString::fromUcs4(units, 1));
        return;
    }
    text.append(QChar(static_cast<char16_t>(c)));
}

} // namespace

std::vector<ConsoleSpans> ANSIParser::feed(const QString& chunk) {
    std::vector<ConsoleSpans> lines;
    const qsizetype size = chunk.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = chunk.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && chunk.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(chunk.at(i), chunk.at(i + 1));
            ++i;
        }
        scalar(c, lines);
    }
    return lines;
}

void ANSIParser::scalar(char32_t c, std::vector<ConsoleSpans>& lines) {
    const bool pending = m_mode == Mode::control || m_mode == Mode::command ||
                         m_mode == Mode::commandEscape || m_mode == Mode::escape;
    if (pending && (c == kCancel || c == kSubstitute)) {
        m_mode = Mode::text;
        m_sequence.clear();
        m_sequenceScalars = 0;
        return;
    }
    switch (m_mode) {
    case Mode::text:
        textScalar(c, lines);
        return;
    case Mode::carriageReturn:
        m_mode = Mode::text;
        if (c != U'\n') {
            // A bare CR rewrites the line: progress output keeps its last state.
            m_current.clear();
            m_spans.clear();
        }
        textScalar(c, lines);
        return;
    case Mode::escape:
        if (c == U']') {
            m_mode = Mode::command;
        } else if (c == U'[') {
            m_mode = Mode::control;
        } else {
            m_mode = Mode::text; // ESC and the next scalar go
        }
        m_sequence.clear();
        m_sequenceScalars = 0;
        return;
    case Mode::control:
        if (c >= 0x40 && c <= 0x7E) {
            m_mode = Mode::text;
            if (c == U'm')
                applySGR(m_sequence);
            m_sequence.clear();
            m_sequenceScalars = 0;
            return;
        }
        appendScalar(m_sequence, c);
        if (++m_sequenceScalars > kMaxControl)
            abandonSequence(lines);
        return;
    case Mode::command:
    case Mode::commandEscape:
        if (c == kBell || (m_mode == Mode::commandEscape && c == U'\\')) {
            m_mode = Mode::text;
            m_sequence.clear();
            m_sequenceScalars = 0;
            return;
        }
        m_mode = c == kEscape ? Mode::commandEscape : Mode::command;
        appendScalar(m_sequence, c);
        if (++m_sequenceScalars > kMaxCommand)
            abandonSequence(lines);
        return;
    }
}

void ANSIParser::textScalar(char32_t c, std::vector<ConsoleSpans>& lines) {
    if (c == U'\t') {
        m_current.append(QChar(u'\t'));
    } else if (c == U'\n') {
        endLine(lines);
    } else if (c == U'\r') {
        m_mode = Mode::carriageReturn;
    } else if (c == kEscape) {
        m_mode = Mode::escape;
    } else if (c < 0x20 || c == 0x7F) {
        return;
    } else {
        appendScalar(m_current, c);
    }
}

void ANSIParser::abandonSequence(std::vector<ConsoleSpans>& lines) {
    const QString body = m_sequence;
    m_sequence.clear();
    m_sequenceScalars = 0;
    m_mode = Mode::text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        char32_t c = body.at(i).unicode();
        if (body.at(i).isHighSurrogate() && i + 1 < body.size()) {
            c = QChar::surrogateToUcs4(body.at(i), body.at(i + 1));
            ++i;
        }
        scalar(c, lines);
    }
}

std::optional<ConsoleSpans> ANSIParser::finish() {
    m_mode = Mode::text;
    m_sequence.clear();
    m_sequenceScalars = 0;
    flushSpan();
    if (m_spans.empty())
        return std::nullopt;
    ConsoleSpans spans = std::move(m_spans);
    m_spans.clear();
    return spans;
}

void ANSIParser::flushSpan() {
    if (m_current.isEmpty())
        return;
    m_spans.push_back({m_current, m_color, m_bold});
    m_current.clear();
}

void ANSIParser::endLine(std::vector<ConsoleSpans>& lines) {
    flushSpan();
    lines.push_back(std::move(m_spans));
    m_spans.clear();
}

void ANSIParser::applySGR(const QString& parameters) {
    flushSpan();
    std::vector<std::int64_t> codes;
    for (const QStringView piece : QStringView(parameters).split(u';'))
        codes.push_back(parameterValue(piece));
    const std::size_t count = codes.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t code = codes[i];
        if (code == 0) {
            m_color.reset();
            m_bold = false;
        } else if (code == 1) {
            m_bold = true;
        } else if (code == 22) {
            m_bold = false;
        } else if (code >= 30 && code <= 37) {
            m_color = static_cast<int>(code - 30);
        } else if (code == 39) {
            m_color.reset();
        } else if (code >= 90 && code <= 97) {
            m_color = static_cast<int>(code - 82);
        } else if ((code == 38 || code == 48) && i + 1 < count && codes[i + 1] == 5) {
            if (code == 38 && i + 2 < count) {
                const std::int64_t index = codes[i + 2];
                if (index >= 0 && index <= 15)
                    m_color = static_cast<int>(index);
                else
                    m_color.reset();
            }
            i += 2;
        } else if ((code == 38 || code == 48) && i + 1 < count && codes[i + 1] == 2) {
            // Without all three components nothing is set and the rest is not read.
            if (i + 4 >= count)
                return;
            if (code == 38)
                m_color.reset();
            i += 4;
        }
    }
}

} // namespace tarq::features::code
