#include "features/code/source/WorkflowCodeModel.h"

#include "ui/Counted.h"

#include "features/code/engine/CompletionAnalyzer.h"
#include "features/code/engine/CompletionEngine.h"
#include "features/code/engine/ToolDocs.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "persistence/TARQStore.h"

#include "workflow/document/WorkflowParseError.h"
#include "workflow/graph/WorkflowDiff.h"

#include "core/Coding.h"
#include "core/Redactor.h"

#include <QCollator>
#include <QRegularExpression>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tarq::features::code {

namespace {

using workflow::WorkflowCodec;
using workflow::WorkflowDiagnostic;
using workflow::WorkflowFormat;

std::string utf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

EditorDiagnostic::Severity severityOf(WorkflowDiagnostic::Severity severity) {
    switch (severity) {
    case WorkflowDiagnostic::Severity::error:
        return EditorDiagnostic::Severity::error;
    case WorkflowDiagnostic::Severity::warning:
        return EditorDiagnostic::Severity::warning;
    case WorkflowDiagnostic::Severity::info:
        return EditorDiagnostic::Severity::info;
    }
    std::unreachable();
}

// Severity, then line, then column; equal ones keep the service's order.
std::vector<EditorDiagnostic> editorDiagnostics(const std::vector<WorkflowDiagnostic>& found) {
    std::vector<EditorDiagnostic> result;
    result.reserve(found.size());
    for (const auto& diagnostic : found)
        result.push_back({severityOf(diagnostic.severity), diagnostic.code, diagnostic.message,
                          diagnostic.line, diagnostic.column});
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return std::tie(a.severity, a.line, a.column) < std::tie(b.severity, b.line, b.column);
    });
    return result;
}

std::u16string_view utf16(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

std::vector<EditorHover> hoversOf(const QString& text, const std::vector<ToolManifest>& tools) {
    // Each tool's text is written once, however often the workflow names it.
    struct Entry {
        const ToolManifest* tool;
        std::optional<std::string> text;
    };
    std::map<std::string, Entry, std::less<>> lookup;
    for (const auto& tool : tools)
        lookup.emplace(tool.identifier, Entry{&tool, std::nullopt}); // the first of a shared identifier wins
    std::vector<EditorHover> hovers;
    for (const auto& occurrence : ToolDocs::ranges(utf16(text))) {
        const auto found = lookup.find(occurrence.id);
        if (found == lookup.end())
            continue;
        Entry& entry = found->second;
        if (!entry.text)
            entry.text = ToolDocs::text(*entry.tool);
        hovers.push_back({occurrence.range, *entry.text});
    }
    return hovers;
}

bool isSameVersionList(const std::vector<persistence::WorkflowVersionRow>& rows,
                       const std::vector<persistence::WorkflowVersionRow>& other) {
    return rows == other;
}

const persistence::WorkflowVersionRow* latestOf(const std::vector<persistence::WorkflowVersionRow>& rows) {
    const persistence::WorkflowVersionRow* latest = nullptr;
    for (const auto& row : rows)
        if (!latest || row.version > latest->version)
            latest = &row;
    return latest;
}

} // namespace

WorkflowCodeModel::WorkflowCodeModel(QObject* parent) : QObject(parent), m_editor(this) {
    // Typing, undo and edits made while no view is attached all land here.
    connect(&m_editor, &CodeEditorController::textEdited, this, &WorkflowCodeModel::setText);
    m_editor.completionProvider = [this](const QString& text, Offset cursor, bool isExplicit) {
        return completions(text, cursor, isExplicit);
    };
    m_debounce.setSingleShot(true);
    connect(&m_debounce, &QTimer::timeout, this, [this] { validateNow(); });
}

// ---- values

void WorkflowCodeModel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_catalogCache.reset();
    if (m_notice && m_notice->holds == Notice::Holds::whileSaved && isDirty())
        m_notice.reset();
    textDidChange();
    Q_EMIT textChanged();
    Q_EMIT changed();
}

void WorkflowCodeModel::setFormat(WorkflowFormat format) {
    if (format == m_format)
        return;
    m_format = format;
    Q_EMIT changed();
}

void WorkflowCodeModel::setNotice(std::optional<Notice> notice) {
    m_notice = std::move(notice);
    Q_EMIT changed();
}

void WorkflowCodeModel::setStaleNotice(std::optional<std::int64_t> version) {
    if (version == m_staleNotice)
        return;
    m_staleNotice = version;
    Q_EMIT changed();
}

void WorkflowCodeModel::setSaveQuestion(std::optional<std::int64_t> version) {
    if (version == m_saveQuestion)
        return;
    m_saveQuestion = version;
    Q_EMIT changed();
}

void WorkflowCodeModel::setDiagnostics(std::vector<EditorDiagnostic> diagnostics) {
    if (diagnostics == m_diagnostics)
        return;
    m_diagnostics = std::move(diagnostics);
    if (m_notice && m_notice->holds == Notice::Holds::whileErrors) {
        if (const int errors = errorCount(); errors > 0)
            m_notice = refusedForErrors(errors);
        else
            m_notice.reset();
    }
    Q_EMIT changed();
}

void WorkflowCodeModel::setHovers(std::vector<EditorHover> hovers) {
    if (hovers == m_hovers)
        return;
    m_hovers = std::move(hovers);
    Q_EMIT changed();
}

void WorkflowCodeModel::setVersions(std::vector<persistence::WorkflowVersionRow> versions) {
    if (isSameVersionList(versions, m_versions))
        return;
    m_versions = std::move(versions);
    Q_EMIT changed();
}

void WorkflowCodeModel::setWorkflows(std::vector<persistence::WorkflowRow> rows) {
    sortRows(rows);
    if (rows == m_workflows)
        return;
    m_workflows = std::move(rows);
    Q_EMIT changed();
}

void WorkflowCodeModel::setOpenID(std::optional<std::string> id) {
    if (id == m_openID)
        return;
    m_openID = std::move(id);
    // A text that belongs to a workflow leaves its untitled name behind.
    if (m_openID)
        m_untitledTitle.clear();
    Q_EMIT changed();
}

void WorkflowCodeModel::setHasOpenText(bool open) {
    if (open == m_hasOpenText)
        return;
    m_hasOpenText = open;
    Q_EMIT changed();
}

void WorkflowCodeModel::setStored(const QString& source, std::int64_t version) {
    if (source == m_storedSource && version == m_storedVersion)
        return;
    m_storedSource = source;
    m_storedVersion = version;
    m_savesOver.reset();
    Q_EMIT changed();
}

WorkflowCodeModel::Notice WorkflowCodeModel::refusedForErrors(int errors) {
    return Notice{ui::BannerKind::error,
                  tr("Not saved: fix the %1 listed under Problems first.").arg(ui::counted(errors, "error", "errors")),
                  Notice::Holds::whileErrors};
}

int WorkflowCodeModel::errorCount() const {
    return static_cast<int>(std::ranges::count(m_diagnostics, EditorDiagnostic::Severity::error,
                                               &EditorDiagnostic::severity));
}

int WorkflowCodeModel::warningCount() const {
    return static_cast<int>(std::ranges::count(m_diagnostics, EditorDiagnostic::Severity::warning,
                                               &EditorDiagnostic::severity));
}

QString WorkflowCodeModel::title() const {
    if (!m_openID)
        return m_untitledTitle.isEmpty() ? tr("Untitled workflow") : m_untitledTitle;
    for (const auto& row : m_workflows)
        if (row.id == *m_openID)
            return fromUtf8(row.name);
    return fromUtf8(*m_openID);
}

void WorkflowCodeModel::sortRows(std::vector<persistence::WorkflowRow>& rows) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return collator.compare(fromUtf8(a.name), fromUtf8(b.name)) < 0;
    });
}

// ---- loading

void WorkflowCodeModel::reload(services::TARQServices& services, std::function<void()> done) {
    m_services = &services;
    struct Loaded {
        std::vector<persistence::WorkflowRow> rows;
        std::vector<ToolManifest> tools;
        std::vector<std::string> agents;
    };
    auto* target = &services;
    const std::uint64_t savesBefore = m_savesLanded;
    ui::runInBackground<Loaded>(
        this,
        [target] {
            return Loaded{target->workflows().list(), target->executor().manifests(),
                          target->agents().profileNames()};
        },
        [this, target, savesBefore,
         done = std::move(done)](std::expected<Loaded, std::string> loaded) {
            Loaded value = loaded ? std::move(*loaded) : Loaded{};
            m_tools = std::make_shared<const std::vector<ToolManifest>>(std::move(value.tools));
            m_agents = std::move(value.agents);
            auto finish = [this, done] {
                if (!m_hasLoaded) {
                    m_hasLoaded = true;
                    Q_EMIT changed();
                }
                if (done)
                    done();
            };
            // A save landed since these rows were listed: they lack what it stored, and the
            // workflow it just saved would read as gone. The save brought newer rows.
            if (m_savesLanded != savesBefore)
                return finish();
            setWorkflows(std::move(value.rows));
            auto check = [this, target, finish] {
                if (!m_openID)
                    return finish();
                const auto row = std::ranges::find(m_workflows, *m_openID, &persistence::WorkflowRow::id);
                if (row == m_workflows.end()) {
                    if (!isDirty())
                        close();
                    return finish();
                }
                const std::string id = *m_openID;
                auto refreshVersions = [this, target, id, finish] {
                    ui::runInBackground<std::vector<persistence::WorkflowVersionRow>>(
                        this, [target, id] { return target->workflows().versions(id); },
                        [this, id, finish](auto rows) {
                            if (rows && m_openID == id)
                                setVersions(std::move(*rows));
                            finish();
                        });
                };
                if (row->currentVersion == m_storedVersion)
                    return refreshVersions();
                if (isDirty()) {
                    setStaleNotice(row->currentVersion);
                    return refreshVersions();
                }
                open(id, *target, [finish](OpenEnd) { finish(); });
            };
            // An open on its way decides what the editor holds; reopening the
            // workflow it leaves would overtake it.
            if (m_openInFlight)
                return m_afterOpen.push_back(std::move(check));
            check();
        });
}

void WorkflowCodeModel::open(const std::string& workflowID, services::TARQServices& services,
                             OpenDone done) {
    m_services = &services;
    struct Opened {
        std::optional<QString> error;
        QString source;
        std::vector<persistence::WorkflowVersionRow> rows;
    };
    auto* target = &services;
    const auto generation = m_opens.next();
    m_openInFlight = true;
    ui::runInBackground<Opened>(
        this,
        [target, workflowID] {
            Opened opened;
            try {
                opened.rows = target->workflows().versions(workflowID);
                const auto* latest = latestOf(opened.rows);
                opened.source = fromUtf8(target->workflows().source(
                    workflowID, latest ? std::optional(latest->version) : std::nullopt));
            } catch (...) {
                opened.error = describe(std::current_exception());
            }
            return opened;
        },
        [this, workflowID, generation, done = std::move(done)](std::expected<Opened, std::string> opened) {
            if (!m_opens.isCurrent(generation)) {
                if (done)
                    done(OpenEnd::superseded);
                return;
            }
            if (!opened || opened->error) {
                setNotice(Notice{ui::BannerKind::error,
                                 opened ? *opened->error : fromUtf8(Redactor::shared().redact(opened.error()))});
                settleOpens();
                if (done)
                    done(OpenEnd::failed);
                return;
            }
            const auto* latest = latestOf(opened->rows);
            const std::int64_t version = latest ? latest->version : 0;
            const WorkflowFormat format = latest && latest->format == "json"
                                              ? WorkflowFormat::json
                                              : WorkflowCodec::detectFormat(utf8(opened->source));
            setOpenID(workflowID);
            setHasOpenText(true);
            setVersions(std::move(opened->rows));
            setStored(opened->source, version);
            setFormat(format);
            setStaleNotice(std::nullopt);
            setNotice(std::nullopt);
            setText(opened->source);
            settleOpens();
            validateNow([done] {
                if (done)
                    done(OpenEnd::opened);
            });
        });
}

void WorkflowCodeModel::settleOpens() {
    m_openInFlight = false;
    auto waiting = std::exchange(m_afterOpen, {});
    for (auto& check : waiting)
        check();
}

void WorkflowCodeModel::startNew(const QString& source, const QString& title) {
    becomeUntitled(source, title, true);
}

void WorkflowCodeModel::close() {
    becomeUntitled({}, {}, false);
    setDiagnostics({});
    setHovers({});
}

void WorkflowCodeModel::becomeUntitled(const QString& source, const QString& title, bool open) {
    m_opens.next(); // an open still on its way no longer replaces this text
    if (m_untitledTitle != title) {
        m_untitledTitle = title;
        Q_EMIT changed();
    }
    setOpenID(std::nullopt);
    setStored({}, 0);
    setVersions({});
    setStaleNotice(std::nullopt);
    setNotice(std::nullopt);
    setFormat(WorkflowCodec::detectFormat(utf8(source)));
    m_startedAs = open ? std::optional(source) : std::nullopt;
    setHasOpenText(open);
    setText(source);
    settleOpens();
}

QString WorkflowCodeModel::withFreeID(const QString& source) const {
    const WorkflowFormat format = WorkflowCodec::detectFormat(utf8(source));
    std::string id;
    try {
        id = WorkflowCodec::parse(utf8(source), format).metadata.id;
    } catch (const std::exception&) {
        return source;
    }
    const auto taken = [this](const std::string& candidate) {
        return std::ranges::find(m_workflows, candidate, &persistence::WorkflowRow::id) != m_workflows.end();
    };
    if (id.empty() || !taken(id))
        return source;
    std::string freeID;
    for (int n = 2; freeID.empty() || taken(freeID); ++n)
        freeID = id + "-" + std::to_string(n);
    // The first line that gives the id, in YAML ("  id: x") or JSON ("\"id\": \"x\","): the
    // metadata comes before the steps, whose ids start their list items.
    const QString quotedID = QRegularExpression::escape(fromUtf8(id));
    const QRegularExpression line(QStringLiteral(R"(^(\s*"?id"?\s*:\s*["']?))") + quotedID +
                                      QStringLiteral(R"((["']?\s*,?\s*)$)"),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(source);
    if (!match.hasMatch())
        return source;
    QString renamed = source;
    renamed.replace(match.capturedStart(), match.capturedLength(),
                    match.captured(1) + fromUtf8(freeID) + match.captured(2));
    try {
        if (WorkflowCodec::parse(utf8(renamed), format).metadata.id == freeID)
            return renamed;
    } catch (const std::exception&) {
    }
    return source;
}

void WorkflowCodeModel::revert() {
    setStaleNotice(std::nullopt);
    replaceText(m_storedSource);
}

void WorkflowCodeModel::replaceText(const QString& text) {
    // Only a document in step with the model can take it as one undoable edit;
    // one behind (never shown, or loaded while hidden) gets the new text on show.
    if (m_editor.text() == m_text)
        m_editor.replaceAll(text);
    setText(text);
}

// ---- validation

void WorkflowCodeModel::textDidChange() {
    m_debounce.stop();
    if (!m_services)
        return;
    m_debounce.start(m_debounceMs);
}

void WorkflowCodeModel::validateNow(std::function<void()> done) {
    if (!m_services) {
        if (done)
            done();
        return;
    }
    const QString validated = m_text;
    if (validated.trimmed().isEmpty()) {
        // Never sent: the status line, the Problems list and a refused save say it in one
        // wording, and only of a text in the editor.
        std::vector<EditorDiagnostic> empty;
        if (m_hasOpenText)
            empty.push_back({EditorDiagnostic::Severity::error, "empty-text",
                             utf8(tr("The workflow is empty.")), 1, 1});
        setDiagnostics(std::move(empty));
        setHovers({});
        if (done)
            done();
        return;
    }
    struct Answer {
        std::vector<EditorDiagnostic> diagnostics;
        std::vector<EditorHover> hovers;
    };
    ++m_validating;
    if (m_validating == 1)
        Q_EMIT changed();
    Q_EMIT validationStarted();
    auto* target = m_services;
    ui::runInBackground<Answer>(
        this,
        [target, validated, format = m_format, tools = m_tools] {
            // The hovers need only the text, so they are found beside the diagnosis.
            auto hovers = std::async(std::launch::async, [&] { return hoversOf(validated, *tools); });
            const auto diagnosis = target->workflows().diagnose(utf8(validated), format);
            return Answer{editorDiagnostics(diagnosis.diagnostics), hovers.get()};
        },
        [this, validated, done = std::move(done)](std::expected<Answer, std::string> answer) {
            --m_validating;
            if (m_validating == 0)
                Q_EMIT changed();
            if (answer && m_text == validated) {
                setDiagnostics(std::move(answer->diagnostics));
                setHovers(std::move(answer->hovers));
            }
            if (done)
                done();
        });
}

std::optional<ToolManifest> WorkflowCodeModel::toolAt(int offset) const {
    const auto occurrence = ToolDocs::toolID(utf16(m_text), offset);
    if (!occurrence)
        return std::nullopt;
    const auto found = std::ranges::find(*m_tools, occurrence->id, &ToolManifest::identifier);
    if (found == m_tools->end())
        return std::nullopt;
    return *found;
}

std::optional<CompletionResult> WorkflowCodeModel::completions(const QString& text, Offset cursor,
                                                              bool isExplicit) {
    const CompletionRequest request = CompletionAnalyzer::analyze(utf16(text), cursor, m_format);
    if (!isExplicit && !request.automatic)
        return std::nullopt;
    std::vector<CompletionItem> items = CompletionEngine::candidates(request.context, catalog(text));
    if (items.empty())
        return std::nullopt;
    return CompletionResult{std::move(items), request.replaceRange};
}

const CompletionCatalog& WorkflowCodeModel::catalog(const QString& text) {
    if (!m_catalogCache || m_catalogCache->first != text) {
        std::vector<std::u16string> agents;
        agents.reserve(m_agents.size());
        for (const auto& name : m_agents)
            agents.push_back(fromUtf8(name).toStdU16String());
        m_catalogCache.emplace(text, CompletionCatalog::scrape(utf16(text), m_tools, std::move(agents)));
    }
    return m_catalogCache->second;
}

// ---- saving

void WorkflowCodeModel::save(const QString& note,
                             std::function<void(std::optional<services::SavedWorkflow>)> done) {
    auto answer = [done](std::optional<services::SavedWorkflow> saved) {
        if (done)
            done(std::move(saved));
    };
    if (!m_services || m_isSaving)
        return answer(std::nullopt);
    // Never on top of a version stored meanwhile without a word.
    if (m_staleNotice) {
        setSaveQuestion(m_staleNotice);
        return answer(std::nullopt);
    }
    m_isSaving = true;
    Q_EMIT changed();
    auto finishWith = [this, answer](std::optional<Notice> notice,
                                     std::optional<services::SavedWorkflow> saved) {
        if (notice)
            setNotice(std::move(notice));
        m_isSaving = false;
        Q_EMIT changed();
        answer(std::move(saved));
    };
    validateNow([this, note, finishWith] {
        if (const int errors = errorCount(); errors > 0)
            return finishWith(refusedForErrors(errors), std::nullopt);
        struct Stored {
            std::optional<QString> error;
            std::optional<services::SavedWorkflow> saved;
            std::vector<persistence::WorkflowRow> rows;
            std::vector<persistence::WorkflowVersionRow> versions;
            std::optional<std::int64_t> unseen; // stored over the seen version: nothing written
        };
        auto* target = m_services;
        const QString savedText = m_text;
        const std::int64_t seen = m_savesOver.value_or(m_storedVersion);
        ui::runInBackground<Stored>(
            this,
            [target, savedText, format = m_format, note, asNew = isUntitled(), seen] {
                Stored stored;
                try {
                    auto& service = target->workflows();
                    stored.saved = ui::attempting(persistence::WriteAttempt::save, [&] {
                        return asNew ? service.saveNew(utf8(savedText), format, utf8(note))
                                     : service.save(utf8(savedText), format, utf8(note), seen);
                    });
                } catch (const services::RunError& error) {
                    if (error.errorCase() == services::RunError::Case::newerVersion) {
                        stored.unseen = error.storedVersion();
                        return stored;
                    }
                    stored.error = describe(error);
                    if (error.errorCase() == services::RunError::Case::alreadyExists)
                        *stored.error += tr(" Nothing was saved: give this text its own id under metadata to "
                                            "save it as a new workflow.");
                    return stored;
                } catch (...) {
                    stored.error = describe(std::current_exception());
                    return stored;
                }
                stored.rows = target->workflows().list();
                stored.versions = target->workflows().versions(stored.saved->id);
                return stored;
            },
            [this, savedText, finishWith](std::expected<Stored, std::string> stored) {
                if (stored && stored->unseen) {
                    // Asked as for a version heard of before the save.
                    m_savesOver.reset();
                    setStaleNotice(*stored->unseen);
                    setSaveQuestion(*stored->unseen);
                    return finishWith(std::nullopt, std::nullopt);
                }
                if (!stored || stored->error)
                    return finishWith(
                        Notice{ui::BannerKind::error,
                               stored ? *stored->error
                                      : fromUtf8(Redactor::shared().redact(stored.error()))},
                        std::nullopt);
                const services::SavedWorkflow& saved = *stored->saved;
                m_opens.next(); // an older open must not replace what was just saved
                ++m_savesLanded; // nor a listing taken before the write
                setOpenID(saved.id);
                setStored(savedText, saved.version);
                setStaleNotice(std::nullopt);
                setSaveQuestion(std::nullopt);
                setWorkflows(std::move(stored->rows));
                setVersions(std::move(stored->versions));
                setDiagnostics(editorDiagnostics(saved.diagnostics));
                settleOpens();
                const QString version = QString::number(saved.version);
                Notice notice =
                    saved.permissionsReset
                        ? Notice{ui::BannerKind::warning,
                                 tr("Saved version %1. The declared permissions changed, so the "
                                    "earlier acceptance was withdrawn: review and accept them "
                                    "again before the next run.")
                                     .arg(version)}
                        : Notice{ui::BannerKind::success, tr("Saved version %1.").arg(version),
                                 Notice::Holds::whileSaved};
                Q_EMIT this->saved(saved.id, saved.version);
                finishWith(std::move(notice), saved);
            });
    });
}

void WorkflowCodeModel::acceptStored(std::int64_t version) {
    m_savesOver = version;
    setStaleNotice(std::nullopt);
}

void WorkflowCodeModel::noteSavedElsewhere(const std::string& workflowID, std::int64_t version) {
    if (m_openID != workflowID || version <= m_storedVersion)
        return;
    if (isDirty())
        return setStaleNotice(version);
    if (m_services)
        open(workflowID, *m_services);
}

// ---- drafts kept over a restart

namespace {

struct StoredDraft {
    std::optional<std::string> workflowID; // none: an untitled text
    std::string text;
    std::string format; // "yaml" or "json"
    std::optional<std::int64_t> version; // the stored version the text was edited from
};
TARQ_CODABLE(StoredDraft, workflowID, text, format, version);

} // namespace

void WorkflowCodeModel::storeUnsavedDraft(services::TARQServices& services, DraftWritten done) {
    // A text stored here before and saved or reverted since goes; a text an
    // earlier start stored and this one has not taken back stays.
    if (!hasUnsavedWork() && !m_storedDraft) {
        if (done)
            done(std::nullopt);
        return;
    }
    std::optional<StoredDraft> draft;
    if (hasUnsavedWork())
        draft =
            StoredDraft{m_openID, utf8(m_text), m_format == WorkflowFormat::json ? "json" : "yaml",
                        m_openID ? std::optional(m_storedVersion) : std::nullopt};
    m_storedDraft = draft.has_value();
    auto* store = &services.store();
    const std::uint64_t ticket = m_draftWrites.next();
    ui::runInBackground<bool>(
        this,
        [store, writes = m_draftWrites, ticket, draft = std::move(draft)] {
            return writes.run(ticket, [&] {
                if (!draft)
                    store->remove(kStoredDraftCollection, kStoredDraftID);
                else
                    store->put(*draft, kStoredDraftCollection, kStoredDraftID);
            });
        },
        // A write left out for a later one is not a failure: that one holds the text.
        [done = std::move(done)](std::expected<bool, std::string> written) {
            if (done)
                done(written ? std::nullopt : std::optional(written.error()));
        });
}

void WorkflowCodeModel::adoptStoredDraft(services::TARQServices& services, std::function<void()> done) {
    auto* store = &services.store();
    ui::runInBackground<std::optional<StoredDraft>>(
        this, [store] { return store->get<StoredDraft>(kStoredDraftCollection, kStoredDraftID); },
        [this, target = &services, store, done = std::move(done)](auto stored) {
            // The stored copy goes once its text is back here; while this
            // model holds unsaved text of its own it stays stored.
            const auto adopted = [this, store, done](bool back) {
                if (!back) {
                    if (done)
                        done();
                    return;
                }
                ui::runInBackground<bool>(
                    this,
                    [store, writes = m_draftWrites, ticket = m_draftWrites.next()] {
                        return writes.run(
                            ticket, [&] { store->remove(kStoredDraftCollection, kStoredDraftID); });
                    },
                    [done](auto) {
                        if (done)
                            done();
                    });
            };
            if (!stored || !*stored || isDirty())
                return adopted(false);
            StoredDraft draft = std::move(**stored);
            const auto format = draft.format == "json" ? WorkflowFormat::json : WorkflowFormat::yaml;
            if (!draft.workflowID) {
                startNew(fromUtf8(draft.text));
                m_startedAs.reset(); // brought back: unsaved work, though unchanged
                setFormat(format);
                return adopted(true);
            }
            open(*draft.workflowID, *target, [this, draft, format, adopted](OpenEnd end) {
                // Put over the workflow as it is stored now, unsaved again; a
                // workflow gone since leaves it an untitled text.
                if (isDirty() || end == OpenEnd::superseded)
                    return adopted(false);
                if (end == OpenEnd::opened) {
                    setFormat(format);
                    replaceText(fromUtf8(draft.text));
                    // Stored over since it was edited (the other studio's
                    // edit saved at the end): the next save asks.
                    if (draft.version && *draft.version < m_storedVersion)
                        setStaleNotice(m_storedVersion);
                } else {
                    startNew(fromUtf8(draft.text));
                    m_startedAs.reset(); // brought back: unsaved work, though unchanged
                    setFormat(format);
                }
                adopted(true);
            });
        });
}

// ---- errors

QString WorkflowCodeModel::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describe(caught);
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

QString WorkflowCodeModel::describe(const std::exception& error) {
    if (const auto* parse = dynamic_cast<const workflow::WorkflowParseError*>(&error);
        parse && !parse->diagnostics().empty()) {
        const WorkflowDiagnostic& first = parse->diagnostics().front();
        if (first.line < 1)
            return fromUtf8(first.message);
        return tr("Line %1: %2").arg(first.line).arg(fromUtf8(first.message));
    }
    return fromUtf8(Redactor::shared().redact(error.what()));
}

// ---- rewriting and comparing

WorkflowCodeModel::Formatted WorkflowCodeModel::formatted(std::optional<WorkflowFormat> as) const {
    const std::string source = utf8(m_text);
    const workflow::WorkflowDocument document = WorkflowCodec::parse(source, m_format);
    const WorkflowFormat target = as.value_or(m_format);
    Formatted result;
    for (const auto& note : WorkflowCodec::roundTripLoss(source, target)) {
        if (target != m_format && note.starts_with("the text would be rewritten"))
            continue; // a switch of syntax rewrites the whole text anyway
        result.loss.push_back(fromUtf8(note));
    }
    result.text = fromUtf8(WorkflowCodec::emit(document, target));
    return result;
}

void WorkflowCodeModel::apply(const QString& text, std::optional<WorkflowFormat> format) {
    if (format)
        setFormat(*format);
    replaceText(text);
}

std::vector<workflow::WorkflowChange> WorkflowCodeModel::changes(const QString& old,
                                                                 const QString& proposed) {
    try {
        const std::string before = utf8(old);
        const std::string after = utf8(proposed);
        return workflow::WorkflowDiff::diff(
            WorkflowCodec::parse(before, WorkflowCodec::detectFormat(before)),
            WorkflowCodec::parse(after, WorkflowCodec::detectFormat(after)));
    } catch (const workflow::WorkflowParseError&) {
        return {};
    }
}

DiffPresentation WorkflowCodeModel::draftDiff(const QString& proposed, const QString& title,
                                              std::vector<QString> notes,
                                              const QString& acceptTitle) const {
    DiffPresentation diff;
    diff.title = title;
    diff.old = m_text;
    diff.proposed = proposed;
    diff.oldTitle = tr("Editor");
    diff.newTitle = tr("Proposed");
    diff.changes = changes(m_text, proposed);
    diff.notes = std::move(notes);
    diff.acceptance = DiffPresentation::Acceptance::replaceWorkflowBuffer;
    diff.acceptTitle = acceptTitle;
    return diff;
}

DiffPresentation WorkflowCodeModel::unsavedDiff() const {
    DiffPresentation diff;
    diff.title = tr("Unsaved changes");
    diff.old = m_storedSource;
    diff.proposed = m_text;
    diff.oldTitle = m_storedVersion < 1 ? tr("Stored (nothing yet)")
                                        : tr("Stored · version %1").arg(m_storedVersion);
    diff.newTitle = tr("Editor");
    diff.changes = changes(m_storedSource, m_text);
    return diff;
}

std::optional<DiffPresentation> WorkflowCodeModel::versionDiff(std::int64_t from,
                                                               std::int64_t to) const {
    const auto first = std::ranges::find(m_versions, from, &persistence::WorkflowVersionRow::version);
    const auto second = std::ranges::find(m_versions, to, &persistence::WorkflowVersionRow::version);
    if (first == m_versions.end() || second == m_versions.end())
        return std::nullopt;
    DiffPresentation diff;
    diff.title = tr("Version %1 compared with version %2").arg(from).arg(to);
    diff.old = fromUtf8(first->source);
    diff.proposed = fromUtf8(second->source);
    diff.oldTitle = tr("Version %1").arg(from);
    diff.newTitle = tr("Version %1").arg(to);
    diff.changes = changes(diff.old, diff.proposed);
    return diff;
}

} // namespace tarq::features::code
