#include "features/workflow/WorkflowStudioModel.h"

#include "features/workflow/CanvasScene.h"

#include "workflow/validation/WorkflowValidator.h"

#include "persistence/TARQStore.h"
#include "services/AgentRunRequest.h"
#include "services/StoreAgentDirectory.h"
#include "services/WorkflowService.h"
#include "tools/ToolExecutor.h"
#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/SharedWorkflowEdits.h"
#include "ui/drafts/TypedText.h"

#include "core/Coding.h"
#include "core/Unicode.h"

#include <QPointer>

#include <algorithm>
#include <mutex>

namespace tarq::features::workflow {

using tarq::workflow::WorkflowCodec;
using tarq::workflow::WorkflowDiagnostic;
using tarq::workflow::WorkflowFormat;
using tarq::workflow::WorkflowValidator;

std::string_view rawValue(RunKind kind) noexcept {
    switch (kind) {
    case RunKind::run:
        return "run";
    case RunKind::dryRun:
        return "dryRun";
    case RunKind::debug:
        return "debug";
    }
    return "run";
}

std::optional<RunKind> runKindFromRawValue(std::string_view text) noexcept {
    for (const RunKind kind : {RunKind::run, RunKind::dryRun, RunKind::debug})
        if (rawValue(kind) == text)
            return kind;
    return std::nullopt;
}

namespace {

// A version row's format: only the exact text "json" is JSON.
WorkflowFormat formatOf(const std::string& format) {
    return format == "json" ? WorkflowFormat::json : WorkflowFormat::yaml;
}

// Tabs and the Unicode space separators (category Zs); line breaks are kept.
bool isBlank(char32_t c) noexcept {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length; a broken sequence reads as
// one byte that is no blank.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t at) noexcept {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size())
        return {0xFFFD, 1};
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {value, length};
}

std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = decodeAt(text, 0);
        if (!isBlank(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto [c, length] = decodeAt(text, start);
        if (!isBlank(c) || start + length != text.size())
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::string errorKey(const WorkflowDiagnostic& diagnostic) {
    return diagnostic.code + "|" + diagnostic.stepID.value_or("") + "|" + diagnostic.message;
}

} // namespace

WorkflowStudioModel::Document WorkflowStudioModel::placeholderDocument() {
    Document document;
    document.metadata.id = "empty";
    return document;
}

WorkflowStudioModel::WorkflowStudioModel(StudioServices services, QObject* parent)
    : QObject(parent), m_services(services),
      m_scene(std::make_shared<CanvasScene>(CanvasScene{.graph = Graph(placeholderDocument())})) {
    m_diagnoseTimer.setSingleShot(true);
    m_diagnoseTimer.setInterval(kDiagnosisDelayMs);
    QObject::connect(&m_diagnoseTimer, &QTimer::timeout, this, [this] { refreshDiagnostics(); });
    // What the Code Studio stores is known here at once, not at the next reload.
    using Studio = ui::SharedWorkflowEdits::Studio;
    auto& shared = ui::sharedWorkflowEditsFor(app());
    QObject::connect(&shared, &ui::SharedWorkflowEdits::saved, this,
                     [this](Studio by, const std::string& id, std::int64_t version) {
                         if (by != Studio::workflow)
                             noteSavedElsewhere(id, version);
                     });
    QObject::connect(&shared, &ui::SharedWorkflowEdits::codeUnsavedChanged, this,
                     [this] { Q_EMIT changed(Field::codeStudioUnsaved); });
    QObject::connect(&shared, &ui::SharedWorkflowEdits::importedChanged, this,
                     [this] { Q_EMIT changed(Field::newerVersionAvailable); });
    // Guarded: the shared object may outlive this model.
    shared.setStudioUnsaved([self = QPointer<WorkflowStudioModel>(this)] {
        return self ? self->unsavedWorkflowIDs() : std::vector<std::string>{};
    });
}

WorkflowStudioModel::~WorkflowStudioModel() {
    stopFollowers();
    // What the held list names from here goes with the studio.
    for (const auto& key : m_heldUntaken)
        ui::typed::take(key);
}

// ---- assignments ----

void WorkflowStudioModel::setSearch(std::string search) {
    assign(m_search, std::move(search), Field::search);
}

void WorkflowStudioModel::setSelection(std::set<std::string> selection) {
    const bool differs = selection != m_selection;
    const bool empty = selection.empty();
    if (m_chosenBranch && selection != std::set<std::string>{m_chosenBranch->first})
        m_chosenBranch.reset();
    assign(m_selection, std::move(selection), Field::selection);
    if (differs && !empty)
        setSelectedEdgeID(std::nullopt);
}

void WorkflowStudioModel::setSelectedEdgeID(std::optional<std::string> id) {
    assign(m_selectedEdgeID, std::move(id), Field::selectedEdgeID);
}
void WorkflowStudioModel::setEditMessage(std::optional<std::string> message) {
    assign(m_editMessage, std::move(message), Field::editMessage);
}
void WorkflowStudioModel::setViewport(CanvasViewport viewport) {
    assign(m_viewport, viewport, Field::viewport);
}
void WorkflowStudioModel::setCanvasSize(CanvasSize size) {
    const CanvasSize before = m_canvasSize;
    if (before == size)
        return;
    assign(m_canvasSize, size, Field::canvasSize);
    if (!m_document || m_needsFit)
        return;
    // The run drawer opening takes height from the canvas: the graph that
    // showed whole stays whole, clear of the zoom bar.
    CanvasViewport viewport = m_viewport;
    viewport.keepShown(geometry().bounds, before, size, kZoomBarBand, kFitMargin);
    if (viewport != m_viewport)
        setViewport(viewport);
}
void WorkflowStudioModel::setDraggingIDs(std::set<std::string> ids) {
    assign(m_draggingIDs, std::move(ids), Field::draggingIDs);
}
void WorkflowStudioModel::setDragTranslation(CanvasVector translation) {
    assign(m_dragTranslation, translation, Field::dragTranslation);
}
void WorkflowStudioModel::setNeedsFit(bool needsFit) {
    assign(m_needsFit, needsFit, Field::needsFit);
}
void WorkflowStudioModel::setFitExactly(bool fitExactly) {
    assign(m_fitExactly, fitExactly, Field::fitExactly);
}
void WorkflowStudioModel::setShowTemplates(bool shown) {
    assign(m_showTemplates, shown, Field::showTemplates);
}
void WorkflowStudioModel::setShowPalette(bool shown) {
    assign(m_showPalette, shown, Field::showPalette);
}
void WorkflowStudioModel::setShowGenerate(bool shown) {
    assign(m_showGenerate, shown, Field::showGenerate);
}
void WorkflowStudioModel::setShowHistory(bool shown) {
    assign(m_showHistory, shown, Field::showHistory);
}
void WorkflowStudioModel::setShowLossConfirmation(bool shown) {
    assign(m_showLossConfirmation, shown, Field::showLossConfirmation);
}
void WorkflowStudioModel::setShowNewerQuestion(bool shown) {
    if (!shown)
        m_pendingRestore.reset();
    assign(m_showNewerQuestion, shown, Field::showNewerQuestion);
}
void WorkflowStudioModel::setPendingDelete(std::optional<Row> row) {
    assign(m_pendingDelete, std::move(row), Field::pendingDelete);
}
void WorkflowStudioModel::setRunRequest(std::optional<RunKind> kind) {
    assign(m_runRequest, kind, Field::runRequest);
}
void WorkflowStudioModel::setBreakpoints(std::set<std::string> breakpoints) {
    assign(m_breakpoints, std::move(breakpoints), Field::breakpoints);
}
void WorkflowStudioModel::setShowDrawer(bool shown) {
    assign(m_showDrawer, shown, Field::showDrawer);
}

// ---- derived ----

std::vector<WorkflowDiagnostic> WorkflowStudioModel::errors() const {
    return diagnosticsWhere([](const WorkflowDiagnostic& diagnostic) {
        return diagnostic.severity == WorkflowDiagnostic::Severity::error;
    });
}

std::vector<WorkflowDiagnostic> WorkflowStudioModel::warnings() const {
    return diagnosticsWhere([](const WorkflowDiagnostic& diagnostic) {
        return diagnostic.severity == WorkflowDiagnostic::Severity::warning;
    });
}

std::vector<WorkflowDiagnostic>
WorkflowStudioModel::diagnosticsWhere(const std::function<bool(const Diagnostic&)>& keep) const {
    std::vector<WorkflowDiagnostic> result;
    std::ranges::copy_if(m_diagnostics, std::back_inserter(result), keep);
    return result;
}

std::vector<WorkflowDiagnostic> WorkflowStudioModel::diagnostics(std::string_view forStep) const {
    return diagnosticsWhere([forStep](const WorkflowDiagnostic& diagnostic) {
        return diagnostic.stepID && *diagnostic.stepID == forStep;
    });
}

std::vector<std::string> WorkflowStudioModel::selectedStepIDs() const {
    std::vector<std::string> result;
    if (!m_document || m_selection.empty())
        return result;
    // Walked in place: the toolbar asks on every change, and copying each
    // step into a location costs more than the whole answer.
    m_document->forEachList([&](const tarq::workflow::WorkflowScope&,
                                 const std::vector<tarq::workflow::WorkflowStep>& steps) {
        for (const auto& step : steps)
            if (m_selection.contains(step.id))
                result.push_back(step.id);
    });
    return result;
}

std::optional<tarq::workflow::WorkflowStepLocation> WorkflowStudioModel::inspectedStep() const {
    if (m_selection.size() != 1 || !m_document)
        return std::nullopt;
    return m_document->locationOf(*m_selection.begin());
}

bool WorkflowStudioModel::isDirty() const {
    return m_document && m_document != m_savedDocument;
}

std::vector<WorkflowStudioModel::Row> WorkflowStudioModel::filteredRows() const {
    std::vector<Row> sorted = m_rows;
    std::ranges::stable_sort(sorted,
                             [](const Row& a, const Row& b) { return a.updatedAt > b.updatedAt; });
    const std::string query = unicode::lowercased(unicode::normalizedNFC(trimmedBlanks(m_search)));
    if (query.empty())
        return sorted;
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t end = std::min(query.find(' ', start), query.size());
        if (end > start)
            words.push_back(query.substr(start, end - start));
        start = end + 1;
    }
    std::vector<Row> result;
    for (auto& row : sorted) {
        const std::string text = unicode::lowercased(unicode::normalizedNFC(row.name + " " + row.id));
        if (std::ranges::all_of(words, [&](const std::string& word) {
                return text.find(word) != std::string::npos;
            }))
            result.push_back(std::move(row));
    }
    return result;
}

bool WorkflowStudioModel::hasDraft(const std::string& workflowID) const {
    // The open workflow may also hold edits an install put aside.
    if (m_workflowID == workflowID && isDirty())
        return true;
    return m_drafts.contains(workflowID);
}

// ---- edit path ----

std::vector<WorkflowDiagnostic> WorkflowStudioModel::validate(const Document& document) const {
    // An agent step may name a profile by name or by id, as the engine's lookup does.
    std::vector<std::string> agents;
    for (const auto& agent : m_agents) {
        agents.push_back(agent.name);
        agents.push_back(agent.id);
    }
    std::vector<std::string> workflows;
    for (const auto& row : m_rows)
        workflows.push_back(row.id);
    return WorkflowValidator::validate(document, m_manifests, agents, workflows);
}

std::optional<std::string>
WorkflowStudioModel::performValidated(const std::optional<std::string>& step,
                                      const Transformation& transformation) {
    if (!m_document)
        return std::nullopt;
    Document result;
    try {
        result = transformation(*m_document);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    if (result == *m_document)
        return std::nullopt;
    if (const auto structural = WorkflowValidator::structuralErrors(result); !structural.empty())
        return structural.front().message;

    std::set<std::string> before;
    for (const auto& diagnostic : validate(*m_document))
        if (diagnostic.severity == WorkflowDiagnostic::Severity::error)
            before.insert(errorKey(diagnostic));
    for (const auto& diagnostic : validate(result)) {
        // A blank required argument is what choosing a file tool or clearing
        // its path leaves: the edit stands and the problem list names it, as
        // the save and the run refuse it until it is filled in.
        if (diagnostic.severity != WorkflowDiagnostic::Severity::error ||
            WorkflowValidator::isBlankRequiredArgument(diagnostic) ||
            before.contains(errorKey(diagnostic)))
            continue;
        if (!diagnostic.stepID || diagnostic.stepID == step)
            return diagnostic.message;
        return diagnostic.message + " (step " + *diagnostic.stepID + ")";
    }
    apply(result);
    return std::nullopt;
}

void WorkflowStudioModel::apply(const Document& document) {
    if (!m_document || document == *m_document)
        return;
    m_undoStack.push_back({*m_document, m_selection});
    if (m_undoStack.size() > kUndoLimit)
        m_undoStack.erase(m_undoStack.begin(),
                          m_undoStack.begin() +
                              static_cast<std::ptrdiff_t>(m_undoStack.size() - kUndoLimit));
    Q_EMIT changed(Field::undoStack);
    assignAlways(m_redoStack, {}, Field::redoStack);
    setEditMessage(std::nullopt);
    setDocument(document);
    scheduleDiagnostics();
}

void WorkflowStudioModel::setDocument(const Document& document) {
    assign(m_document, std::optional<Document>(document), Field::document);
    Graph derived(document);
    if (derived == m_scene->graph) {
        setGraph(std::nullopt, CanvasGeometry(m_scene->graph));
    } else {
        CanvasGeometry geometry(derived);
        setGraph(std::move(derived), std::move(geometry));
    }
    std::set<std::string> nodes;
    for (const auto& node : graph().nodes)
        nodes.insert(node.id);
    std::set<std::string> kept;
    std::ranges::set_intersection(m_selection, nodes, std::inserter(kept, kept.end()));
    setSelection(std::move(kept));
    if (m_selectedEdgeID && std::ranges::none_of(graph().edges, [&](const Graph::Edge& edge) {
            return edge.id == *m_selectedEdgeID;
        }))
        setSelectedEdgeID(std::nullopt);
    std::set<std::string> breakpoints;
    std::ranges::set_intersection(m_breakpoints, nodes,
                                  std::inserter(breakpoints, breakpoints.end()));
    setBreakpoints(std::move(breakpoints));
    pruneUntaken();
}

void WorkflowStudioModel::setGraph(std::optional<Graph> graph, CanvasGeometry geometry) {
    if (!graph && geometry == m_scene->geometry) {
        Q_EMIT changed(Field::geometry);
        return;
    }
    // A scene the canvas holds stays as it is: the model moves on to a new
    // one, taking a new graph by move; only a graph that stays is copied.
    if (m_scene.use_count() > 1) {
        m_scene = std::make_shared<CanvasScene>(CanvasScene{
            .graph = graph ? std::move(*graph) : m_scene->graph, .geometry = std::move(geometry)});
    } else {
        if (graph)
            m_scene->graph = std::move(*graph);
        m_scene->geometry = std::move(geometry);
    }
    if (graph)
        Q_EMIT changed(Field::graph);
    Q_EMIT changed(Field::geometry);
}

void WorkflowStudioModel::restoreSnapshot(Snapshot snapshot) {
    setDocument(snapshot.document);
    std::set<std::string> kept;
    for (const auto& id : snapshot.selection)
        if (graph().node(id))
            kept.insert(id);
    setSelection(std::move(kept));
    setEditMessage(std::nullopt);
    scheduleDiagnostics();
}

void WorkflowStudioModel::undo() {
    if (m_undoStack.empty())
        return;
    Snapshot snapshot = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    Q_EMIT changed(Field::undoStack);
    if (!m_document)
        return;
    m_redoStack.push_back({*m_document, m_selection});
    Q_EMIT changed(Field::redoStack);
    restoreSnapshot(std::move(snapshot));
}

void WorkflowStudioModel::redo() {
    if (m_redoStack.empty())
        return;
    Snapshot snapshot = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    Q_EMIT changed(Field::redoStack);
    if (!m_document)
        return;
    m_undoStack.push_back({*m_document, m_selection});
    Q_EMIT changed(Field::undoStack);
    restoreSnapshot(std::move(snapshot));
}

void WorkflowStudioModel::scheduleDiagnostics() {
    // A restart drops the pending wait: a burst of edits diagnoses once.
    m_diagnoseTimer.start();
}

void WorkflowStudioModel::refreshDiagnostics(Done done) {
    if (!m_document) {
        assign(m_diagnostics, {}, Field::diagnostics);
        if (done)
            done();
        return;
    }
    auto diagnosed = std::make_shared<Document>(*m_document);
    std::string text = WorkflowCodec::emit(*diagnosed, WorkflowFormat::yaml);
    auto& service = m_services.workflows;
    ui::runInBackground<std::vector<WorkflowDiagnostic>>(
        this,
        [&service, text = std::move(text)] {
            return service.diagnose(text, WorkflowFormat::yaml).diagnostics;
        },
        [this, diagnosed, done = std::move(done)](auto result) {
            // A result for a document edited meanwhile is dropped; the diagnosis
            // that edit scheduled brings the current one.
            if (result && m_document && *m_document == *diagnosed)
                assign(m_diagnostics, std::move(*result), Field::diagnostics);
            if (done)
                done();
        });
}

// ---- viewport ----

void WorkflowStudioModel::fitForReading() {
    if (m_canvasSize.width <= 0) {
        setNeedsFit(true);
        return;
    }
    if (m_fitExactly) {
        zoomToFit();
        return;
    }
    CanvasViewport viewport = m_viewport;
    const CanvasRect bounds = geometry().bounds;
    viewport.fit(bounds, m_canvasSize, kFitMargin);
    if (viewport.zoom < kReadingZoom) {
        viewport.zoom = kReadingZoom;
        viewport.offset.dx = kReadingInset - bounds.minX() * kReadingZoom;
        if (m_canvasSize.height - kReadingFreeHeight >= bounds.height * kReadingZoom)
            viewport.offset.dy = (m_canvasSize.height - bounds.height * kReadingZoom) / 2 -
                                 bounds.minY() * kReadingZoom;
        else
            viewport.offset.dy = kReadingInset - bounds.minY() * kReadingZoom;
        // Centred in a short view, the lowest steps would sit under the zoom bar.
        viewport.liftAbove(kZoomBarBand, bounds, m_canvasSize, kReadingInset);
    }
    setViewport(viewport);
    setNeedsFit(false);
}

void WorkflowStudioModel::zoomToFit() {
    if (m_canvasSize.width > 0) {
        // Every step in view, however small: below the zoom of whole cards
        // the canvas draws each step's name, or its place, at a readable size.
        CanvasViewport viewport = m_viewport;
        viewport.fit(geometry().bounds, m_canvasSize, kFitMargin);
        setViewport(viewport);
        setNeedsFit(false);
        setFitExactly(false);
    } else {
        setNeedsFit(true);
        setFitExactly(true);
    }
}

void WorkflowStudioModel::zoom(double factor) {
    const double centreX = m_canvasSize.width * 0.5;
    const double centreY = m_canvasSize.height * 0.5;
    const double old = m_viewport.zoom;
    const double zoom = std::min(std::max(old * factor, kMinimumZoom), kMaximumZoom);
    m_viewport.offset.dx = centreX - zoom * ((centreX - m_viewport.offset.dx) / old);
    m_viewport.offset.dy = centreY - zoom * ((centreY - m_viewport.offset.dy) / old);
    m_viewport.zoom = zoom;
    Q_EMIT changed(Field::viewport);
}

void WorkflowStudioModel::resetZoom() {
    zoom(1.0 / m_viewport.zoom);
}

void WorkflowStudioModel::reveal(const std::string& nodeID) {
    const auto frame = geometry().frame(nodeID);
    if (!frame || m_canvasSize.width <= 0)
        return;
    m_viewport.reveal(*frame, m_canvasSize, kRevealMargin);
    Q_EMIT changed(Field::viewport);
}

void WorkflowStudioModel::focus(const std::string& stepID) {
    if (!geometry().frame(stepID))
        return;
    setSelection({stepID});
    reveal(stepID);
}

// ---- opening, loading and drafts ----

namespace {
struct LibraryFetch {
    std::vector<persistence::WorkflowRow> rows;
    std::vector<ToolManifest> manifests; // by identifier
    std::map<std::string, ToolManifest> byID;
    std::vector<AgentProfile> agents;
};
} // namespace

void WorkflowStudioModel::reload(const std::optional<std::string>& selected, Done done) {
    auto& services = m_services;
    const std::uint64_t number = ++m_reloadsAsked;
    if (selected)
        m_reloadChoice = ReloadChoice{number, *selected, app().selectedWorkflowID()};
    ui::runInBackground<LibraryFetch>(
        this,
        [&services] {
            LibraryFetch fetched{services.workflows.list(), services.executor.manifests(), {},
                                 services.agents.all()};
            std::ranges::stable_sort(fetched.manifests, {}, &ToolManifest::identifier);
            for (const auto& manifest : fetched.manifests)
                fetched.byID.emplace(manifest.identifier, manifest);
            return fetched;
        },
        [this, selected = selected, writes = m_libraryWrites, asked = app().selectedWorkflowID(), number,
         done = std::move(done)](auto fetched) mutable {
            // Listed before a save, create or delete of this model landed: the
            // list misses it, and would close or hide what was just stored.
            // It asks again as the newest reload, with its choice only while
            // no newer one was made: an older choice must not beat a newer.
            if (writes != m_libraryWrites) {
                const bool newestChoice = m_reloadChoice && m_reloadChoice->number == number;
                reload(newestChoice ? selected : std::nullopt, std::move(done));
                if (newestChoice)
                    m_reloadChoice->asked = asked;
                return;
            }
            // A later reload's list is shown already: this one may miss what
            // was stored since, and would close what that one opened.
            if (number < m_reloadApplied) {
                if (done)
                    done();
                return;
            }
            m_reloadApplied = number;
            // The workflow an older reload was asked to open, and that reload
            // is dropped once this one is shown: this one opens it instead.
            if (m_reloadChoice && m_reloadChoice->number <= number) {
                selected = m_reloadChoice->selected;
                asked = m_reloadChoice->asked;
                m_reloadChoice.reset();
            }
            // None of the three throws; an unreadable store gives empty lists.
            LibraryFetch lists = fetched ? std::move(*fetched) : LibraryFetch{};
            setRows(std::move(lists.rows));
            // The library is read again at every change of the application's
            // state, a few times a second while a run goes on, and the tools
            // seldom change: the copy not kept is freed off the main thread.
            if (m_manifests == lists.manifests) {
                ui::releaseInBackground(std::make_pair(std::move(lists.manifests), std::move(lists.byID)));
            } else {
                ui::releaseInBackground(std::make_pair(std::exchange(m_manifests, std::move(lists.manifests)),
                                                       std::exchange(m_manifestByID, std::move(lists.byID))));
                Q_EMIT changed(Field::manifests);
                Q_EMIT changed(Field::manifestByID);
            }
            assign(m_agents, std::move(lists.agents), Field::agents);
            assign(m_libraryLoaded, true, Field::libraryLoaded);

            const auto listed = [this](const std::optional<std::string>& id) {
                return id &&
                       std::ranges::any_of(m_rows, [&](const Row& row) { return row.id == *id; });
            };
            // Another screen chose a workflow while the list loaded: that choice
            // is newer than the one this load was asked for.
            const auto chosen = app().selectedWorkflowID();
            std::optional<std::string> target;
            if (chosen != asked && listed(chosen))
                target = chosen;
            else if (listed(selected))
                target = selected;
            else if (listed(m_workflowID))
                target = m_workflowID;
            else if (const auto shown = filteredRows(); !shown.empty())
                target = shown.front().id;

            Done finish = [this, done = std::move(done)]() mutable {
                if (m_activeRunID && !m_runHandle)
                    refreshRunFromStore(std::move(done));
                else if (done)
                    done();
            };
            if (target != m_workflowID) {
                open(target, std::move(finish));
                return;
            }
            const auto row = std::ranges::find_if(
                m_rows, [&](const Row& each) { return m_workflowID && each.id == *m_workflowID; });
            if (row != m_rows.end() && row->currentVersion != m_loadedVersion) {
                if (!isDirty()) {
                    load(*m_workflowID, std::move(finish));
                    return;
                }
                m_newerVersion = row->currentVersion;
                assign(m_newerVersionAvailable, true, Field::newerVersionAvailable);
            }
            finish();
        });
}

void WorkflowStudioModel::open(const std::optional<std::string>& workflowID, Done done) {
    openTaking(workflowID, true, std::move(done));
}

void WorkflowStudioModel::openTaking(const std::optional<std::string>& workflowID, bool takeDraft, Done done) {
    if (m_workflowID && m_document && isDirty())
        keepDraft(*m_workflowID, Draft{*m_document, m_undoStack, m_redoStack,
                                       m_savesOver.value_or(m_loadedVersion)});
    if (workflowID) {
        // A choice another screen made while this loaded is newer than the open.
        loadStored(*workflowID, takeDraft, [this, id = *workflowID, asked = app().selectedWorkflowID(), done = std::move(done)] {
            if (app().selectedWorkflowID() == asked && asked != id)
                app().setSelectedWorkflowID(id);
            if (done)
                done();
        });
        return;
    }
    assign(m_workflowID, std::optional<std::string>(), Field::workflowID);
    assign(m_document, std::optional<Document>(), Field::document);
    assign(m_savedDocument, std::optional<Document>(), Field::savedDocument);
    assign(m_diagnostics, {}, Field::diagnostics);
    setSelection({});
    assignAlways(m_undoStack, {}, Field::undoStack);
    assignAlways(m_redoStack, {}, Field::redoStack);
    detachRun();
    if (done)
        done();
}

void WorkflowStudioModel::load(const std::string& workflowID, Done done) {
    loadStored(workflowID, true, std::move(done));
}

void WorkflowStudioModel::loadStored(const std::string& workflowID, bool takeDraft, Done done) {
    detachRun();
    assign(m_workflowID, std::optional<std::string>(workflowID), Field::workflowID);
    assign(m_newerVersionAvailable, false, Field::newerVersionAvailable);
    m_savesOver.reset();
    assign(m_loadError, std::optional<std::string>(), Field::loadError);
    setEditMessage(std::nullopt);
    setSelection({});
    assignAlways(m_undoStack, {}, Field::undoStack);
    assignAlways(m_redoStack, {}, Field::redoStack);
    setBreakpoints({});

    auto& service = m_services.workflows;
    ++m_loadsInFlight;
    ui::runInBackground<std::vector<VersionRow>>(
        this, [&service, workflowID] { return service.versions(workflowID); },
        [this, workflowID, takeDraft, done = std::move(done)](auto fetched) mutable {
            --m_loadsInFlight;
            const std::vector<VersionRow> versions =
                fetched ? std::move(*fetched) : std::vector<VersionRow>{};
            if (versions.empty()) {
                failLoad(services::RunError::notFound("Workflow " + workflowID).what());
                if (done)
                    done();
                return;
            }
            const VersionRow* newest = &versions.front();
            for (const auto& version : versions)
                if (version.version > newest->version)
                    newest = &version;
            assign(m_storedSource, newest->source, Field::storedSource);
            assign(m_storedFormat, formatOf(newest->format), Field::storedFormat);
            assign(m_loadedVersion, newest->version, Field::loadedVersion);
            ui::sharedWorkflowEditsFor(app()).forgetImported(workflowID);
            // The newest is what is loaded now: a reload that listed the
            // versions while this load ran (the edits still on the canvas)
            // has nothing newer to tell.
            assign(m_newerVersionAvailable, false, Field::newerVersionAvailable);
            assign(m_lossNotes, WorkflowCodec::roundTripLoss(m_storedSource, m_storedFormat),
                   Field::lossNotes);
            Document parsed;
            try {
                parsed = WorkflowCodec::parse(m_storedSource, m_storedFormat);
            } catch (const std::exception& error) {
                failLoad(error.what());
                if (done)
                    done();
                return;
            }
            assign(m_savedDocument, std::optional<Document>(parsed), Field::savedDocument);
            std::optional<Draft> draft;
            if (const auto found = m_drafts.find(workflowID); takeDraft && found != m_drafts.end()) {
                draft = std::move(found->second);
                m_drafts.erase(found);
                offerNextDraft(workflowID);
                Q_EMIT changed(Field::drafts);
            }
            if (draft) {
                assignAlways(m_undoStack, std::move(draft->undo), Field::undoStack);
                assignAlways(m_redoStack, std::move(draft->redo), Field::redoStack);
                setDocument(draft->document);
                // Edits made on an older version than the one stored since.
                if (draft->version > 0 && draft->version != m_loadedVersion && isDirty()) {
                    m_newerVersion = m_loadedVersion;
                    assign(m_newerVersionAvailable, true, Field::newerVersionAvailable);
                }
            } else {
                setDocument(parsed);
            }
            setNeedsFit(true);
            refreshDiagnostics(
                [this, done = std::move(done)]() mutable { adoptLatestRun(std::move(done)); });
        });
}

void WorkflowStudioModel::failLoad(const std::string& text) {
    assign(m_document, std::optional<Document>(), Field::document);
    assign(m_savedDocument, std::optional<Document>(), Field::savedDocument);
    assign(m_diagnostics, {}, Field::diagnostics);
    Graph placeholder(placeholderDocument());
    if (placeholder == m_scene->graph)
        setGraph(std::nullopt, CanvasGeometry());
    else
        setGraph(std::move(placeholder), CanvasGeometry());
    assign(m_loadError, std::optional<std::string>(text), Field::loadError);
}

void WorkflowStudioModel::eraseDraft(const std::string& id) {
    std::erase_if(m_waitingDrafts, [&id](const auto& waiting) { return waiting.first == id; });
    if (m_drafts.erase(id) > 0)
        Q_EMIT changed(Field::drafts);
}

void WorkflowStudioModel::keepDraft(const std::string& id, Draft draft) {
    if (const auto found = m_drafts.find(id); found != m_drafts.end()) {
        m_waitingDrafts.emplace(m_waitingDrafts.begin(), id, std::move(found->second));
        found->second = std::move(draft);
    } else {
        m_drafts.emplace(id, std::move(draft));
    }
    Q_EMIT changed(Field::drafts);
}

void WorkflowStudioModel::offerNextDraft(const std::string& id) {
    const auto waiting = std::ranges::find(m_waitingDrafts, id, &std::pair<std::string, Draft>::first);
    if (waiting == m_waitingDrafts.end() || m_drafts.contains(id))
        return;
    m_drafts.emplace(id, std::move(waiting->second));
    m_waitingDrafts.erase(waiting);
}

std::vector<std::string> WorkflowStudioModel::unsavedWorkflowIDs() const {
    std::vector<std::string> ids;
    if (m_workflowID && isDirty())
        ids.push_back(*m_workflowID);
    for (const auto& [id, draft] : m_drafts)
        if (std::ranges::find(ids, id) == ids.end())
            ids.push_back(id);
    return ids;
}

void WorkflowStudioModel::saveUnsaved(DoneWith done) {
    saveUnsavedExcept({}, std::move(done));
}

// One edit per workflow: a further draft of a workflow saved in this pass
// stays a draft, never stored over the edit saved before it.
void WorkflowStudioModel::saveUnsavedExcept(std::set<std::string> saved, DoneWith done) {
    const auto stop = [this, done] {
        // The studio shows the workflow that stopped it, with its problems.
        app().setSection(ui::AppSection::workflows);
        if (done)
            done(false);
    };
    if (m_workflowID && isDirty() && !saved.contains(*m_workflowID)) {
        save(false, [this, id = *m_workflowID, saved, done, stop](bool stored) mutable {
            if (!stored)
                return stop();
            saved.insert(id);
            saveUnsavedExcept(std::move(saved), done);
        });
        return;
    }
    const auto next = std::ranges::find_if(m_drafts, [&saved](const auto& draft) { return !saved.contains(draft.first); });
    if (next == m_drafts.end()) {
        if (done)
            done(true);
        return;
    }
    // Opening a draft's workflow puts the draft on the canvas, dirty.
    const std::string id = next->first;
    open(id, [this, id, saved = std::move(saved), done, stop]() mutable {
        if (m_workflowID != id || !m_document)
            return stop();
        if (!isDirty())
            saved.insert(id);
        saveUnsavedExcept(std::move(saved), done);
    });
}

void WorkflowStudioModel::discardUnsaved() {
    syncUntaken([](const UntakenText&) { return true; });
    m_waitingDrafts.clear();
    if (!m_drafts.empty()) {
        m_drafts.clear();
        Q_EMIT changed(Field::drafts);
    }
    if (m_savedDocument && isDirty()) {
        assignAlways(m_undoStack, {}, Field::undoStack);
        assignAlways(m_redoStack, {}, Field::redoStack);
        setDocument(*m_savedDocument);
    }
}

bool WorkflowStudioModel::hasKeptDraft() const {
    return m_workflowID && m_document && m_drafts.contains(*m_workflowID);
}

void WorkflowStudioModel::showKeptDraft() {
    if (!hasKeptDraft())
        return;
    const auto found = m_drafts.find(*m_workflowID);
    Document kept = std::move(found->second.document);
    m_drafts.erase(found);
    offerNextDraft(*m_workflowID);
    Q_EMIT changed(Field::drafts);
    apply(kept);
}

namespace {

struct StoredDraft {
    std::string workflowID;
    std::string source; // canonical YAML
    // The version the edits were made on; absent in drafts of older starts.
    std::optional<std::int64_t> version;
};
TARQ_CODABLE(StoredDraft, workflowID, source, version);
// Text typed into a field that the document does not hold.
struct StoredUntaken {
    std::string workflowID;
    std::string stepID;
    std::string field;
    std::string label;
    std::string text;
    std::optional<std::string> refusal;
};
TARQ_CODABLE(StoredUntaken, workflowID, stepID, field, label, text, refusal);
struct StoredDrafts {
    std::vector<StoredDraft> drafts;
    // Absent in the drafts of older starts.
    std::optional<std::vector<StoredUntaken>> untaken;
};
TARQ_CODABLE(StoredDrafts, drafts, untaken);

} // namespace

std::vector<WorkflowStudioModel::DraftText> WorkflowStudioModel::unsavedDrafts() const {
    std::vector<DraftText> drafts;
    const auto add = [&drafts](const std::string& id, const Document& document,
                               std::int64_t version) {
        drafts.push_back({id, WorkflowCodec::emit(document, WorkflowFormat::yaml), version});
    };
    for (const auto& id : unsavedWorkflowIDs()) {
        if (m_workflowID == id && isDirty())
            add(id, *m_document, m_savesOver.value_or(m_loadedVersion));
        if (const auto found = m_drafts.find(id); found != m_drafts.end())
            add(id, found->second.document, found->second.version);
        for (const auto& [waitingID, draft] : m_waitingDrafts)
            if (waitingID == id)
                add(id, draft.document, draft.version);
    }
    return drafts;
}

std::vector<std::pair<std::string, std::string>> WorkflowStudioModel::unsavedDraftTexts() const {
    std::vector<std::pair<std::string, std::string>> texts;
    for (auto& draft : unsavedDrafts())
        texts.emplace_back(std::move(draft.workflowID), std::move(draft.source));
    return texts;
}

std::vector<std::string> WorkflowStudioModel::unreadableDraftIDs() const {
    std::vector<std::string> ids;
    for (const auto& draft : m_unreadableDrafts)
        ids.push_back(draft.workflowID);
    return ids;
}

std::optional<JSONValue> WorkflowStudioModel::storedDraftsDocument(std::vector<DraftText> drafts,
                                                                   const std::vector<UntakenText>& untaken) {
    StoredDrafts stored;
    for (auto& draft : drafts)
        stored.drafts.push_back({std::move(draft.workflowID), std::move(draft.source),
                                 draft.version > 0 ? std::optional(draft.version) : std::nullopt});
    if (!untaken.empty()) {
        stored.untaken.emplace();
        for (const auto& text : untaken)
            stored.untaken->push_back({text.workflowID, text.stepID, text.field, text.label,
                                       text.text, text.refusal});
    }
    if (stored.drafts.empty() && !stored.untaken)
        return std::nullopt;
    return tarq::encode(stored);
}

void WorkflowStudioModel::writeStoredDrafts(std::vector<DraftText> drafts, DraftsWritten done,
                                            const std::vector<UntakenText>& untaken) {
    auto& store = m_services.store;
    const std::uint64_t ticket = m_draftWrites.next();
    ui::runInBackground<bool>(
        this,
        [&store, writes = m_draftWrites, ticket, document = storedDraftsDocument(std::move(drafts), untaken)] {
            return writes.run(ticket, [&] {
                store.writeDocuments({{kStoredDraftsCollection, kStoredDraftsID, document}});
            });
        },
        // A write left out for a later one is not a failure: that one holds the drafts.
        [done = std::move(done)](std::expected<bool, std::string> written) {
            if (done)
                done(written ? std::nullopt : std::optional(written.error()));
        });
}

void WorkflowStudioModel::storeUnsavedDrafts(DraftsWritten done) {
    auto drafts = unsavedDrafts();
    drafts.insert(drafts.end(), m_unreadableDrafts.begin(), m_unreadableDrafts.end());
    writeStoredDrafts(std::move(drafts), std::move(done), m_untaken);
}

WorkflowStudioModel::UnsavedDraftsRecord WorkflowStudioModel::unsavedDraftsRecord() {
    auto drafts = unsavedDrafts();
    drafts.insert(drafts.end(), m_unreadableDrafts.begin(), m_unreadableDrafts.end());
    return {storedDraftsDocument(std::move(drafts), m_untaken),
            [writes = m_draftWrites, ticket = m_draftWrites.next()](const std::function<void()>& write) {
                return writes.run(ticket, write);
            }};
}

void WorkflowStudioModel::adoptStoredDrafts(Done done) {
    auto& store = m_services.store;
    ui::runInBackground<std::optional<StoredDrafts>>(
        this, [&store] { return store.get<StoredDrafts>(kStoredDraftsCollection, kStoredDraftsID); },
        [this, done = std::move(done)](auto stored) mutable {
            if (!stored || !*stored) {
                if (done)
                    done();
                return;
            }
            bool adopted = false;
            QStringList unreadable;
            for (auto& draft : (*stored)->drafts) {
                const std::string& id = draft.workflowID;
                Document document;
                try {
                    document = WorkflowCodec::parse(draft.source, WorkflowFormat::yaml);
                } catch (const std::exception& error) {
                    unreadable << QStringLiteral("“%1” (%2)")
                                      .arg(QString::fromStdString(id),
                                           QString::fromStdString(error.what()));
                    m_unreadableDrafts.push_back(
                        {id, std::move(draft.source), draft.version.value_or(0)});
                    continue;
                }
                adopted = true;
                // While a load is on its way, a draft put on the canvas would be
                // replaced by it unkept: the load takes the draft instead.
                const bool openUnedited = m_workflowID == id && m_loadsInFlight == 0 &&
                                          m_savedDocument && m_savedDocument->metadata.id == id &&
                                          !isDirty() && !m_drafts.contains(id);
                const std::int64_t version = draft.version.value_or(0);
                if (openUnedited) {
                    // Back on the canvas as it was left: unsaved, one undo from the stored version.
                    apply(document);
                    // Edits made on a version older than the one stored since.
                    if (version > 0 && version != m_loadedVersion && isDirty()) {
                        m_newerVersion = m_loadedVersion;
                        assign(m_newerVersionAvailable, true, Field::newerVersionAvailable);
                    }
                } else if (!m_drafts.contains(id)) {
                    m_drafts.emplace(id, Draft{std::move(document), {}, {}, version});
                } else {
                    m_waitingDrafts.emplace_back(id, Draft{std::move(document), {}, {}, version});
                }
            }
            if (adopted)
                Q_EMIT changed(Field::drafts);
            for (auto& text : (*stored)->untaken.value_or(std::vector<StoredUntaken>{})) {
                UntakenText untaken{std::move(text.workflowID), std::move(text.stepID), std::move(text.field),
                                    std::move(text.label), std::move(text.text), std::move(text.refusal)};
                if (std::ranges::none_of(m_untaken, [&](const UntakenText& held) {
                        return held.workflowID == untaken.workflowID && held.stepID == untaken.stepID &&
                               held.field == untaken.field;
                    }))
                    m_untaken.push_back(std::move(untaken));
            }
            pruneUntaken();
            syncUntaken();
            if (!unreadable.empty())
                app().notice(tr("Unsaved changes kept when the last session ended could not be read back: %1. "
                                "They stay stored in the data folder.")
                                 .arg(unreadable.join(QStringLiteral(", "))),
                             ui::BannerKind::warning);
            // Every draft read back is here now; only the others stay stored.
            writeStoredDrafts(m_unreadableDrafts, [done = std::move(done)](auto) {
                if (done)
                    done();
            });
        });
}

bool WorkflowStudioModel::newerFromImport() const {
    return m_newerVersionAvailable && m_workflowID && ui::sharedWorkflowEditsFor(app()).importChanged(*m_workflowID);
}

bool WorkflowStudioModel::codeStudioUnsaved() const {
    const auto& code = ui::sharedWorkflowEditsFor(app()).codeUnsaved();
    return code && m_workflowID == code;
}

void WorkflowStudioModel::noteSavedElsewhere(const std::string& workflowID, std::int64_t version) {
    if (m_workflowID != workflowID || !m_document || version <= m_loadedVersion)
        return;
    if (!isDirty())
        return load(workflowID);
    m_newerVersion = m_newerVersionAvailable ? std::max(m_newerVersion, version) : version;
    assign(m_newerVersionAvailable, true, Field::newerVersionAvailable);
}

void WorkflowStudioModel::answerNewerQuestion(NewerAnswer answer, Done done) {
    const std::optional<VersionRow> restoring = m_pendingRestore;
    setShowNewerQuestion(false);
    switch (answer) {
    case NewerAnswer::loadSaved:
        return revert(std::move(done));
    case NewerAnswer::saveMine: {
        // Seen and chosen: the edits, or the restored version, go on top of
        // the version stored meanwhile.
        m_savesOver = m_newerVersion;
        assign(m_newerVersionAvailable, false, Field::newerVersionAvailable);
        DoneWith finish = [done = std::move(done)](bool) {
            if (done)
                done();
        };
        if (restoring)
            return restore(*restoring, std::move(finish));
        return save(false, std::move(finish));
    }
    case NewerAnswer::keepEditing:
        if (done)
            done();
        return;
    }
    std::unreachable();
}

void WorkflowStudioModel::revert(Done done) {
    if (!m_workflowID) {
        if (done)
            done();
        return;
    }
    eraseDraft(*m_workflowID);
    syncUntaken([id = *m_workflowID](const UntakenText& untaken) { return untaken.workflowID == id; });
    load(*m_workflowID, std::move(done));
}

// ---- saving and versions ----

namespace {
struct SaveResult {
    services::SavedWorkflow saved;
    std::vector<persistence::WorkflowRow> rows;
    std::optional<std::int64_t> unseen; // stored over the seen version: nothing was written
};

// Runs `store`, a save over the version seen: one stored meanwhile comes
// back as `unseen`, with nothing written.
SaveResult savedOverSeen(services::WorkflowService& service,
                         const std::function<services::SavedWorkflow()>& store) {
    SaveResult result;
    try {
        result.saved = ui::attempting(persistence::WriteAttempt::save, store);
    } catch (const services::RunError& error) {
        if (error.errorCase() != services::RunError::Case::newerVersion)
            throw;
        result.unseen = error.storedVersion();
        return result;
    }
    result.rows = service.list();
    return result;
}
} // namespace

void WorkflowStudioModel::save(bool confirmedLoss, DoneWith done) {
    const auto finish = [done](bool result) {
        if (done)
            done(result);
    };
    m_pendingRestore.reset();
    if (!m_document || !isDirty()) {
        finish(true);
        return;
    }
    // Never on top of a version stored meanwhile without a word.
    if (m_newerVersionAvailable) {
        setShowNewerQuestion(true);
        finish(false);
        return;
    }
    // The copy is what gets stored, whatever is edited while the save waits.
    auto copy = std::make_shared<Document>(*m_document);
    refreshDiagnostics([this, copy, confirmedLoss, finish] {
        if (!errors().empty()) {
            setEditMessage("Fix the errors before saving.");
            finish(false);
            return;
        }
        if (!m_lossNotes.empty() && !confirmedLoss) {
            setShowLossConfirmation(true);
            finish(false);
            return;
        }
        assign(m_isSaving, true, Field::isSaving);
        std::string text = WorkflowCodec::emit(*copy, WorkflowFormat::yaml);
        const std::string note = m_lossNotes.empty()
                                     ? "Edited in Workflow Studio"
                                     : "Edited in Workflow Studio (rewritten in canonical form)";
        auto& service = m_services.workflows;
        const std::int64_t seen = m_savesOver.value_or(m_loadedVersion);
        ui::runInBackground<SaveResult>(
            this,
            [&service, text, note, seen] {
                return savedOverSeen(
                    service, [&] { return service.save(text, WorkflowFormat::yaml, note, seen); });
            },
            [this, copy, text, finish](auto result) {
                if (!result) {
                    app().report(result.error());
                    assign(m_isSaving, false, Field::isSaving);
                    finish(false);
                    return;
                }
                m_savesOver.reset();
                if (result->unseen) {
                    // Asked as for a version heard of before the save.
                    m_newerVersion = *result->unseen;
                    assign(m_newerVersionAvailable, true, Field::newerVersionAvailable);
                    assign(m_isSaving, false, Field::isSaving);
                    setShowNewerQuestion(true);
                    finish(false);
                    return;
                }
                assign(m_storedSource, text, Field::storedSource);
                assign(m_storedFormat, WorkflowFormat::yaml, Field::storedFormat);
                assign(m_loadedVersion, result->saved.version, Field::loadedVersion);
                assign(m_savedDocument, std::optional<Document>(*copy), Field::savedDocument);
                assign(m_lossNotes, {}, Field::lossNotes);
                assign(m_newerVersionAvailable, false, Field::newerVersionAvailable);
                setShowNewerQuestion(false);
                assign(m_diagnostics, std::move(result->saved.diagnostics), Field::diagnostics);
                if (result->saved.permissionsReset)
                    app().notice(QStringLiteral("The declared permissions changed, so the earlier "
                                                "acceptance was withdrawn. You will be asked again "
                                                "before the next run."),
                                 ui::BannerKind::warning);
                setWrittenRows(std::move(result->rows));
                assign(m_isSaving, false, Field::isSaving);
                ui::sharedWorkflowEditsFor(app()).forgetImported(result->saved.id);
                ui::sharedWorkflowEditsFor(app()).announceSaved(
                    ui::SharedWorkflowEdits::Studio::workflow, result->saved.id,
                    result->saved.version);
                finish(true);
            });
    });
}

void WorkflowStudioModel::saveNew(const std::string& source, const std::string& note,
                                  DoneWith done) {
    saveNewAvoiding(source, note, renumbered, std::move(done));
}

namespace {

// How many ids a create-only save tries before it gives up: each refusal
// means another connection took the id chosen from a fresh list.
constexpr int kCreateAttempts = 8;

std::set<std::string> storedIDs(services::WorkflowService& service) {
    std::set<std::string> ids;
    for (const auto& row : service.list())
        ids.insert(row.id);
    return ids;
}

} // namespace

void WorkflowStudioModel::renumbered(Document& document, const std::set<std::string>& taken) {
    const std::string id = document.metadata.id;
    for (int n = 2; taken.contains(document.metadata.id); ++n)
        document.metadata.id = id + "-" + std::to_string(n);
}

void WorkflowStudioModel::saveNewAvoiding(const std::string& source, const std::string& note,
                                          Rename rename, DoneWith done) {
    const WorkflowFormat format = WorkflowCodec::detectFormat(source);
    storeAndOpen(
        [source, format, note, rename = std::move(rename)](services::WorkflowService& service) {
            // Never over a workflow another window or process made meanwhile:
            // a refused id moves the text to one free in a fresh list.
            std::string text = source;
            for (int attempt = 1;; ++attempt) {
                try {
                    return service.saveNew(text, format, note);
                } catch (const services::RunError& error) {
                    if (error.errorCase() != services::RunError::Case::alreadyExists ||
                        attempt == kCreateAttempts)
                        throw;
                }
                Document document = WorkflowCodec::parse(text, format);
                rename(document, storedIDs(service));
                text = WorkflowCodec::emit(document, format);
            }
        },
        false, std::move(done));
}

void WorkflowStudioModel::storeAndOpen(
    std::function<services::SavedWorkflow(services::WorkflowService&)> store, bool keepEdits,
    DoneWith done) {
    assign(m_isBusy, true, Field::isBusy);
    auto& service = m_services.workflows;
    ui::runInBackground<SaveResult>(
        this,
        [&service, store = std::move(store)] {
            auto saved = ui::attempting(persistence::WriteAttempt::save, [&] { return store(service); });
            return SaveResult{std::move(saved), service.list()};
        },
        [this, keepEdits, done = std::move(done)](auto result) mutable {
            if (!result) {
                app().report(result.error());
                assign(m_isBusy, false, Field::isBusy);
                if (done)
                    done(false);
                return;
            }
            setWrittenRows(std::move(result->rows));
            const std::string id = result->saved.id;
            if (!keepEdits) {
                eraseDraft(id);
            } else if (m_workflowID == id && m_document && isDirty()) {
                // The edits stay aside as a draft while the canvas shows what
                // was stored; the studio offers them back.
                keepDraft(id, Draft{*m_document, m_undoStack, m_redoStack});
            }
            Done finish = [this, done = std::move(done)] {
                assign(m_isBusy, false, Field::isBusy);
                if (done)
                    done(true);
            };
            if (m_workflowID == id)
                loadStored(id, !keepEdits, std::move(finish));
            else
                openTaking(id, !keepEdits, std::move(finish));
        });
}

void WorkflowStudioModel::versions(std::function<void(std::vector<VersionRow>)> done) {
    if (!m_workflowID) {
        done({});
        return;
    }
    auto& service = m_services.workflows;
    ui::runInBackground<std::vector<VersionRow>>(
        this, [&service, id = *m_workflowID] { return service.versions(id); },
        [done = std::move(done)](auto result) {
            std::vector<VersionRow> rows = result ? std::move(*result) : std::vector<VersionRow>{};
            std::ranges::stable_sort(rows, std::ranges::greater{}, &VersionRow::version);
            done(std::move(rows));
        });
}

std::expected<std::vector<tarq::workflow::WorkflowChange>, FormError>
WorkflowStudioModel::changes(const VersionRow& since) const {
    return changes(since, m_document);
}

std::expected<std::vector<tarq::workflow::WorkflowChange>, FormError>
WorkflowStudioModel::changes(const VersionRow& since, const std::optional<Document>& now) {
    if (!now)
        return std::vector<tarq::workflow::WorkflowChange>{};
    try {
        const Document older = WorkflowCodec::parse(since.source, formatOf(since.format));
        return tarq::workflow::WorkflowDiff::diff(older, *now);
    } catch (const std::exception& error) {
        return std::unexpected(FormError{error.what()});
    }
}

void WorkflowStudioModel::askBeforeRestoring(const VersionRow& version) {
    setShowHistory(false);
    // Set before the question shows: its words tell of the restore.
    m_pendingRestore = version;
    setShowNewerQuestion(true);
}

void WorkflowStudioModel::restore(const VersionRow& version, DoneWith done) {
    if (!m_workflowID) {
        if (done)
            done(false);
        return;
    }
    // Never on top of a version stored meanwhile without a word, as a save.
    if (m_newerVersionAvailable) {
        askBeforeRestoring(version);
        if (done)
            done(false);
        return;
    }
    assign(m_isBusy, true, Field::isBusy);
    const std::string note = "Restored from version " + std::to_string(version.version);
    const std::int64_t seen = m_savesOver.value_or(m_loadedVersion);
    auto& service = m_services.workflows;
    ui::runInBackground<SaveResult>(
        this,
        [&service, source = version.source, format = formatOf(version.format), note, seen] {
            // The version's own text, not a rewrite of it.
            return savedOverSeen(service, [&] { return service.save(source, format, note, seen); });
        },
        [this, id = *m_workflowID, version, done = std::move(done)](auto result) mutable {
            if (!result) {
                app().report(result.error());
                assign(m_isBusy, false, Field::isBusy);
                if (done)
                    done(false);
                return;
            }
            if (result->unseen) {
                // Asked as for a version heard of before the restore.
                assign(m_isBusy, false, Field::isBusy);
                if (m_workflowID == id) {
                    m_newerVersion = *result->unseen;
                    assign(m_newerVersionAvailable, true, Field::newerVersionAvailable);
                    askBeforeRestoring(version);
                }
                if (done)
                    done(false);
                return;
            }
            eraseDraft(id);
            setWrittenRows(std::move(result->rows));
            load(id, [this, done = std::move(done)] {
                assign(m_isBusy, false, Field::isBusy);
                if (done)
                    done(true);
            });
        });
}

// ---- library commands ----

void WorkflowStudioModel::deleteWorkflow(const Row& row, Done done) {
    auto& service = m_services.workflows;
    ui::runInBackground<std::vector<Row>>(
        this,
        [&service, id = row.id] {
            service.deleteWorkflow(id);
            return service.list();
        },
        [this, id = row.id, done = std::move(done)](auto result) mutable {
            if (!result) {
                app().report(result.error());
                if (done)
                    done();
                return;
            }
            eraseDraft(id);
            syncUntaken([&id](const UntakenText& untaken) { return untaken.workflowID == id; });
            setWrittenRows(std::move(*result));
            if (m_workflowID != id) {
                if (done)
                    done();
                return;
            }
            // Cleared first, so that opening the next one keeps no draft of
            // the deleted workflow.
            assign(m_workflowID, std::optional<std::string>(), Field::workflowID);
            assign(m_document, std::optional<Document>(), Field::document);
            assign(m_savedDocument, std::optional<Document>(), Field::savedDocument);
            std::optional<std::string> next;
            if (const auto shown = filteredRows(); !shown.empty())
                next = shown.front().id;
            app().setSelectedWorkflowID(next);
            open(next, std::move(done));
        });
}

void WorkflowStudioModel::duplicate(const Row& row, Done done) {
    auto& service = m_services.workflows;
    ui::runInBackground<Document>(
        this, [&service, id = row.id] { return service.document(id); },
        [this, id = row.id, done = std::move(done)](auto result) mutable {
            if (!result) {
                app().report(result.error());
                if (done)
                    done();
                return;
            }
            std::set<std::string> listed;
            for (const auto& each : m_rows)
                listed.insert(each.id);
            const auto copyID = [id](Document& document, const std::set<std::string>& taken) {
                document.metadata.id = id + "-copy";
                for (int n = 2; taken.contains(document.metadata.id); ++n)
                    document.metadata.id = id + "-copy" + std::to_string(n);
            };
            Document copy = std::move(*result);
            copyID(copy, listed);
            copy.metadata.name += " copy";
            saveNewAvoiding(WorkflowCodec::emit(copy, WorkflowFormat::yaml),
                            "Duplicated from " + id, copyID, [done = std::move(done)](bool) {
                                if (done)
                                    done();
                            });
        });
}

void WorkflowStudioModel::installTemplate(const tarq::workflow::BuiltInWorkflow& builtIn,
                                          DoneWith done) {
    // Unsaved edits of that workflow stay, as a draft over the installed version.
    storeAndOpen([slug = builtIn.slug](
                     services::WorkflowService& service) { return service.installBuiltIn(slug); },
                 true, std::move(done));
}

void WorkflowStudioModel::createBlank(Done done) {
    std::set<std::string> ids;
    for (const auto& row : m_rows)
        ids.insert(row.id);
    const Document document = Palette::blankDocument(ids);
    saveNewAvoiding(
        WorkflowCodec::emit(document, WorkflowFormat::yaml), "Created in Workflow Studio",
        [](Document& blank, const std::set<std::string>& taken) {
            blank = Palette::blankDocument(taken);
        },
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

} // namespace tarq::features::workflow
