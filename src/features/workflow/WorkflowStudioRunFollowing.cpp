#include "features/workflow/WorkflowStudioRunFollowing.h"

#include <utility>

namespace tarq::features::workflow {

using tarq::workflow::StepStatus;

void RunFollowing::note(Notes& notes, const std::string& step, StepStatus status, Date at) {
    auto& held = notes.try_emplace(step, Note{status, at, std::nullopt}).first->second;
    if (status == StepStatus::running && !held.startedAt)
        held.startedAt = at;
    held.status = status;
    held.at = at;
}

void RunFollowing::merge(Notes& earlier, Notes later) {
    for (auto& [step, note] : later) {
        const auto held = earlier.find(step);
        if (held == earlier.end()) {
            earlier.emplace(step, std::move(note));
            continue;
        }
        if (held->second.startedAt)
            note.startedAt = held->second.startedAt;
        held->second = std::move(note);
    }
}

void RunFollowing::merge(Look& earlier, Look later) {
    earlier.state = std::move(later.state);
    earlier.folded = std::move(later.folded);
    for (auto& [step, result] : later.results)
        earlier.results.insert_or_assign(step, std::move(result));
    std::erase_if(earlier.results, [&](const auto& entry) {
        const auto fold = earlier.folded.find(entry.first);
        return fold == earlier.folded.end() || !tarq::workflow::isTerminal(fold->second.status);
    });
}

RunFollowing::Look RunFollowing::look(tarq::workflow::WorkflowRunState state,
                                      const std::set<std::string>& touched, const ReadResult& read) {
    Look look;
    look.folded = WorkflowStudioModel::aggregate(state.steps);
    // The window shows the folds: copying and comparing a key per instance
    // there would cost its thread a pass over every result at each look.
    state.steps.clear();
    look.state = std::move(state);
    for (const auto& [step, fold] : look.folded) {
        if (!tarq::workflow::isTerminal(fold.status))
            continue;
        const auto before = m_seen.find(step);
        if (before != m_seen.end() && before->second == fold && !touched.contains(step))
            continue;
        if (auto result = read(step))
            look.results.insert_or_assign(step, std::move(*result));
    }
    m_seen = look.folded;
    return look;
}

} // namespace tarq::features::workflow
