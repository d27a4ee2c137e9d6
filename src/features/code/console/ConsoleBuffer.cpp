#include "features/code/console/ConsoleBuffer.h"

#include <QStringList>

#include <cassert>
#include <utility>

namespace tarq::features::code {

QString consoleStreamID(ConsoleStream stream) {
    switch (stream) {
    case ConsoleStream::stdout:
        return QStringLiteral("stdout");
    case ConsoleStream::stderr:
        return QStringLiteral("stderr");
    case ConsoleStream::status:
        return QStringLiteral("status");
    case ConsoleStream::info:
        return QStringLiteral("info");
    }
    std::unreachable();
}

std::optional<ConsoleStream> consoleStream(const QString& rawValue) {
    for (const ConsoleStream stream : kConsoleStreams)
        if (consoleStreamID(stream) == rawValue)
            return stream;
    return std::nullopt;
}

ConsoleBuffer::ConsoleBuffer(int capacity, QObject* parent)
    : QObject(parent), m_capacity(capacity) {
    assert(capacity > 0 && "a console keeps at least one line");
}

ConsoleLine ConsoleBuffer::makeLine(ConsoleStream stream, ConsoleSpans spans) {
    ConsoleLine line{m_nextID++, stream, std::move(spans), {}};
    for (const ConsoleSpan& span : line.spans)
        line.text += span.text;
    return line;
}

void ConsoleBuffer::append(const QString& chunk, ConsoleStream stream) {
    auto& parser = m_parsers[static_cast<std::size_t>(stream)];
    if (!parser)
        parser.emplace();
    std::vector<ConsoleLine> batch;
    for (ConsoleSpans& spans : parser->feed(chunk))
        batch.push_back(makeLine(stream, std::move(spans)));
    commit(std::move(batch));
}

void ConsoleBuffer::append(std::string_view utf8, ConsoleStream stream) {
    append(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), stream);
}

void ConsoleBuffer::note(const QString& text, ConsoleStream stream) {
    flush();
    append(text.endsWith(u'\n') ? text : text + u'\n', stream);
}

void ConsoleBuffer::flush() {
    std::vector<ConsoleLine> batch;
    for (const ConsoleStream stream : kConsoleStreams) {
        auto& parser = m_parsers[static_cast<std::size_t>(stream)];
        if (!parser)
            continue;
        if (auto spans = parser->finish())
            batch.push_back(makeLine(stream, std::move(*spans)));
    }
    commit(std::move(batch));
}

void ConsoleBuffer::clear() {
    const bool wasEmpty = m_lines.empty() && m_dropped == 0;
    m_lines.clear();
    m_dropped = 0;
    for (auto& parser : m_parsers)
        parser.reset();
    if (!wasEmpty)
        Q_EMIT changed();
}

QString ConsoleBuffer::plainText() const {
    QString text;
    for (const ConsoleLine& line : m_lines) {
        if (line.id != m_lines.front().id)
            text += u'\n';
        text += line.text;
    }
    return text;
}

void ConsoleBuffer::commit(std::vector<ConsoleLine> batch) {
    if (batch.empty())
        return;
    for (ConsoleLine& line : batch)
        m_lines.push_back(std::move(line));
    while (static_cast<long long>(m_lines.size()) > m_capacity) {
        m_lines.pop_front();
        ++m_dropped;
    }
    Q_EMIT changed();
}

} // namespace tarq::features::code
