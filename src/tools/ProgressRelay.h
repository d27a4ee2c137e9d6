#pragma once

#include "core/Redactor.h"
#include "core/ToolContracts.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace tarq::tools {

// Carries one call's live output from its tool to whoever invoked it, tagged
// with the call's id and redacted: standard output and standard error by
// whole lines, each stream through its own LineRedactor, so a secret split
// between two pieces is still caught; status pieces are whole messages and
// are redacted each on its own. Empty pieces are not passed on.
//
// close() releases the text still held and ends the relay: pieces that arrive
// afterwards (from an abandoned tool) are dropped, and once close() returns no
// delivery is in progress, so the caller's callback is never called after the
// call has ended. Any thread, two at once included; the target is called with
// no lock held.
class ProgressRelay {
public:
    ProgressRelay(const Redactor& redactor, std::string callID, InvocationProgress target);
    ProgressRelay(const ProgressRelay&) = delete;
    ProgressRelay& operator=(const ProgressRelay&) = delete;

    // A handler for ToolExecutionContext::progress that keeps the relay alive.
    static ToolProgressHandler handler(std::shared_ptr<ProgressRelay> relay);

    void forward(const ToolProgress& piece);
    void close();

private:
    void deliver(ToolProgress::Stream stream, std::string text);

    const Redactor& m_redactor; // required; outlives the relay
    const std::string m_callID;
    const InvocationProgress m_target;
    std::mutex m_mutex; // guards the members below
    std::condition_variable m_idle;
    LineRedactor m_stdout;
    LineRedactor m_stderr;
    std::size_t m_delivering = 0; // deliveries that have left the lock
    bool m_closed = false;
};

} // namespace tarq::tools
