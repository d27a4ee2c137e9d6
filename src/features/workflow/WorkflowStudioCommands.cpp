// The studio's edit, breakpoint and selection commands: canvas commands build
// the new document and hand it to apply(), refusals going to editMessage;
// inspector commands run through performValidated() and return the refusal.

#include "features/workflow/WorkflowStudioModel.h"

#include "workflow/engine/WorkflowRun.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarq::features::workflow {

using tarq::workflow::ConditionStep;
using tarq::workflow::ForeachStep;
using tarq::workflow::LoopStep;
using tarq::workflow::ParallelStep;
using tarq::workflow::StepField;
using tarq::workflow::SwitchStep;
using tarq::workflow::ToolStep;
using tarq::workflow::WorkflowEdit;
using tarq::workflow::WorkflowEditError;
using tarq::workflow::WorkflowScope;
using tarq::workflow::WorkflowStep;

namespace {

constexpr std::string_view kTriggerPrefix = "trigger:";
constexpr double kDuplicateOffset = 40;
constexpr double kAddGap = 80;
constexpr double kNestedMinimumX = 20;
constexpr double kNestedMinimumY = 44;

bool isTrigger(std::string_view id) {
    return id.starts_with(kTriggerPrefix);
}

// Halves away from zero, as std::round does.
double snapped(double value) {
    return std::round(value / WorkflowStudioModel::kGrid) * WorkflowStudioModel::kGrid;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The case index of a switch port "case:<k>": the text after its first five
// characters.
std::optional<std::size_t> caseIndex(std::string_view port, std::size_t count) {
    if (port.size() < 5)
        return std::nullopt;
    const auto index = decimal(port.substr(5));
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= count)
        return std::nullopt;
    return static_cast<std::size_t>(*index);
}

void eraseAll(std::vector<std::string>& ids, const std::string& id) {
    std::erase(ids, id);
}

} // namespace

bool WorkflowStudioModel::applyEdit(const std::function<Document(const Document&)>& edit) {
    if (!m_document)
        return false;
    Document result;
    try {
        result = edit(*m_document);
    } catch (const std::exception& error) {
        setEditMessage(std::string(error.what()));
        return false;
    }
    apply(result);
    return true;
}

// ---- edit commands ----

WorkflowStudioModel::InsertionTarget WorkflowStudioModel::insertionTarget() const {
    const auto location = inspectedStep();
    if (!location)
        return {};
    const auto& kind = location->step.kind;
    if (std::holds_alternative<ForeachStep>(kind) || std::holds_alternative<LoopStep>(kind))
        return {location->step.id, std::nullopt};
    if (std::holds_alternative<ParallelStep>(kind))
        return {location->step.id, insertionBranch()};
    return {};
}

std::optional<std::string> WorkflowStudioModel::insertionBranch() const {
    const auto location = inspectedStep();
    const auto* parallel = location ? std::get_if<ParallelStep>(&location->step.kind) : nullptr;
    if (!parallel)
        return std::nullopt;
    const auto named = [&](const std::string& name) {
        return std::ranges::any_of(parallel->branches,
                                   [&](const auto& branch) { return branch.name == name; });
    };
    // A branch renamed or removed since it was chosen is chosen no more.
    if (m_chosenBranch && m_chosenBranch->first == location->step.id &&
        named(m_chosenBranch->second))
        return m_chosenBranch->second;
    return parallel->branches.empty() ? std::string("branch1") : parallel->branches.front().name;
}

bool WorkflowStudioModel::chooseBranch(const std::string& containerID, const std::string& branch) {
    const auto container = m_document ? m_document->step(containerID) : std::nullopt;
    const auto* parallel = container ? std::get_if<ParallelStep>(&container->kind) : nullptr;
    if (!parallel || std::ranges::none_of(parallel->branches,
                                          [&](const auto& each) { return each.name == branch; }))
        return false;
    setSelection({containerID});
    const std::pair<std::string, std::string> chosen{containerID, branch};
    if (m_chosenBranch == chosen)
        return true;
    m_chosenBranch = chosen;
    Q_EMIT changed(Field::selection);
    return true;
}

std::optional<std::string> WorkflowStudioModel::add(const PaletteItem& item) {
    if (!m_document)
        return std::nullopt;
    std::vector<std::string> others;
    for (const auto& row : m_rows)
        if (row.id != m_workflowID)
            others.push_back(row.id);
    const WorkflowStep step = Palette::makeStep(item, *m_document, others);
    const InsertionTarget target = insertionTarget();
    std::optional<tarq::workflow::WorkflowStepLocation> predecessor;
    if (!target.container)
        if (auto location = inspectedStep();
            location && location->scopeKind == WorkflowScope::Kind::root)
            predecessor = std::move(location);
    std::set<std::string> handlers;
    for (const auto& each : m_document->spec.steps)
        if (each.onError)
            handlers.insert(*each.onError);

    const bool placed = !m_document->spec.layout.empty() && !target.container;
    const bool added = applyEdit([&](const Document& document) {
        Document result = WorkflowEdit::addStep(step, document, target.container, target.branch);
        if (predecessor && !handlers.contains(predecessor->step.id))
            result = WorkflowEdit::connect(predecessor->step.id, step.id, result);
        if (placed) {
            double x = (m_canvasSize.width * 0.5 - m_viewport.offset.dx) / m_viewport.zoom;
            double y = (m_canvasSize.height * 0.5 - m_viewport.offset.dy) / m_viewport.zoom;
            if (predecessor)
                if (const auto frame = geometry().frame(predecessor->step.id)) {
                    x = frame->maxX() + kAddGap;
                    y = frame->minY();
                }
            result = WorkflowEdit::moveNode(step.id, snapped(x), snapped(y), result);
        }
        return result;
    });
    if (!added)
        return std::nullopt;
    setSelection({step.id});
    reveal(step.id);
    return step.id;
}

void WorkflowStudioModel::duplicateSelection() {
    const std::vector<std::string> ids = selectedStepIDs();
    if (ids.empty() || !m_document)
        return;
    const Document original = *m_document;
    std::set<std::string> copies;
    const bool applied = applyEdit([&](const Document&) {
        Document working = original;
        for (const auto& id : ids) {
            const auto location = original.locationOf(id);
            if (!location)
                continue;
            if (std::ranges::any_of(location->ancestors, [&](const std::string& ancestor) {
                    return std::ranges::find(ids, ancestor) != ids.end();
                }))
                continue;
            std::set<std::string> before;
            for (const auto& each : working.allSteps())
                before.insert(each.step.id);
            Document result = WorkflowEdit::duplicateStep(id, working);
            std::optional<std::string> copy;
            for (const auto& each : result.allSteps())
                if (!before.contains(each.step.id) && each.scopeID == location->scopeID) {
                    copy = each.step.id;
                    break;
                }
            if (copy) {
                copies.insert(*copy);
                const auto* node = graph().node(id);
                if (!original.spec.layout.empty() && !original.spec.layout.contains(id) && node)
                    result = WorkflowEdit::moveNode(*copy, node->x + kDuplicateOffset,
                                                    node->y + kDuplicateOffset, result);
            }
            working = std::move(result);
        }
        return working;
    });
    if (applied && !copies.empty())
        setSelection(std::move(copies));
}

void WorkflowStudioModel::groupSelectionIntoParallel() {
    const std::vector<std::string> ids = selectedStepIDs();
    if (!m_document || ids.empty())
        return;
    const std::string container = Palette::freshID("parallel", *m_document);
    if (applyEdit([&](const Document& document) {
            return WorkflowEdit::groupIntoParallel(ids, container, document);
        }))
        setSelection({container});
}

void WorkflowStudioModel::wrapSelectionInForeach() {
    const std::vector<std::string> ids = selectedStepIDs();
    if (!m_document || ids.empty())
        return;
    const std::string container = Palette::freshID("each", *m_document);
    if (applyEdit([&](const Document& document) {
            return WorkflowEdit::wrapInForeach(ids, container, "${{ [] }}", "item", document);
        }))
        setSelection({container});
}

void WorkflowStudioModel::removeSelection() {
    if (m_selectedEdgeID) {
        const auto edge = std::ranges::find_if(
            graph().edges, [&](const Graph::Edge& each) { return each.id == *m_selectedEdgeID; });
        if (edge != graph().edges.end()) {
            deleteEdge(*edge);
            return;
        }
    }
    if (m_selection.empty())
        return;
    const std::vector<std::string> steps = selectedStepIDs();
    std::vector<std::int64_t> triggers;
    for (const auto& id : m_selection)
        if (isTrigger(id))
            if (const auto index = decimal(std::string_view(id).substr(kTriggerPrefix.size())))
                triggers.push_back(*index);
    std::ranges::sort(triggers, std::ranges::greater{});
    if (!m_document) {
        setSelection({});
        return;
    }
    if (applyEdit([&](const Document& document) {
            Document working = document;
            for (const auto& id : steps)
                if (working.step(id))
                    working = WorkflowEdit::removeStep(id, working);
            if (!triggers.empty()) {
                auto& list = working.spec.triggers;
                for (const auto index : triggers)
                    if (index >= 0 && static_cast<std::size_t>(index) < list.size())
                        list.erase(list.begin() + index);
                // The remaining triggers are numbered anew.
                std::erase_if(working.spec.layout,
                              [](const auto& entry) { return isTrigger(entry.first); });
            }
            return working;
        }))
        setSelection({});
}

void WorkflowStudioModel::connect(const std::string& from, const std::string& port,
                                  const std::string& to) {
    if (from == to)
        return;
    if (isTrigger(from) || isTrigger(to)) {
        setEditMessage(
            "Triggers start every step that needs nothing. Connect steps to each other instead.");
        return;
    }
    if (!m_document)
        return;
    applyEdit([&](const Document& document) {
        if (port == "out")
            return WorkflowEdit::connect(from, to, document);
        if (port == "error")
            return WorkflowEdit::setField(from, StepField::OnError{to}, document);
        const auto source = document.locationOf(from);
        if (!source)
            throw WorkflowEditError::unknownStep(from);
        const auto target = document.locationOf(to);
        if (!target)
            throw WorkflowEditError::unknownStep(to);
        if (source->scopeID != target->scopeID)
            throw WorkflowEditError::differentScopes(from, to);
        return WorkflowEdit::updateStep(from, document, [&](WorkflowStep& step) {
            if (auto* choice = std::get_if<SwitchStep>(&step.kind)) {
                for (auto& each : choice->cases)
                    eraseAll(each.steps, to);
                eraseAll(choice->defaultSteps, to);
                if (port == "default")
                    choice->defaultSteps.push_back(to);
                else if (const auto index = caseIndex(port, choice->cases.size()))
                    choice->cases[*index].steps.push_back(to);
            } else if (auto* condition = std::get_if<ConditionStep>(&step.kind)) {
                eraseAll(condition->then, to);
                eraseAll(condition->otherwise, to);
                (port == "then" ? condition->then : condition->otherwise).push_back(to);
            } else {
                throw WorkflowEditError::invalid("Step '" + from + "' has no '" + port +
                                                 "' output.");
            }
        });
    });
}

void WorkflowStudioModel::deleteEdge(const Graph::Edge& edge) {
    using Kind = Graph::EdgeKind;
    if (edge.kind == Kind::trigger) {
        setEditMessage("A trigger starts every step that needs nothing; this link cannot be "
                       "removed. Give the step a dependency instead.");
    } else if (m_document) {
        applyEdit([&](const Document& document) {
            switch (edge.kind) {
            case Kind::dependency:
                return WorkflowEdit::disconnect(edge.from, edge.to, document);
            case Kind::error:
                return WorkflowEdit::setField(edge.from, StepField::OnError{std::nullopt},
                                              document);
            default:
                return WorkflowEdit::updateStep(edge.from, document, [&](WorkflowStep& step) {
                    if (auto* choice = std::get_if<SwitchStep>(&step.kind)) {
                        if (edge.fromPort == "default")
                            eraseAll(choice->defaultSteps, edge.to);
                        else if (const auto index = caseIndex(edge.fromPort, choice->cases.size()))
                            eraseAll(choice->cases[*index].steps, edge.to);
                    } else if (auto* condition = std::get_if<ConditionStep>(&step.kind)) {
                        eraseAll(edge.fromPort == "then" ? condition->then : condition->otherwise,
                                 edge.to);
                    }
                });
            }
        });
    }
    if (!m_editMessage)
        setSelectedEdgeID(std::nullopt);
}

void WorkflowStudioModel::commitMove(const std::set<std::string>& ids, CanvasVector by) {
    if (by.dx == 0 && by.dy == 0)
        return;
    std::vector<std::string> kept;
    for (const auto& id : ids)
        if (std::ranges::none_of(geometry().ancestors(id), [&](const std::string& ancestor) {
                return ids.contains(ancestor);
            }))
            kept.push_back(id);
    if (!m_document)
        return;
    applyEdit([&](const Document& document) {
        Document working = document;
        for (const auto& id : kept) {
            const auto* node = graph().node(id);
            if (!node)
                continue;
            double x = snapped(node->x + by.dx);
            double y = snapped(node->y + by.dy);
            if (node->parentID) {
                x = std::max(x, kNestedMinimumX);
                y = std::max(y, kNestedMinimumY);
            }
            working = WorkflowEdit::moveNode(id, x, y, working);
        }
        return working;
    });
}

void WorkflowStudioModel::autoLayout() {
    if (m_document)
        apply(tarq::workflow::applyingAutoLayout(*m_document));
    setNeedsFit(true);
    setFitExactly(true);
    if (m_canvasSize.width > 0)
        zoomToFit();
}

std::optional<std::string> WorkflowStudioModel::rename(const std::string& stepID,
                                                       std::string_view newID) {
    // Spaces and tabs go; line breaks stay and make the id invalid.
    const auto first = newID.find_first_not_of(" \t");
    const std::string trimmed =
        first == std::string_view::npos
            ? std::string()
            : std::string(newID.substr(first, newID.find_last_not_of(" \t") - first + 1));
    if (trimmed == stepID)
        return std::nullopt;
    const bool selected = m_selection.contains(stepID);
    const bool breakpoint = m_breakpoints.contains(stepID);
    if (auto refusal = carryUntaken(stepID, trimmed, [&] {
            return performValidated(trimmed, [&](const Document& document) {
                return WorkflowEdit::renameStep(stepID, trimmed, document);
            });
        }))
        return refusal;
    if (selected) {
        auto selection = m_selection;
        selection.erase(stepID);
        selection.insert(trimmed);
        setSelection(std::move(selection));
    }
    if (breakpoint) {
        auto breakpoints = m_breakpoints;
        breakpoints.insert(trimmed);
        setBreakpoints(std::move(breakpoints));
    }
    return std::nullopt;
}

std::optional<std::string> WorkflowStudioModel::setTool(const std::string& stepID,
                                                        const std::string& toolID) {
    const auto manifest = m_manifestByID.find(toolID);
    if (manifest == m_manifestByID.end())
        return std::string("This tool is not installed.");
    return update(stepID, [&](WorkflowStep& step) {
        const auto* tool = std::get_if<ToolStep>(&step.kind);
        if (!tool)
            return;
        JSONValue::Object arguments = ArgumentForm::stub(manifest->second);
        for (const auto& field : ArgumentForm::fields(manifest->second.inputSchema)) {
            const auto old = tool->arguments.find(field.name);
            if (old != tool->arguments.end() && !ArgumentForm::violation(old->second, field))
                arguments.insert_or_assign(field.name, old->second);
        }
        step.kind = ToolStep{toolID, std::move(arguments)};
    });
}

std::optional<std::string> WorkflowStudioModel::setArgument(const std::string& stepID,
                                                            const SchemaField& field,
                                                            std::string_view text) {
    auto parsed = ArgumentForm::parse(text, field);
    if (!parsed)
        return parsed.error().message;
    std::optional<JSONValue> value = std::move(*parsed);
    if (!value && field.required) {
        if (field.kind.which() == SchemaField::Kind::Case::string)
            value = JSONValue(std::string());
        else
            return std::string("This argument is required.");
    }
    return setField(stepID, StepField::ToolArgument{field.name, std::move(value)});
}

std::optional<std::string> WorkflowStudioModel::setField(const std::string& stepID,
                                                         const StepField& field) {
    return performValidated(stepID, [&](const Document& document) {
        return WorkflowEdit::setField(stepID, field, document);
    });
}

std::optional<std::string>
WorkflowStudioModel::update(const std::string& stepID,
                            const std::function<void(WorkflowStep&)>& body) {
    return performValidated(stepID, [&](const Document& document) {
        return WorkflowEdit::updateStep(stepID, document, body);
    });
}

std::optional<std::string>
WorkflowStudioModel::updateDocument(const std::function<void(Document&)>& body) {
    return performValidated(std::nullopt, [&](const Document& document) {
        Document copy = document;
        body(copy);
        return copy;
    });
}

void WorkflowStudioModel::toggleBreakpoint(const std::string& nodeID) {
    if (isTrigger(nodeID))
        return;
    auto breakpoints = m_breakpoints;
    const bool added = !breakpoints.erase(nodeID);
    if (added)
        breakpoints.insert(nodeID);
    setBreakpoints(std::move(breakpoints));
    if (auto handle = m_runHandle) {
        // Mirrored to the live run after this event, in toggle order; the
        // run holds its lock only briefly.
        QTimer::singleShot(0, this, [handle, nodeID, added] {
            if (added)
                handle->addBreakpoint(nodeID);
            else
                handle->removeBreakpoint(nodeID);
        });
    }
}

// ---- selection ----

void WorkflowStudioModel::select(const std::string& nodeID, bool extend) {
    if (!extend) {
        setSelection({nodeID});
        return;
    }
    auto selection = m_selection;
    if (!selection.erase(nodeID))
        selection.insert(nodeID);
    setSelection(std::move(selection));
}

void WorkflowStudioModel::select(const CanvasRect& in, bool extend) {
    const auto intersects = [](const CanvasRect& a, const CanvasRect& b) {
        return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() &&
               b.minY() < a.maxY();
    };
    const auto contains = [](const CanvasRect& outer, const CanvasRect& inner) {
        return outer.minX() <= inner.minX() && inner.maxX() <= outer.maxX() &&
               outer.minY() <= inner.minY() && inner.maxY() <= outer.maxY();
    };
    std::set<std::string> selection = extend ? m_selection : std::set<std::string>{};
    for (const auto& [id, frame] : geometry().frames) {
        const auto* node = graph().node(id);
        if (node && node->isContainer ? contains(in, frame) : intersects(in, frame))
            selection.insert(id);
    }
    setSelection(std::move(selection));
}

void WorkflowStudioModel::selectAll() {
    std::set<std::string> selection;
    for (const auto& node : graph().nodes)
        selection.insert(node.id);
    setSelection(std::move(selection));
}

void WorkflowStudioModel::moveSelection(CanvasDirection direction) {
    std::optional<std::string> start;
    if (m_selection.size() == 1)
        start = *m_selection.begin();
    const auto target = CanvasNavigation::next(start, direction, graph(), geometry());
    if (!target)
        return;
    setSelection({*target});
    reveal(*target);
}

std::vector<std::string> WorkflowStudioModel::siblings(const std::string& stepID) const {
    std::vector<std::string> result;
    if (!m_document)
        return result;
    const auto location = m_document->locationOf(stepID);
    if (!location)
        return result;
    for (const auto& each : m_document->allSteps())
        if (each.scopeID == location->scopeID && each.step.id != stepID)
            result.push_back(each.step.id);
    return result;
}

} // namespace tarq::features::workflow
