// How a document nests its steps, in one place: the step lists of a document,
// the step-id fields and the text fields of a step. Each of these is one walk
// written for a const or a mutable value, so the read-only views and the
// rewrites always visit the same fields in the same order.
#include "workflow/document/WorkflowDocument.h"
#include "workflow/expression/WorkflowExpression.h"
#include "workflow/document/WorkflowScope.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace tarq::workflow {

// ---- scope kinds ----

std::string WorkflowScope::id() const {
    switch (kind) {
    case Kind::root:
        return "";
    case Kind::onError:
        return std::string(handlerID);
    case Kind::foreach:
    case Kind::parallel:
    case Kind::loop:
        break;
    }
    std::string id = containerID.value_or("");
    if (branch)
        id += "/" + *branch;
    return id;
}

std::string_view rawValue(WorkflowScope::Kind kind) noexcept {
    switch (kind) {
    case WorkflowScope::Kind::root:
        return "root";
    case WorkflowScope::Kind::onError:
        return "onError";
    case WorkflowScope::Kind::foreach:
        return "foreach";
    case WorkflowScope::Kind::parallel:
        return "parallel";
    case WorkflowScope::Kind::loop:
        return "loop";
    }
    std::unreachable();
}

std::optional<WorkflowScope::Kind> scopeKindFromRawValue(std::string_view text) noexcept {
    for (const auto kind : allWorkflowScopeKinds) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

namespace {

template <typename T, typename Payload>
constexpr bool isPayload = std::is_same_v<std::remove_cvref_t<Payload>, T>;

// ---- nested lists ----

// Calls visit(kind, branch, suffix, steps) for each list nested in `step`, in
// order; `steps` is as const as `step`.
template <typename Step, typename Visit> void forEachChildList(Step& step, Visit&& visit) {
    std::visit(
        [&](auto& kind) {
            if constexpr (isPayload<ForeachStep, decltype(kind)>) {
                visit(WorkflowScope::Kind::foreach, std::optional<std::string>(),
                      std::string("steps"), kind.steps);
            } else if constexpr (isPayload<LoopStep, decltype(kind)>) {
                visit(WorkflowScope::Kind::loop, std::optional<std::string>(), std::string("steps"),
                      kind.steps);
            } else if constexpr (isPayload<ParallelStep, decltype(kind)>) {
                for (std::size_t i = 0; i < kind.branches.size(); ++i) {
                    auto& branch = kind.branches[i];
                    visit(WorkflowScope::Kind::parallel, std::optional<std::string>(branch.name),
                          fmt::format("parallel[{}].steps", i), branch.steps);
                }
            }
        },
        step.kind);
}

// ---- text fields ----

// "<base>.<key>", built without a format pass: every argument of every step
// gets one.
std::string joinedPath(std::string_view base, std::string_view key) {
    std::string path;
    path.reserve(base.size() + 1 + key.size());
    path.append(base).append(1, '.').append(key);
    return path;
}
// A visit receives (text, role, path) with `text` a std::string& for a mutable
// step (the walk stores what the visit leaves there) and a const one otherwise.

template <typename Value, typename Visit>
void visitStringValue(Value& value, WorkflowTextRole role, const std::string& path, Visit& visit) {
    if constexpr (std::is_const_v<Value>) {
        visit(*value.asString(), role, path);
    } else {
        std::string text = *value.asString();
        visit(text, role, path);
        value = JSONValue(std::move(text));
    }
}

// Every string inside `value` is a template text; other scalars are no texts.
template <typename Value, typename Visit>
void visitDeep(Value& value, const std::string& path, Visit& visit) {
    if (value.isString()) {
        visitStringValue(value, WorkflowTextRole::template_, path, visit);
    } else if (auto* array = value.asArray()) {
        for (std::size_t i = 0; i < array->size(); ++i)
            visitDeep((*array)[i], fmt::format("{}[{}]", path, i), visit);
    } else if (auto* object = value.asObject()) {
        for (auto& [key, member] : *object)
            visitDeep(member, joinedPath(path, key), visit);
    }
}

// A field that is an expression when it is a string and holds templates otherwise.
template <typename Value, typename Visit>
void visitExpressionOrDeep(Value& value, const std::string& path, Visit& visit) {
    if (value.isString())
        visitStringValue(value, WorkflowTextRole::expression, path, visit);
    else
        visitDeep(value, path, visit);
}

template <typename Map, typename Visit>
void visitMap(Map& map, std::string_view base, Visit& visit) {
    for (auto& [key, member] : map)
        visitDeep(member, joinedPath(base, key), visit);
}

template <typename Assertions, typename Visit>
void visitAssertions(Assertions& assertions, std::string_view base, Visit& visit) {
    constexpr auto role = WorkflowTextRole::template_;
    for (std::size_t i = 0; i < assertions.size(); ++i) {
        const std::string prefix = fmt::format("{}[{}]", base, i);
        std::visit(
            [&](auto& assertion) {
                using A = decltype(assertion);
                if constexpr (isPayload<FileExistsAssertion, A>) {
                    visit(assertion.path, role, prefix + ".fileExists");
                } else if constexpr (isPayload<FileNonEmptyAssertion, A>) {
                    visit(assertion.path, role, prefix + ".fileNonEmpty");
                } else if constexpr (isPayload<FileContainsAssertion, A>) {
                    visit(assertion.path, role, prefix + ".fileContains");
                    visit(assertion.text, role, prefix + ".text");
                } else if constexpr (isPayload<DirNonEmptyAssertion, A>) {
                    visit(assertion.path, role, prefix + ".dirNonEmpty");
                } else if constexpr (isPayload<EqualsAssertion, A>) {
                    visitDeep(assertion.first, prefix + ".equals[0]", visit);
                    visitDeep(assertion.second, prefix + ".equals[1]", visit);
                } else if constexpr (isPayload<TruthyAssertion, A>) {
                    visitExpressionOrDeep(assertion.value, prefix + ".truthy", visit);
                } else {
                    static_assert(isPayload<StepSucceededAssertion, A>);
                }
            },
            assertions[i]);
    }
}

template <typename Step, typename Visit> void visitTexts(Step& step, Visit&& visit) {
    constexpr auto expression = WorkflowTextRole::expression;
    constexpr auto template_ = WorkflowTextRole::template_;
    if (step.when)
        visit(*step.when, expression, std::string("when"));
    std::visit(
        [&](auto& kind) {
            using K = decltype(kind);
            if constexpr (isPayload<ToolStep, K>) {
                visitMap(kind.arguments, "with", visit);
            } else if constexpr (isPayload<AgentStep, K>) {
                if (auto* agent = std::get_if<InlineAgent>(&kind.agent))
                    visit(agent->instructions, template_, std::string("agent.instructions"));
                visit(kind.objective, template_, std::string("objective"));
                visitMap(kind.inputs, "inputs", visit);
                visitAssertions(kind.expect, "expect", visit);
            } else if constexpr (isPayload<ConditionStep, K>) {
                visit(kind.condition, expression, std::string("if"));
            } else if constexpr (isPayload<SwitchStep, K>) {
                visit(kind.on, expression, std::string("switch"));
                for (std::size_t i = 0; i < kind.cases.size(); ++i)
                    visitDeep(kind.cases[i].value, fmt::format("cases[{}].value", i), visit);
            } else if constexpr (isPayload<ForeachStep, K>) {
                visitExpressionOrDeep(kind.items, "foreach", visit);
            } else if constexpr (isPayload<LoopStep, K>) {
                visit(kind.condition, expression, std::string("while"));
            } else if constexpr (isPayload<ApprovalStep, K>) {
                visit(kind.message, template_, std::string("approval"));
            } else if constexpr (isPayload<DelayStep, K>) {
                // A number of seconds is no text.
                if (kind.seconds.isString())
                    visitStringValue(kind.seconds, expression, "delay", visit);
            } else if constexpr (isPayload<SetStep, K>) {
                visitMap(kind.values, "set", visit);
            } else if constexpr (isPayload<TransformStep, K>) {
                visit(kind.expression, expression, std::string("transform"));
            } else if constexpr (isPayload<VerifyStep, K>) {
                visitAssertions(kind.assertions, "verify", visit);
            } else if constexpr (isPayload<SubworkflowStep, K>) {
                visitMap(kind.inputs, "inputs", visit);
            } else if constexpr (isPayload<NotifyStep, K>) {
                visit(kind.message, template_, std::string("notify"));
                if (kind.title)
                    visit(*kind.title, template_, std::string("title"));
            } else if constexpr (isPayload<FailStep, K>) {
                visit(kind.message, template_, std::string("fail"));
            } else if constexpr (isPayload<OutputStep, K>) {
                visitMap(kind.values, "output", visit);
                for (std::size_t i = 0; i < kind.artifacts.size(); ++i)
                    visit(kind.artifacts[i], template_, fmt::format("artifacts[{}]", i));
            } else {
                static_assert(isPayload<ParallelStep, K>, "every kind with texts is listed");
            }
        },
        step.kind);
}

// ---- step-id fields ----
// A reference visitor has list(ids), single(optional id) and assertions(list),
// each taking the field as const as the step.

template <typename Kind, typename Visitor> void visitGatedReferences(Kind& kind, Visitor& visitor) {
    if (auto* condition = std::get_if<ConditionStep>(&kind)) {
        visitor.list(condition->then);
        visitor.list(condition->otherwise);
    } else if (auto* switchStep = std::get_if<SwitchStep>(&kind)) {
        for (auto& switchCase : switchStep->cases)
            visitor.list(switchCase.steps);
        visitor.list(switchStep->defaultSteps);
    }
}

template <typename Step, typename Visitor> void visitReferences(Step& step, Visitor& visitor) {
    visitor.list(step.needs);
    visitor.single(step.onError);
    visitGatedReferences(step.kind, visitor);
    if (auto* forEach = std::get_if<ForeachStep>(&step.kind))
        visitor.single(forEach->collect);
    else if (auto* verify = std::get_if<VerifyStep>(&step.kind))
        visitor.assertions(verify->assertions);
}

struct ReferenceRecorder {
    std::vector<std::string> ids;

    void list(const std::vector<std::string>& list) {
        ids.insert(ids.end(), list.begin(), list.end());
    }
    void single(const std::optional<std::string>& id) {
        if (id)
            ids.push_back(*id);
    }
    void assertions(const std::vector<WorkflowAssertion>& assertions) {
        for (const auto& assertion : assertions) {
            if (const auto* succeeded = std::get_if<StepSucceededAssertion>(&assertion))
                ids.push_back(succeeded->stepID);
        }
    }
};

struct ReferenceRewriter {
    const WorkflowStep::ReferenceTransform& transform;

    void list(std::vector<std::string>& list) {
        std::vector<std::string> kept;
        for (const auto& id : list) {
            if (auto result = transform(id))
                kept.push_back(std::move(*result));
        }
        list = std::move(kept);
    }
    void single(std::optional<std::string>& id) {
        if (id)
            id = transform(*id);
    }
    void assertions(std::vector<WorkflowAssertion>& assertions) {
        std::vector<WorkflowAssertion> kept;
        for (auto& assertion : assertions) {
            auto* succeeded = std::get_if<StepSucceededAssertion>(&assertion);
            if (!succeeded) {
                kept.push_back(std::move(assertion));
            } else if (auto result = transform(succeeded->stepID)) {
                kept.push_back(StepSucceededAssertion{std::move(*result)});
            }
        }
        assertions = std::move(kept);
    }
};

// ---- document lists ----

// Calls visit(place, steps) for every list in the order of scopes(), until a
// visit returns true; returns whether one did. `place` is the list's scope
// without its steps, which come separately.
template <typename Visit>
bool visitLists(const std::vector<WorkflowStep>& steps, const WorkflowScope& place, Visit& visit) {
    if (visit(place, steps))
        return true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        bool stopped = false;
        forEachChildList(step,
                         [&](WorkflowScope::Kind kind, std::optional<std::string> branch,
                             const std::string& suffix, const std::vector<WorkflowStep>& children) {
                             if (stopped)
                                 return;
                             WorkflowScope child{kind,
                                                 step.id,
                                                 std::move(branch),
                                                 fmt::format("{}[{}].{}", place.path, i, suffix),
                                                 {},
                                                 place.ancestors};
                             child.ancestors.push_back(step.id);
                             stopped = visitLists(children, child, visit);
                         });
        if (stopped)
            return true;
    }
    return false;
}

template <typename Visit> void visitDocumentLists(const WorkflowSpec& spec, Visit&& visit) {
    if (visitLists(spec.steps,
                   WorkflowScope{WorkflowScope::Kind::root, {}, {}, "spec.steps", {}, {}}, visit))
        return;
    if (!spec.onError.empty())
        visitLists(spec.onError,
                   WorkflowScope{WorkflowScope::Kind::onError, {}, {}, "spec.onError", {}, {}},
                   visit);
}

WorkflowStepLocation makeLocation(const WorkflowScope& place, const WorkflowStep& step,
                                  std::size_t index) {
    return {step,
            fmt::format("{}[{}]", place.path, index),
            place.id(),
            place.kind,
            place.containerID,
            place.branch,
            place.ancestors,
            static_cast<std::int64_t>(index)};
}

// The first list in the order of scopes() that directly holds a step with `id`.
std::vector<WorkflowStep>* listContaining(std::vector<WorkflowStep>& steps, std::string_view id) {
    if (std::any_of(steps.begin(), steps.end(), [&](const auto& step) { return step.id == id; }))
        return &steps;
    for (auto& step : steps) {
        std::vector<WorkflowStep>* found = nullptr;
        forEachChildList(step, [&](auto, auto&&, auto&&, std::vector<WorkflowStep>& children) {
            if (!found)
                found = listContaining(children, id);
        });
        if (found)
            return found;
    }
    return nullptr;
}

std::vector<WorkflowStep>* listContaining(WorkflowSpec& spec, std::string_view id) {
    if (auto* found = listContaining(spec.steps, id))
        return found;
    return listContaining(spec.onError, id);
}

void transformEach(std::vector<WorkflowStep>& steps,
                   const std::function<void(WorkflowStep&)>& body) {
    for (auto& step : steps) {
        forEachChildList(step, [&](auto, auto&&, auto&&, std::vector<WorkflowStep>& children) {
            transformEach(children, body);
        });
        body(step);
    }
}

} // namespace

// ---- WorkflowStep ----

bool WorkflowStep::isContainer() const noexcept {
    return std::holds_alternative<ForeachStep>(kind) ||
           std::holds_alternative<ParallelStep>(kind) || std::holds_alternative<LoopStep>(kind);
}

std::vector<WorkflowChildScope> WorkflowStep::childScopes() const {
    std::vector<WorkflowChildScope> scopes;
    forEachChildList(*this, [&](auto, std::optional<std::string> branch, std::string suffix,
                                const std::vector<WorkflowStep>& steps) {
        scopes.push_back({std::move(branch), std::move(suffix), steps});
    });
    return scopes;
}

std::vector<std::string> WorkflowStep::gatedStepIDs() const {
    ReferenceRecorder recorder;
    visitGatedReferences(kind, recorder);
    return std::move(recorder.ids);
}

std::vector<std::string> WorkflowStep::referencedStepIDs() const {
    ReferenceRecorder recorder;
    visitReferences(*this, recorder);
    return std::move(recorder.ids);
}

std::vector<WorkflowStepText> WorkflowStep::texts() const {
    std::vector<WorkflowStepText> texts;
    visitTexts(*this, [&](const std::string& text, WorkflowTextRole role, const std::string& path) {
        texts.push_back({text, role, path});
    });
    return texts;
}

void WorkflowStep::forEachText(const TextVisitor& visit) const {
    visitTexts(*this, visit);
}

void WorkflowStep::transformTexts(const TextTransform& transform) {
    visitTexts(*this, [&](std::string& text, WorkflowTextRole role, const std::string& path) {
        text = transform(text, role, path);
    });
}

void WorkflowStep::transformStepReferences(const ReferenceTransform& transform) {
    ReferenceRewriter rewriter{transform};
    visitReferences(*this, rewriter);
}

// ---- WorkflowDocument ----

void WorkflowDocument::forEachList(const ListVisitor& visit) const {
    visitDocumentLists(spec, [&](const WorkflowScope& place, const std::vector<WorkflowStep>& steps) {
        visit(place, steps);
        return false;
    });
}

std::vector<WorkflowScope> WorkflowDocument::scopes() const {
    std::vector<WorkflowScope> scopes;
    visitDocumentLists(spec,
                       [&](const WorkflowScope& place, const std::vector<WorkflowStep>& steps) {
                           scopes.push_back(place);
                           scopes.back().steps = steps;
                           return false;
                       });
    return scopes;
}

std::vector<WorkflowStepLocation> WorkflowDocument::allSteps() const {
    std::vector<WorkflowStepLocation> locations;
    visitDocumentLists(spec,
                       [&](const WorkflowScope& place, const std::vector<WorkflowStep>& steps) {
                           for (std::size_t i = 0; i < steps.size(); ++i)
                               locations.push_back(makeLocation(place, steps[i], i));
                           return false;
                       });
    return locations;
}

std::optional<WorkflowStep> WorkflowDocument::step(std::string_view id) const {
    auto location = locationOf(id);
    if (!location)
        return std::nullopt;
    return std::move(location->step);
}

std::optional<WorkflowStepLocation> WorkflowDocument::locationOf(std::string_view id) const {
    // Searched without copying; only the step found is copied.
    std::optional<WorkflowStepLocation> location;
    visitDocumentLists(spec,
                       [&](const WorkflowScope& place, const std::vector<WorkflowStep>& steps) {
                           for (std::size_t i = 0; i < steps.size(); ++i) {
                               if (steps[i].id == id) {
                                   location = makeLocation(place, steps[i], i);
                                   return true;
                               }
                           }
                           return false;
                       });
    return location;
}

void WorkflowDocument::transformEveryStep(const std::function<void(WorkflowStep&)>& body) {
    transformEach(spec.steps, body);
    transformEach(spec.onError, body);
}

bool WorkflowDocument::transformListContaining(
    std::string_view id, const std::function<void(std::vector<WorkflowStep>&)>& body) {
    auto* list = listContaining(spec, id);
    if (!list)
        return false;
    // The body works on a copy, so a failure leaves the document as it was.
    auto edited = *list;
    body(edited);
    *list = std::move(edited);
    return true;
}

bool WorkflowDocument::transformStep(std::string_view id,
                                     const std::function<void(WorkflowStep&)>& body) {
    auto* list = listContaining(spec, id);
    if (!list)
        return false;
    auto& target =
        *std::find_if(list->begin(), list->end(), [&](const auto& step) { return step.id == id; });
    auto edited = target;
    body(edited);
    target = std::move(edited);
    return true;
}

void WorkflowDocument::renameStep(std::string_view from, std::string_view to) {
    if (from == to)
        return;
    transformEveryStep([&](WorkflowStep& step) {
        if (step.id == from)
            step.id = to;
        step.transformStepReferences(
            [&](const std::string& id) { return id == from ? std::string(to) : id; });
        step.transformTexts(
            [&](const std::string& text, WorkflowTextRole role, const std::string&) {
                return WorkflowExpression::renamingStep(text, from, to,
                                                        role == WorkflowTextRole::expression);
            });
    });
    auto position = spec.layout.find(std::string(from));
    if (position == spec.layout.end())
        return;
    auto moved = position->second;
    spec.layout.erase(position);
    spec.layout.insert_or_assign(std::string(to), moved);
}

} // namespace tarq::workflow
