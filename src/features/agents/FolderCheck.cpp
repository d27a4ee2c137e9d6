#include "features/agents/FolderCheck.h"

#include "ui/Background.h"

#include "services/RunManager.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"

#include <QCoreApplication>

#include <mutex>
#include <thread>

namespace tarq::features::agents {

namespace {

// Whether the application still takes answers. Never destroyed: a check may
// return while the process exits.
struct ApplicationLife {
    std::mutex mutex; // guards the members below
    bool following = false;
    bool ended = false;
};

ApplicationLife& applicationLife() {
    static auto* life = new ApplicationLife;
    return *life;
}

// Main thread, while an application runs: from its end on, nothing is posted to it.
void followApplication() {
    auto& life = applicationLife();
    std::lock_guard lock(life.mutex);
    if (life.following)
        return;
    life.following = true;
    life.ended = false;
    qAddPostRoutine([] {
        auto& life = applicationLife();
        std::lock_guard lock(life.mutex);
        life.ended = true;
        life.following = false;
    });
}

} // namespace

FolderCheck::Probe FolderCheck::workspaceProbe() {
    return [paths =
                PathResolver::shared()](const std::string& folder) -> std::optional<std::string> {
        if (folder.empty())
            return std::nullopt;
        try {
            if (const auto checked = services::RunManager::workspaceFolder(folder, paths); !checked)
                return checked.error();
        } catch (const ToolError& error) {
            return "The workspace folder cannot be used: " + error.failure().message + ".";
        }
        return std::nullopt;
    };
}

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
    followApplication();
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
            // Held while posting, so that the application cannot go in between.
            std::lock_guard life(applicationLife().mutex);
            if (applicationLife().ended) {
                std::lock_guard lock(state->mutex);
                state->running = false;
                return;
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
