#include "tools/ProgressRelay.h"

#include "core/Log.h"

#include <exception>
#include <utility>

namespace tarq::tools {

ProgressRelay::ProgressRelay(const Redactor& redactor, std::string callID,
                             InvocationProgress target)
    : m_redactor(redactor), m_callID(std::move(callID)), m_target(std::move(target)),
      m_stdout(redactor), m_stderr(redactor) {}

ToolProgressHandler ProgressRelay::handler(std::shared_ptr<ProgressRelay> relay) {
    return [relay = std::move(relay)](const ToolProgress& piece) { relay->forward(piece); };
}

void ProgressRelay::forward(const ToolProgress& piece) {
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        switch (piece.stream) {
        case ToolProgress::Stream::stdout:
            text = m_stdout.push(piece.text);
            break;
        case ToolProgress::Stream::stderr:
            text = m_stderr.push(piece.text);
            break;
        case ToolProgress::Stream::status:
            break;
        }
        if (piece.stream != ToolProgress::Stream::status && text.empty())
            return;
        ++m_delivering;
    }
    struct Done {
        ProgressRelay& relay;
        ~Done() {
            std::lock_guard lock(relay.m_mutex);
            if (--relay.m_delivering == 0)
                relay.m_idle.notify_all();
        }
    } done{*this};
    if (piece.stream == ToolProgress::Stream::status)
        text = m_redactor.redact(piece.text);
    deliver(piece.stream, std::move(text));
}

void ProgressRelay::close() {
    std::string out;
    std::string err;
    {
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_idle.wait(lock, [this] { return m_delivering == 0; });
        out = m_stdout.finish();
        err = m_stderr.finish();
    }
    deliver(ToolProgress::Stream::stdout, std::move(out));
    deliver(ToolProgress::Stream::stderr, std::move(err));
}

void ProgressRelay::deliver(ToolProgress::Stream stream, std::string text) {
    if (text.empty() || !m_target)
        return;
    try {
        m_target(m_callID, ToolProgress{stream, std::move(text)});
    } catch (const std::exception& error) {
        // The caller's callback must not throw; the call goes on without this piece.
        Logger("tools").error("progress of call {} was not taken: {}", m_callID, error.what());
    }
}

} // namespace tarq::tools
