// Foreach and parallel steps: one body run per item or branch, each in a scope
// of its own, several at a time. A foreach keeps only its item list in the
// container state, written once, so the checkpoints of a long foreach carry
// each item's own results and nothing that grows with the items done.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/expression/WorkflowExpression.h"

#include "core/TaskGroup.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

namespace tarq::workflow {

namespace {

// Calls body(index, token) for the indexes below `count` in order, on at most
// `width` workers: the first `width` start together, each later one when a
// worker is free and mayStart() holds. With one worker everything runs on the
// calling thread. Workers take the next index themselves, so a long list
// costs `width` threads, not one per index.
void runIndexed(std::size_t count, std::size_t width, std::stop_token stop,
                const std::function<bool()>& mayStart,
                const std::function<void(std::size_t, std::stop_token)>& body)
{
    const auto workers = std::min(width, count);
    if (workers == 0 || !mayStart())
        return;
    std::atomic<std::size_t> next = workers;
    const auto work = [&](std::size_t first, std::stop_token token) {
        body(first, token);
        while (mayStart()) {
            const auto index = next.fetch_add(1);
            if (index >= count)
                return;
            body(index, token);
        }
    };
    if (workers == 1) {
        work(0, std::move(stop));
        return;
    }
    TaskGroup group(std::move(stop), TaskGroupOptions{.cancelOnFailure = false, .maxConcurrent = 0});
    for (std::size_t worker = 0; worker < workers; ++worker)
        group.spawn([&work, worker](std::stop_token token) { work(worker, std::move(token)); });
    group.wait();
}

// {step id: its output} over the views of one scope.
JSONValue outputsOf(const JSONValue::Object* views)
{
    auto outputs = JSONValue::object();
    if (!views)
        return outputs;
    for (const auto& [stepID, stepView] : *views) {
        const auto* output = stepView.find("output");
        outputs.set(stepID, output ? *output : JSONValue());
    }
    return outputs;
}

// Of the failures answered by the bodies of one container, the one whose
// result was recorded first: bodies answer on threads of their own, so their
// answers can arrive in another order. `order` holds result keys in the order
// first recorded; the failures are among its latest entries.
template <class Failure, class KeyOf>
const Failure& firstRecorded(const std::vector<std::string>& order,
                             const std::vector<Failure>& failures, KeyOf keyOf)
{
    std::set<std::string_view> unseen;
    for (const auto& failure : failures)
        unseen.insert(keyOf(failure));
    std::string_view earliest = keyOf(failures.front());
    for (auto key = order.rbegin(); key != order.rend() && !unseen.empty(); ++key) {
        if (unseen.erase(*key) != 0)
            earliest = *key;
    }
    return *std::ranges::find(failures, earliest, keyOf);
}

constexpr std::string_view kUnknownItems =
    "simulated: the items are unknown in a dry run (they come from a step that was not "
    "executed); the body was not run";

} // namespace

void WorkflowRun::forgetUnkeptBodyResults(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    std::set<std::string, std::less<>> forgotten;
    // Foreach items, parallel branches and loop iterations.
    for (const char separator : {'[', '(', '#'}) {
        const auto prefix = key + separator;
        for (auto result = m_results.lower_bound(prefix);
             result != m_results.end() && result->first.starts_with(prefix);) {
            const auto& recorded = result->second;
            if (isSuccess(recorded.status) || recorded.continued) {
                ++result;
                continue;
            }
            const auto slash = recorded.key.rfind('/');
            if (const auto views = m_views.find(recorded.key.substr(0, slash + 1));
                views != m_views.end())
                views->second.erase(recorded.stepID);
            setStandInLocked(recorded.key.substr(0, slash + 1), recorded.stepID, false);
            m_changes.results.erase(recorded.key);
            forgotten.insert(recorded.key);
            result = m_results.erase(result);
        }
        // Their lists are no longer stopped by them.
        for (auto list = m_stoppedLists.lower_bound(prefix);
             list != m_stoppedLists.end() && list->starts_with(prefix);)
            list = m_stoppedLists.erase(list);
    }
    // The stored checkpoint may keep them: a resume drops them all the same.
    if (!forgotten.empty())
        std::erase_if(m_order, [&](const std::string& recorded) { return forgotten.contains(recorded); });
}

WorkflowRun::Exec WorkflowRun::runForeach(const ForeachStep& foreach, const WorkflowStep& step,
                                          const Scope& scope, const std::string& key,
                                          std::stop_token stop)
{
    forgetUnkeptBodyResults(key);
    // A resumed or retried foreach goes over the list it first evaluated.
    std::optional<JSONValue::Array> items;
    {
        std::lock_guard lock(m_mutex);
        if (const auto stored = m_containerState.find(key);
            stored != m_containerState.end() && stored->second.isArray())
            items = *stored->second.asArray();
    }
    if (!items) {
        const auto value = foreach.items.isString()
                               ? WorkflowExpression::evaluateField(*foreach.items.asString(),
                                                                   context(scope))
                               : WorkflowExpression::resolve(foreach.items, context(scope));
        if (value.isNull() && m_options.dryRun &&
            readsStandIn(foreach.items.isString() ? *foreach.items.asString() : std::string_view(),
                         true, scope)) {
            std::lock_guard lock(m_mutex);
            m_simulations.push_back(fmt::format("{}: {}", step.id, kUnknownItems));
            return Exec{StepStatus::simulated,
                        JSONValue::object({{"results", JSONValue::array()}, {"count", 0}}),
                        {},
                        {},
                        std::string(kUnknownItems)};
        }
        if (!value.isNull() && !value.isArray())
            return Exec::failure(StepStatus::failed,
                                 "foreach needs a list, got "
                                     + unicode::truncatedToGraphemes(value.serialized(), 80),
                                 "invalid_input");
        items = value.isArray() ? *value.asArray() : JSONValue::Array{};
        const auto limit = m_deps.configuration.maxForeachItems;
        if (std::ssize(*items) > limit)
            return Exec::failure(StepStatus::failed,
                                 fmt::format("foreach has {} items; the limit is {}", items->size(),
                                             limit),
                                 "invalid_input");
        std::lock_guard lock(m_mutex);
        setContainerStateLocked(key, JSONValue(*items));
    }

    const auto itemPrefix = [&key](std::size_t index) { return fmt::format("{}[{}]/", key, index); };
    struct Progress {
        std::mutex mutex; // guards the members below
        JSONValue::Array outputs;
        std::vector<std::pair<std::size_t, StepResult>> failures; // by item index
        std::set<std::size_t> running;
    } progress;
    progress.outputs.resize(items->size());
    // No item starts once a failure stops the list of a running one, even
    // before that item's other steps have ended, as in any step list.
    const auto mayStart = [&] {
        if (stop.stop_requested())
            return false;
        std::vector<std::string> running;
        {
            std::lock_guard lock(progress.mutex);
            if (!progress.failures.empty())
                return false;
            for (const auto index : progress.running)
                running.push_back(itemPrefix(index));
        }
        std::lock_guard lock(m_mutex);
        return !m_halt && std::ranges::none_of(running, [this](const std::string& prefix) {
            return m_stoppedLists.contains(prefix);
        });
    };
    const auto runItem = [&](std::size_t index, std::stop_token itemStop) {
        auto itemScope = scope.nested(itemPrefix(index));
        itemScope.locals.insert_or_assign(foreach.itemName, (*items)[index]);
        itemScope.locals.insert_or_assign("index", static_cast<std::int64_t>(index));
        {
            std::lock_guard lock(progress.mutex);
            progress.running.insert(index);
        }
        auto failure = runSteps(foreach.steps, itemScope, std::move(itemStop));
        if (failure) {
            std::lock_guard lock(progress.mutex);
            progress.running.erase(index);
            progress.failures.emplace_back(index, std::move(*failure));
            return;
        }
        JSONValue output;
        {
            std::lock_guard lock(m_mutex);
            const auto views = m_views.find(itemScope.prefix);
            const auto* itemViews = views == m_views.end() ? nullptr : &views->second;
            if (!foreach.collect) {
                output = outputsOf(itemViews);
            } else if (itemViews) {
                if (const auto collected = itemViews->find(*foreach.collect);
                    collected != itemViews->end() && collected->second.find("output"))
                    output = *collected->second.find("output");
            }
        }
        std::lock_guard lock(progress.mutex);
        progress.running.erase(index);
        progress.outputs[index] = std::move(output);
    };
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(foreach.concurrency, 1));
    // Each item in flight holds a thread, so a list's worker bound applies.
    runIndexed(items->size(), std::min(width, stepWorkers()), stop, mayStart, runItem);

    if (isHalted())
        return Exec::canceled();
    if (!progress.failures.empty()) {
        std::lock_guard lock(m_mutex);
        const auto& [index, failure] = firstRecorded(
            m_order, progress.failures,
            [](const std::pair<std::size_t, StepResult>& item) -> std::string_view {
                return item.second.key;
            });
        return containerFailure(failure, fmt::format("iteration {}: ", index));
    }
    if (stop.stop_requested())
        return Exec::canceled(); // items were left unstarted
    const auto count = static_cast<std::int64_t>(items->size());
    return Exec::success(
        JSONValue::object({{"results", JSONValue(std::move(progress.outputs))}, {"count", count}}));
}

WorkflowRun::Exec WorkflowRun::runParallel(const ParallelStep& parallel, const Scope& scope,
                                           const std::string& key, std::stop_token stop)
{
    forgetUnkeptBodyResults(key);
    std::mutex mutex;
    std::vector<StepResult> failures; // guarded by mutex
    const auto prefixOf = [&key](const ParallelBranch& branch) {
        return fmt::format("{}({})/", key, branch.name);
    };
    // Every branch runs to its end, whatever another one answered.
    runIndexed(
        parallel.branches.size(), stepWorkers(), stop, [&stop] { return !stop.stop_requested(); },
        [&](std::size_t index, std::stop_token branchStop) {
            const auto& branch = parallel.branches[index];
            auto failure = runSteps(branch.steps, scope.nested(prefixOf(branch)),
                                    std::move(branchStop));
            if (!failure)
                return;
            std::lock_guard lock(mutex);
            failures.push_back(std::move(*failure));
        });

    if (isHalted())
        return Exec::canceled();
    if (!failures.empty()) {
        std::lock_guard lock(m_mutex);
        return containerFailure(
            firstRecorded(m_order, failures,
                          [](const StepResult& result) -> std::string_view { return result.key; }),
            "");
    }
    if (stop.stop_requested())
        return Exec::canceled();
    auto output = JSONValue::object();
    std::lock_guard lock(m_mutex);
    for (const auto& branch : parallel.branches) {
        const auto views = m_views.find(prefixOf(branch));
        output.set(branch.name, outputsOf(views == m_views.end() ? nullptr : &views->second));
    }
    return Exec::success(std::move(output));
}

} // namespace tarq::workflow
