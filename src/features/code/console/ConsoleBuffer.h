#pragma once

#include "features/code/console/ANSIParser.h"

#include <QObject>
#include <QString>

#include <array>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace tarq::features::code {

// Where a console line came from. Coded by its raw value ("stdout" …).
enum class ConsoleStream { stdout, stderr, status, info };
inline constexpr std::array<ConsoleStream, 4> kConsoleStreams{
    ConsoleStream::stdout, ConsoleStream::stderr, ConsoleStream::status, ConsoleStream::info};

QString consoleStreamID(ConsoleStream stream);
std::optional<ConsoleStream> consoleStream(const QString& rawValue);

// One finished console line. `text` is its spans' texts joined, kept so that
// searching and copying never rebuild it.
struct ConsoleLine {
    int id = 0;
    ConsoleStream stream = ConsoleStream::stdout;
    ConsoleSpans spans;
    QString text;
    bool operator==(const ConsoleLine&) const = default;
};

// The script console of the code screens: the last `capacity` lines that
// scripts and notes wrote, oldest first, each stream parsed by its own
// ANSIParser. Every append, note and flush emits `changed` at most once, with
// all the lines it completed; a chunk completing no line emits nothing. Ids
// keep rising across clear(). Main thread only.
class ConsoleBuffer : public QObject {
    Q_OBJECT
public:
    static constexpr int kCapacity = 20000;

    // `capacity` must be positive.
    explicit ConsoleBuffer(int capacity = kCapacity, QObject* parent = nullptr);

    const std::deque<ConsoleLine>& lines() const noexcept { return m_lines; }
    // Lines removed from the front for the capacity since creation or clear().
    long long dropped() const noexcept { return m_dropped; }
    int capacity() const noexcept { return m_capacity; }

    // Raw output of one stream; an unfinished last line waits for more.
    void append(const QString& chunk, ConsoleStream stream);
    // UTF-8 output, decoded once (the process runner hands over whole characters).
    void append(std::string_view utf8, ConsoleStream stream);
    // Ends every stream's open line, then adds `text` as complete lines.
    void note(const QString& text, ConsoleStream stream);
    // Ends every stream's open line, in stream order.
    void flush();
    // Empties the console and forgets every stream's state.
    void clear();
    // Every line's text joined with "\n", no trailing line break.
    QString plainText() const;

Q_SIGNALS:
    // After each batch of new lines, a clear, or a change of `dropped`.
    void changed();

private:
    ConsoleLine makeLine(ConsoleStream stream, ConsoleSpans spans);
    void commit(std::vector<ConsoleLine> batch);

    int m_capacity;
    std::deque<ConsoleLine> m_lines;
    long long m_dropped = 0;
    std::array<std::optional<ANSIParser>, 4> m_parsers;
    int m_nextID = 0;
};

} // namespace tarq::features::code
