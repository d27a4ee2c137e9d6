#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace tarq::features::agents {

// Checks typed folders one at a time on a thread of its own, never on the
// shared background pool: a check can wait on a hung network mount for as
// long as the mount does, and screen loads, saves and a Quit's Save all must
// not queue behind it. While a check runs, only the newest folder asked for
// waits; it is checked when the running check returns, and the folders asked
// for in between are dropped unchecked.
//
// Main thread only. `answer` runs on the main thread, queued, while `context`
// exists, with the folder checked and what `probe` said of it (a throw is
// given as its text). Destroying the checker never waits for a check: the
// thread ends once the check under way returns, its answer dropped; so does
// a check that returns once the application has gone. The thread uses only
// what it holds, so it may outlive the application.
class FolderCheck {
public:
    using Probe = std::function<std::optional<std::string>(const std::string& folder)>;
    using Answer =
        std::function<void(const std::string& folder, std::optional<std::string> problem)>;

    FolderCheck(QObject* context, Probe probe, Answer answer);
    // Why a folder cannot be a run's workspace, in a run's words; nothing for
    // an empty one. It holds a copy of the process's path resolver, so that a
    // check returning after the application ended (the process exiting, its
    // statics going) reads nothing that went with it.
    static Probe workspaceProbe();
    ~FolderCheck();
    FolderCheck(const FolderCheck&) = delete;
    FolderCheck& operator=(const FolderCheck&) = delete;

    void check(std::string folder);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tarq::features::agents
