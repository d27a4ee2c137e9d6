#include "features/agents/FolderCheck.h"

#include "ui/Background.h"

#include <mutex>
#include <thread>

namespace tarq::features::agents {

struct FolderCheck::State {
    Probe probe;
    Answer answer; // called on the main thread only
    QPointer<QObject> context;
    std::mutex mutex; // guards the members below
    std::optional<std::string> pending;
    bool running = false; // a thread is checking, and takes `pending` next
    bool abandoned = false;
};

FolderCheck::FolderCheck(QObject* context, Probe probe, Answer answer)
    : m_state(std::make_shared<State>()) {
    m_state->probe = std::move(probe);
    m_state->answer = std::move(answer);
    m_state->context = context;
}

FolderCheck::~FolderCheck() {
    std::lock_guard lock(m_state->mutex);
    m_state->abandoned = true;
    m_state->pending.reset();
}

void FolderCheck::check(std::string folder) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending = std::move(folder);
        if (m_state->running)
            return;
        m_state->running = true;
    }
    // Detached: a check that hangs holds only this thread, and nothing waits
    // for it to end.
    std::thread([state = m_state] {
        for (;;) {
            std::string folder;
            {
                std::lock_guard lock(state->mutex);
                if (!state->pending || state->abandoned) {
                    state->running = false;
                    return;
                }
                folder = std::move(*state->pending);
                state->pending.reset();
            }
            std::optional<std::string> problem;
            try {
                problem = state->probe(folder);
            } catch (...) {
                problem = ui::describeCurrentException();
            }
            ui::postToMainThread(state->context,
                                 [state, folder, problem = std::move(problem)]() mutable {
                                     {
                                         std::lock_guard lock(state->mutex);
                                         if (state->abandoned)
                                             return;
                                     }
                                     state->answer(folder, std::move(problem));
                                 });
        }
    }).detach();
}

} // namespace tarq::features::agents
