#include "features/code/scripts/ScriptWorkbenchModel.h"

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/engine/ScriptTemplates.h"
#include "features/code/source/WorkflowCodeModel.h"

#include "ui/Background.h"
#include "ui/Format.h"
#include "ui/drafts/TypedText.h"

#include "services/ApprovalCenter.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "core/Channel.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/RunEvent.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tarq::features::code {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Passes the call's events on and notes when its approval was answered: the
// script's own time counts from there, not from the Run that asked for it.
class ApprovalClock final : public RunEventSink {
public:
    explicit ApprovalClock(RunEventSink& next) : m_next(next) {}
    void emit(const RunEvent& event) override {
        if (event.kind == RunEvent::Kind::approvalResolved) {
            const std::lock_guard lock(m_mutex);
            m_answeredAt = Date::now();
        }
        m_next.emit(event);
    }
    std::optional<Date> answeredAt() const {
        const std::lock_guard lock(m_mutex);
        return m_answeredAt;
    }

private:
    RunEventSink& m_next;
    mutable std::mutex m_mutex; // guards m_answeredAt
    std::optional<Date> m_answeredAt;
};
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// How a tool status ends a script run.
struct Ending {
    std::string message;
    RunStatus status;
    bool success;
};

// `stopReason`: what stopped the run when that was not the person's Stop;
// `stopped`: the person's Stop was pressed.
Ending ending(const ToolResult& result, std::optional<std::int64_t> exitCode,
              const std::string& stopReason, bool stopped) {
    const auto failureMessage = [&](std::string fallback) {
        if (result.failure && !result.failure->message.empty())
            return result.failure->message;
        return fallback;
    };
    Ending end{"", RunStatus::failed, false};
    switch (result.status) {
    case ToolStatus::succeeded:
    case ToolStatus::simulated:
        if (!exitCode)
            end = {"Finished", RunStatus::succeeded, true};
        else
            end = {fmt::format("Exit code {}", *exitCode),
                   *exitCode == 0 ? RunStatus::succeeded : RunStatus::failed, *exitCode == 0};
        break;
    case ToolStatus::notApproved:
        // A stop withdraws the approval: what stopped the run is the news.
        if (!stopReason.empty())
            return {stopReason, RunStatus::canceled, false};
        if (stopped)
            return {"Stopped by you before the script ran.", RunStatus::canceled, false};
        // The refusal's recovery hint is advice for a model; a person only needs the outcome.
        return {"Not approved: nothing was run.", RunStatus::canceled, false};
    case ToolStatus::blockedPermission:
        end = {failureMessage("A Linux permission is missing"), RunStatus::blockedPermission, false};
        break;
    case ToolStatus::timedOut:
        end = {failureMessage("Timed out"), RunStatus::timedOut, false};
        break;
    case ToolStatus::canceled:
        end = {stopReason.empty() ? "Stopped" : stopReason, RunStatus::canceled, false};
        break;
    case ToolStatus::failed:
    case ToolStatus::denied:
    case ToolStatus::invalidInput:
    case ToolStatus::unsupported:
        end = {failureMessage(result.summary), RunStatus::failed, false};
        break;
    }
    if (!result.isSuccess() && result.failure && result.failure->recovery &&
        !result.failure->recovery->empty())
        end.message += " " + *result.failure->recovery;
    return end;
}

RunEvent runEvent(const std::string& runID, RunEvent::Kind kind, std::string text) {
    RunEvent made;
    made.id = randomUUIDString();
    made.runID = runID;
    made.timestamp = Date::now();
    made.kind = kind;
    made.text = std::move(text);
    return made;
}

PermissionGrant folderGrant(Capability capability, const std::string& runID, ApprovalTier tier) {
    PermissionGrant grant;
    grant.id = randomUUIDString();
    grant.capability = std::move(capability);
    grant.scope = GrantScope(GrantScope::Run{runID});
    grant.maxTier = tier;
    grant.createdAt = Date::now();
    grant.source = "user";
    grant.note = "Working folder of this script run";
    return grant;
}

const std::string* nonEmptyString(const JSONValue& output, std::string_view key) {
    const auto* member = output.find(key);
    if (!member)
        return nullptr;
    const auto* text = member->asString();
    return text && !text->empty() ? text : nullptr;
}

std::string withNewline(std::string text) {
    if (!text.ends_with('\n'))
        text += '\n';
    return text;
}

} // namespace

// Everything a run's worker needs, fixed on the main thread before it starts.
struct ScriptWorkbenchModel::RunPlan {
    std::string runID;
    std::string title;
    WorkbenchLanguage language;
    std::string source;
    std::string folder;
    std::string folderDisplay;
    services::WorkspaceAccess access;
    double maxToolSeconds;
    std::vector<std::string> targets;
    int lines;
    Date start;
    std::shared_ptr<std::stop_source> stop;
};

ScriptWorkbenchModel::ScriptWorkbenchModel(QObject* parent) : QObject(parent), m_editor(this) {
    // Edits made through the handle while no view shows the buffer land here too.
    connect(&m_editor, &CodeEditorController::textEdited, this, &ScriptWorkbenchModel::setText);
}

ScriptWorkbenchModel::~ScriptWorkbenchModel() = default;

void ScriptWorkbenchModel::setLanguage(WorkbenchLanguage language) {
    if (m_language == language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
}

QString ScriptWorkbenchModel::text() const { return text(m_language); }

QString ScriptWorkbenchModel::text(WorkbenchLanguage language) const {
    if (const auto found = m_buffers.find(language); found != m_buffers.end())
        return found->second;
    return qt(ScriptTemplates::starter(language));
}

void ScriptWorkbenchModel::apply(WorkbenchLanguage language, const QString& text) {
    // The edit reaches the buffer through textEdited.
    if (language == m_language && m_editor.text() == this->text())
        m_editor.replaceAll(text);
    if (const auto found = m_buffers.find(language); found != m_buffers.end() && found->second == text)
        return;
    m_buffers[language] = text;
    Q_EMIT buffersChanged();
}

void ScriptWorkbenchModel::setText(const QString& text) {
    const auto found = m_buffers.find(m_language);
    if (found != m_buffers.end() && found->second == text)
        return;
    m_buffers[m_language] = text;
    Q_EMIT buffersChanged();
}

void ScriptWorkbenchModel::setWorkingDirectory(const QString& folder) {
    if (m_workingDirectory == folder)
        return;
    m_workingDirectory = folder;
    Q_EMIT workingDirectoryChanged();
}

void ScriptWorkbenchModel::setAccess(services::WorkspaceAccess access) {
    if (m_access == access)
        return;
    m_access = access;
    Q_EMIT accessChanged();
}

void ScriptWorkbenchModel::setTargets(const QString& targets) {
    if (m_targets == targets)
        return;
    m_targets = targets;
    Q_EMIT targetsChanged();
}

void ScriptWorkbenchModel::setTimeoutSeconds(double seconds) {
    // A NaN never equals itself, so it always counts as a change.
    if (m_timeoutSeconds == seconds)
        return;
    m_timeoutSeconds = seconds;
    Q_EMIT timeoutSecondsChanged();
}

void ScriptWorkbenchModel::setNotice(std::optional<WorkbenchNotice> notice) {
    m_notice = std::move(notice);
    Q_EMIT noticeChanged();
}

QString ScriptWorkbenchModel::effectiveDirectory(const QString& fallback) const {
    return m_workingDirectory.isEmpty() ? fallback : m_workingDirectory;
}

std::vector<std::string> ScriptWorkbenchModel::targetList() const {
    std::vector<std::string> list;
    QString piece;
    for (qsizetype i = 0; i < m_targets.size(); ++i) {
        const QChar character = m_targets.at(i);
        // A carriage return and line feed make one character, which is no separator.
        const bool isLineFeed = character == u'\n' && (i == 0 || m_targets.at(i - 1) != u'\r');
        if (character == u',' || character == u' ' || isLineFeed) {
            if (!piece.isEmpty())
                list.push_back(utf8(piece));
            piece.clear();
            continue;
        }
        piece += character;
    }
    if (!piece.isEmpty())
        list.push_back(utf8(piece));
    return list;
}

int ScriptWorkbenchModel::lineCount(const QString& source) {
    int count = 0;
    bool lineHasText = false;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const char16_t unit = source.at(i).unicode();
        const bool isBreak = unit == u'\n' || unit == u'\v' || unit == u'\f' || unit == u'\r' ||
                             unit == u'\u0085' || unit == u'\u2028' || unit == u'\u2029';
        if (!isBreak) {
            lineHasText = true;
            continue;
        }
        if (lineHasText)
            ++count;
        lineHasText = false;
    }
    return count + (lineHasText ? 1 : 0);
}

namespace {

// The stored workbench; nothing when it is missing or unreadable.
std::optional<WorkbenchState> storedWorkbench(persistence::TARQStore& store) {
    try {
        return store.get<WorkbenchState>(ScriptWorkbenchModel::kCollection, ScriptWorkbenchModel::kDocumentID);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void ScriptWorkbenchModel::restore(services::TARQServices& services) {
    if (m_restored)
        return;
    m_restored = true;
    if (!m_buffers.empty()) {
        m_read = true;
        takeKept();
        Q_EMIT restored();
        return;
    }
    ui::runInBackground<std::optional<WorkbenchState>>(
        this, [store = &services.store()] { return storedWorkbench(*store); },
        [this](std::expected<std::optional<WorkbenchState>, std::string> read) {
            if (read && *read) {
                const WorkbenchState& state = **read;
                setLanguage(state.language);
                bool added = false;
                for (const auto& [key, text] : state.buffers) {
                    const auto language = workbenchLanguage(key);
                    if (language)
                        m_storedBuffers[*language] = qt(text);
                    if (!language || m_buffers.contains(*language))
                        continue;
                    m_buffers[*language] = qt(text);
                    added = true;
                }
                if (added)
                    Q_EMIT buffersChanged();
                if (m_workingDirectory.isEmpty())
                    setWorkingDirectory(qt(state.workingDirectory.value_or("")));
                setAccess(state.access);
            }
            m_read = true;
            takeKept();
            Q_EMIT restored();
        });
}

QString ScriptWorkbenchModel::keptKey(WorkbenchLanguage language) {
    return QStringLiteral("script:") + QString::fromUtf8(rawValue(language).data());
}

void ScriptWorkbenchModel::takeKept() {
    // Only over what the store holds, so that it counts as unsaved against it.
    if (!m_read)
        return;
    for (const auto language : allWorkbenchLanguages())
        if (auto kept = ui::typed::take(keptKey(language)))
            apply(language, kept->text);
}

void ScriptWorkbenchModel::reloadStored(services::TARQServices& services) {
    if (!m_restored) {
        restore(services);
        return;
    }
    // A read made while one of our writes was under way may predate it; its
    // answer would then put an older text back over the one just stored.
    const bool quiet = m_persistsInFlight == 0;
    const std::uint64_t persists = m_persistsStarted;
    ui::runInBackground<std::optional<WorkbenchState>>(
        this,
        [store = &services.store(), hook = m_afterStoreRead] {
            auto read = storedWorkbench(*store);
            if (hook)
                hook();
            return read;
        },
        [this, &services, quiet,
         persists](std::expected<std::optional<WorkbenchState>, std::string> read) {
            if (!quiet || persists != m_persistsStarted) {
                // What another writer stored meanwhile is read again once
                // our writes are over.
                m_reloadAfterPersists = true;
                if (m_persistsInFlight == 0)
                    reloadAfterPersists(services);
                return;
            }
            if (!read)
                return; // unreadable: what is shown stays
            std::map<WorkbenchLanguage, QString> stored;
            if (*read)
                for (const auto& [key, text] : (*read)->buffers)
                    if (const auto language = workbenchLanguage(key))
                        stored[*language] = qt(text);
            const auto storedText = [](const std::map<WorkbenchLanguage, QString>& buffers,
                                       WorkbenchLanguage language) {
                const auto found = buffers.find(language);
                return found != buffers.end() ? found->second : qt(ScriptTemplates::starter(language));
            };
            for (const auto language : allWorkbenchLanguages()) {
                const QString before = storedText(m_storedBuffers, language);
                const QString now = storedText(stored, language);
                if (before == now)
                    continue;
                // Unsaved edits stay the person's; they now differ from the store.
                if (text(language) == before)
                    apply(language, now);
            }
            m_storedBuffers = std::move(stored);
        });
}

void ScriptWorkbenchModel::persist(services::TARQServices& services, Persisted done) {
    WorkbenchState state;
    state.language = m_language;
    for (const auto& [language, text] : m_buffers)
        state.buffers[std::string(rawValue(language))] = utf8(text);
    if (!m_workingDirectory.isEmpty())
        state.workingDirectory = utf8(m_workingDirectory);
    state.access = m_access;
    auto* store = &services.store();
    ++m_persistsStarted;
    ++m_persistsInFlight;
    ui::runInBackground<bool>(
        this,
        [store, state = std::move(state)] {
            store->put(state, kCollection, kDocumentID);
            return true;
        },
        [this, &services, written = m_buffers,
         done = std::move(done)](std::expected<bool, std::string> stored) {
            --m_persistsInFlight;
            if (stored)
                m_storedBuffers = written;
            if (m_persistsInFlight == 0)
                reloadAfterPersists(services);
            Q_EMIT persisted();
            if (done)
                done(stored ? std::nullopt : std::optional(stored.error()));
        });
}

void ScriptWorkbenchModel::reloadAfterPersists(services::TARQServices& services) {
    if (!std::exchange(m_reloadAfterPersists, false))
        return;
    reloadStored(services);
}

std::vector<WorkbenchLanguage> ScriptWorkbenchModel::unsavedLanguages() const {
    std::vector<WorkbenchLanguage> unsaved;
    for (const auto& [language, buffer] : m_buffers) {
        const auto stored = m_storedBuffers.find(language);
        const QString before = stored != m_storedBuffers.end() ? stored->second : qt(ScriptTemplates::starter(language));
        if (buffer != before)
            unsaved.push_back(language);
    }
    return unsaved;
}

void ScriptWorkbenchModel::discardUnsaved() {
    const auto unsaved = unsavedLanguages();
    if (unsaved.empty())
        return;
    for (const auto language : unsaved) {
        if (const auto stored = m_storedBuffers.find(language); stored != m_storedBuffers.end())
            m_buffers[language] = stored->second;
        else
            m_buffers.erase(language);
    }
    Q_EMIT buffersChanged();
}

bool ScriptWorkbenchModel::requestRun(const QString& source, bool selectionOnly,
                                      const QString& defaultWorkspace,
                                      services::TARQServices& services, ConsoleBuffer& console) {
    if (m_isRunning || m_runRequested)
        return false;
    m_runRequested = true;
    // The workbench is stored before every run; the run starts once it is.
    persist(services, [this, source, selectionOnly, defaultWorkspace, &services, &console](auto) {
        m_runRequested = false;
        if (m_isRunning) {
            refuse(ui::BannerKind::warning, tr("Another script is running, so this one did not start."));
            return;
        }
        run(source, selectionOnly, defaultWorkspace, services, console);
    });
    return true;
}

void ScriptWorkbenchModel::refuse(ui::BannerKind kind, const QString& text) {
    setNotice(WorkbenchNotice{kind, text});
}

bool ScriptWorkbenchModel::run(const QString& source, bool selectionOnly,
                               const QString& defaultWorkspace, services::TARQServices& services,
                               ConsoleBuffer& console) {
    // Up to the worker's start nothing waits, so a second call sees isRunning.
    if (m_isRunning)
        return false;
    const WorkbenchLanguage language = m_language;
    const std::string sourceText = utf8(source);
    if (unicode::trimmedWhitespaceAndNewlines(sourceText).empty()) {
        refuse(ui::BannerKind::warning, tr("There is nothing to run."));
        return false;
    }
    const PathResolver& resolver = PathResolver::shared();
    std::string folder;
    try {
        folder = resolver.canonical(utf8(effectiveDirectory(defaultWorkspace)), resolver.home());
    } catch (const std::exception& error) {
        refuse(ui::BannerKind::error, WorkflowCodeModel::describe(error));
        return false;
    }
    const std::string display = resolver.display(folder);
    std::error_code ignored;
    if (!std::filesystem::is_directory(folder, ignored)) {
        refuse(ui::BannerKind::error,
               tr("The working folder %1 does not exist.").arg(qt(display)));
        return false;
    }
    if (resolver.isProtected(folder)) {
        refuse(ui::BannerKind::error,
               tr("%1 is a protected location and cannot be a working folder.").arg(qt(display)));
        return false;
    }

    setNotice(std::nullopt);
    RunPlan plan{randomUUIDString(),
                 "",
                 language,
                 sourceText,
                 folder,
                 display,
                 m_access,
                 std::max(m_timeoutSeconds, 1.0),
                 targetList(),
                 lineCount(source),
                 Date::now(),
                 std::make_shared<std::stop_source>()};
    plan.title = fmt::format("Script · {} · {} line{}{}", displayName(language), plan.lines,
                             plan.lines == 1 ? "" : "s", selectionOnly ? " (selection)" : "");
    m_stop = plan.stop;
    m_isRunning = true;
    Q_EMIT isRunningChanged();
    if (m_last) {
        m_last.reset();
        Q_EMIT lastChanged();
    }
    m_currentRunID = plan.runID;
    Q_EMIT currentRunIDChanged();

    // Console writes are posted in order from the run's worker and its reader.
    QPointer<ConsoleBuffer> sink(&console);
    const auto write = [sink](std::function<void(ConsoleBuffer&)> change) {
        ui::postToMainThread(QPointer<QObject>(sink.data()),
                             [sink, change = std::move(change)] { change(*sink); });
    };
    auto* container = &services;
    ui::runInBackground<ScriptOutcome>(
        this,
        [plan = std::move(plan), write, container]() -> ScriptOutcome {
            auto& store = container->store();
            const std::string tool(toolID(plan.language));
            RunRecord record;
            record.id = plan.runID;
            record.kind = "script";
            record.title = plan.title;
            record.trigger = "manual";
            record.mode = ExecutionMode::guided;
            record.status = RunStatus::running;
            record.queuedAt = Date::now();
            record.startedAt = plan.start;
            try {
                store.saveRun(record);
            } catch (const std::exception&) {
            }
            store.emit(runEvent(plan.runID, RunEvent::Kind::statusChanged, "RUNNING"));
            store.emit(runEvent(plan.runID, RunEvent::Kind::log,
                             fmt::format("Run from Code Studio with {} in {}", tool,
                                         plan.folderDisplay)));
            try {
                if (plan.access != services::WorkspaceAccess::none)
                    container->policy().add(folderGrant(Capability(Capability::FileRead{plan.folder}),
                                                        plan.runID, ApprovalTier::readOnly));
                if (plan.access == services::WorkspaceAccess::readWrite)
                    container->policy().add(
                        folderGrant(Capability(Capability::FileWrite{plan.folder}), plan.runID,
                                    ApprovalTier::reversibleWrite));
            } catch (const std::exception&) {
                // The call then asks for the folder like any other path.
            }
            const auto artifacts = container->paths().artifacts() / plan.runID;
            std::error_code ignored;
            std::filesystem::create_directories(artifacts, ignored);
            write([note = fmt::format("▶ {} — {}", plan.title, plan.folderDisplay)](ConsoleBuffer& c) {
                c.note(qt(note), ConsoleStream::status);
            });

            // The reader hands progress to the console in batches; the channel
            // keeps the newest values when the main thread falls behind.
            auto progress = std::make_shared<Channel<ToolProgress>>(KeepNewest{kProgressBacklog});
            std::atomic<bool> streamed = false;
            std::thread reader([progress, &streamed, write] {
                while (auto first = progress->next(std::stop_token())) {
                    std::vector<ToolProgress> batch{std::move(*first)};
                    while (auto more = progress->tryNext())
                        batch.push_back(std::move(*more));
                    for (const auto& piece : batch)
                        if (piece.stream != ToolProgress::Stream::status)
                            streamed = true;
                    write([batch = std::move(batch)](ConsoleBuffer& c) {
                        for (const auto& piece : batch) {
                            switch (piece.stream) {
                            case ToolProgress::Stream::status:
                                c.append(withNewline(piece.text), ConsoleStream::info);
                                break;
                            case ToolProgress::Stream::stdout:
                                c.append(std::string_view(piece.text), ConsoleStream::stdout);
                                break;
                            case ToolProgress::Stream::stderr:
                                c.append(std::string_view(piece.text), ConsoleStream::stderr);
                                break;
                            }
                        }
                    });
                }
            });

            InvocationContext context;
            context.runID = plan.runID;
            context.mode = ExecutionMode::guided;
            context.workingDirectory = plan.folder;
            context.artifactsDirectory = artifacts.string();
            context.maxToolSeconds = plan.maxToolSeconds;
            context.progress = [progress](const std::string&, const ToolProgress& piece) {
                progress->send(piece);
            };
            const auto approvals = std::make_shared<ApprovalClock>(store);
            context.events = approvals;
            ToolCall call;
            call.id = randomUUIDString();
            call.toolID = tool;
            call.arguments = arguments(plan.language, plan.source, plan.folder,
                                       plan.maxToolSeconds, plan.targets);
            // A stop that came before the call keeps the script from starting;
            // one that comes after reaches the call through its token.
            // An emergency stop begun meanwhile is what stopped a canceled script.
            const auto stopsBefore = container->runs().emergencyStops();
            ToolResult result;
            if (plan.stop->stop_requested())
                result = ToolResult::fromFailure(
                    ToolStatus::canceled,
                    ToolFailure{.message = "The run was stopped before the script started."});
            else
                result = container->executor().invoke(call, context, plan.stop->get_token());
            progress->close();
            reader.join();

            const JSONValue& output = result.output;
            const bool printResult = !streamed;
            std::optional<std::int64_t> exitCode;
            if (const auto* member = output.find("exitCode"))
                exitCode = member->intValue();
            // The script's time, and apart from it the wait for its approval.
            const Date ranFrom = approvals->answeredAt().value_or(plan.start);
            const double duration = Date::now().referenceSeconds() - ranFrom.referenceSeconds();
            const std::string waited =
                approvals->answeredAt()
                    ? fmt::format(" (after {} waiting for approval)",
                                  ui::Format::duration(ranFrom.referenceSeconds() -
                                                       plan.start.referenceSeconds()))
                    : std::string();
            const Ending end = ending(result, exitCode,
                                      container->runs().emergencyStops() != stopsBefore
                                          ? services::RunManager::kEmergencyStopReason
                                          : std::string(),
                                      plan.stop->stop_requested());
            const auto* truncated = output.find("truncated");
            const bool wasTruncated = truncated && truncated->kind() == JSONValue::Kind::boolean &&
                                      *truncated == JSONValue(true);
            std::string stdoutText, resultText, stderrText;
            if (printResult) {
                if (const auto* text = nonEmptyString(output, "stdout"))
                    stdoutText = withNewline(*text);
                if (const auto* text = nonEmptyString(output, "result"))
                    resultText = *text + "\n";
                if (const auto* text = nonEmptyString(output, "stderr"))
                    stderrText = withNewline(*text);
            }
            write([=,
                   endLine = fmt::format("■ {} · {}{}", end.message, ui::Format::duration(duration),
                                         waited),
                   success = end.success](ConsoleBuffer& c) {
                c.flush();
                if (!stdoutText.empty())
                    c.append(std::string_view(stdoutText), ConsoleStream::stdout);
                if (!resultText.empty())
                    c.append(std::string_view(resultText), ConsoleStream::stdout);
                if (!stderrText.empty())
                    c.append(std::string_view(stderrText), ConsoleStream::stderr);
                if (wasTruncated)
                    c.note(QStringLiteral("The tool truncated the output it returned."),
                           ConsoleStream::info);
                c.note(qt(endLine), success ? ConsoleStream::status : ConsoleStream::stderr);
            });

            const std::string redacted = Redactor::shared().redact(end.message);
            record.status = end.status;
            record.endedAt = Date::now();
            record.usage.toolCalls = 1;
            if (!end.success)
                record.errorSummary = redacted;
            store.emit(runEvent(plan.runID, end.success ? RunEvent::Kind::log : RunEvent::Kind::error,
                             redacted));
            store.emit(runEvent(plan.runID, RunEvent::Kind::statusChanged,
                             std::string(enumName(end.status))));
            RunReceipt receipt;
            receipt.runID = plan.runID;
            receipt.title = plan.title;
            receipt.status = end.status;
            receipt.objective =
                fmt::format("Run a {} script from Code Studio", displayName(plan.language));
            receipt.startedAt = plan.start;
            receipt.endedAt = record.endedAt.value_or(Date::now());
            receipt.usage = record.usage;
            receipt.toolCalls.push_back(ToolCallRecord{
                .id = call.id,
                .toolID = call.toolID,
                .arguments = JSONValue::object({{"lines", plan.lines}, {"cwd", plan.folder}}),
                .status = result.status,
                .summary = result.summary,
                .durationMs = result.durationMs,
                .tier = ApprovalTier::consequential,
                .startedAt = plan.start});
            receipt.artifacts = result.artifacts;
            if (!end.success)
                receipt.errors.push_back(redacted);
            try {
                store.saveReceipt(receipt);
            } catch (const std::exception&) {
            }
            try {
                store.saveRun(record);
            } catch (const std::exception&) {
            }
            try {
                container->policy().revokeRun(plan.runID);
            } catch (const std::exception&) {
            }
            container->executor().forgetRun(plan.runID);
            return ScriptOutcome{plan.runID, end.status, result.status, exitCode, duration,
                                 end.message};
        },
        [this, runID = m_currentRunID.value_or("")](std::expected<ScriptOutcome, std::string> outcome) {
            if (outcome) {
                finish(*outcome);
                return;
            }
            finish(ScriptOutcome{runID, RunStatus::failed, std::nullopt, std::nullopt, 0,
                                 outcome.error()});
        });
    return true;
}

void ScriptWorkbenchModel::finish(const ScriptOutcome& outcome) {
    m_last = outcome;
    Q_EMIT lastChanged();
    m_isRunning = false;
    Q_EMIT isRunningChanged();
    m_currentRunID.reset();
    Q_EMIT currentRunIDChanged();
    m_stop.reset();
    Q_EMIT finished(outcome);
}

void ScriptWorkbenchModel::stop(services::TARQServices& services) {
    if (!m_currentRunID)
        return;
    if (m_stop)
        m_stop->request_stop();
    auto* container = &services;
    ui::runInBackground<bool>(
        this,
        [container, runID = *m_currentRunID] {
            container->executor().cancel(runID);
            container->approvals().denyAll(runID, "The run was stopped.");
            return true;
        },
        [](std::expected<bool, std::string>) {});
}

} // namespace tarq::features::code
