#include "features/settings/StorageModel.h"

#include "ui/Background.h"
#include "ui/Counted.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageText.h"

#include "services/StoreRecovery.h"
#include "services/TARQServices.h"

#include "core/Cancellation.h"
#include "core/PathResolver.h"
#include "core/UUID.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <expected>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tarq::features::settings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Whether `path` is `folder` or lies below it; both absolute, links resolved.
bool isInside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (folder.ends_with('/') || path[folder.size()] == '/'));
}

} // namespace

StorageModel::StorageModel(services::TARQServices& services, QObject* parent)
    : QObject(parent), m_services(services) {}

QString StorageModel::display(const std::filesystem::path& path) const {
    return qs(PathResolver::shared().display(path.string()));
}

std::int64_t StorageModel::folderSize(const std::filesystem::path& folder) {
    std::int64_t total = 0;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error)
        return 0;
    for (const std::filesystem::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            break;
        std::error_code itemError;
        // symlink_status: a link is never followed, so it adds nothing.
        if (!walk->is_regular_file(itemError) || walk->is_symlink(itemError))
            continue;
        const auto size = walk->file_size(itemError);
        if (!itemError)
            total += static_cast<std::int64_t>(size);
    }
    return total;
}

namespace {

// "a", "a and b", "a, b and c".
QString joinedInWords(const QStringList& items) {
    if (items.size() <= 1)
        return items.join(QString());
    return QCoreApplication::translate("tarq::features::settings::StorageModel", "%1 and %2")
        .arg(items.mid(0, items.size() - 1).join(", "), items.back());
}

QString quoted(const std::string& text) {
    return QString::fromUtf8("\u201C%1\u201D").arg(qs(text));
}

// The stored documents of `keys`, named as the person knows them: the
// settings, so many schedules, the Code Studio's scripts.
QStringList inWords(const std::vector<persistence::DocumentKey>& keys) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("tarq::features::settings::StorageModel", text);
    };
    std::map<std::string, std::int64_t> counts;
    bool settings = false, scripts = false, codeDraft = false, studioDrafts = false;
    for (const auto& key : keys) {
        if (key.collection == "settings")
            settings = true;
        else if (key.collection == "code-studio" && key.id == "workbench")
            scripts = true;
        else if (key.collection == "code-studio")
            codeDraft = true;
        else if (key.collection == "workflow-studio")
            studioDrafts = true;
        else
            ++counts[key.collection];
    }
    QStringList words;
    if (settings)
        words << tr("your settings");
    const auto count = [&](const char* collection, const char* one, const char* many) {
        if (const auto found = counts.find(collection); found != counts.end()) {
            words << ui::counted(found->second, one, many);
            counts.erase(found);
        }
    };
    count("schedules", "schedule", "schedules");
    if (scripts)
        words << tr("the Code Studio's scripts");
    if (codeDraft)
        words << tr("the Code Studio's draft");
    if (studioDrafts)
        words << tr("the workflow studio's drafts");
    count("agents", "agent", "agents");
    count("sessions", "chat", "chats");
    count("session-messages", "chat transcript", "chat transcripts");
    count("memory", "memory record", "memory records");
    count("agent-evals", "agent evaluation", "agent evaluations");
    std::int64_t others = 0;
    for (const auto& [collection, number] : counts)
        others += number;
    if (others > 0)
        words << ui::counted(others, "other record", "other records");
    return words;
}

} // namespace

namespace {

// How many workflows a sentence names before it counts the rest.
constexpr std::size_t kNamedWorkflows = 3;

// “A”, “B” and “C”, or “A”, “B”, “C” and 4 others.
QString namedWorkflows(const QStringList& names) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("tarq::features::settings::StorageModel", text);
    };
    QStringList shown;
    for (const auto& name : names.mid(0, static_cast<qsizetype>(kNamedWorkflows)))
        shown << QString::fromUtf8("\u201C%1\u201D").arg(name);
    const auto rest = names.size() - shown.size();
    if (rest > 0)
        shown << (rest == 1 ? tr("1 other") : tr("%1 others").arg(ui::number(rest)));
    return joinedInWords(shown);
}

} // namespace

QString StorageModel::importQuestion(const persistence::BundlePreview& preview,
                                     const std::set<std::string>& unsaved,
                                     const std::set<std::string>& running) {
    if (preview.changesNothing())
        return tr("Everything in this file is already here: importing it changes nothing.");
    QStringList parts;
    const QStringList replaced = inWords(preview.replacedDocuments);
    if (!replaced.isEmpty())
        parts << tr("replaces %1 with the file's").arg(joinedInWords(replaced));
    // Named as the person knows them here: a renamed one by its name now.
    QStringList newVersions, renamedOnly, open, going, renamedToo;
    for (const auto& change : preview.changedWorkflows) {
        const QString name = qs(change.formerName.value_or(change.name));
        (change.newVersion ? newVersions : renamedOnly) << name;
        // A new version under another name: the name it will have is said too.
        if (change.newVersion && change.formerName && *change.formerName != change.name)
            renamedToo << tr("%1 becomes %2").arg(quoted(*change.formerName), quoted(change.name));
        if (unsaved.contains(change.id))
            open << name;
        if (running.contains(change.id))
            going << name;
    }
    if (!newVersions.isEmpty())
        parts << tr("gives %1 the file's text as a new version (your versions stay in History)")
                     .arg(namedWorkflows(newVersions));
    if (!renamedOnly.isEmpty())
        parts << tr("renames %1").arg(namedWorkflows(renamedOnly));
    QStringList added;
    if (!preview.newWorkflows.empty())
        added << ui::counted(static_cast<std::int64_t>(preview.newWorkflows.size()), "workflow", "workflows");
    added << inWords(preview.addedDocuments);
    if (!added.isEmpty())
        parts << tr("adds %1").arg(joinedInWords(added));
    // Parts that list things themselves are set apart by a comma.
    const bool listing = parts.size() > 1 && std::any_of(parts.begin(), parts.end() - 1, [](const QString& part) { return part.contains(','); });
    QString text = tr("This %1.").arg(
        listing && parts.size() > 1 ? tr("%1, and %2").arg(parts.mid(0, parts.size() - 1).join(", "), parts.back())
                                    : joinedInWords(parts));
    if (!renamedToo.isEmpty()) {
        const auto rest = renamedToo.size() - static_cast<qsizetype>(kNamedWorkflows);
        QStringList shown = renamedToo.mid(0, static_cast<qsizetype>(kNamedWorkflows));
        if (rest > 0)
            shown << (rest == 1 ? tr("1 other is renamed too") : tr("%1 others are renamed too").arg(ui::number(rest)));
        text += " " + tr("Names change to the file's: %1.").arg(joinedInWords(shown));
    }
    if (!open.isEmpty())
        text += " " + (open.size() == 1
                           ? tr("%1 is open with unsaved edits: they stay on screen, and saving them puts them "
                                "on top of the imported version.")
                           : tr("%1 are open with unsaved edits: they stay on screen, and saving them puts "
                                "them on top of the imported versions."))
                          .arg(namedWorkflows(open));
    if (!going.isEmpty())
        text += " " + (going.size() == 1 ? tr("%1 is running now: the run goes on with the text it started with.")
                                         : tr("%1 are running now: each run goes on with the text it started "
                                              "with."))
                          .arg(namedWorkflows(going));
    if (preview.schedulesSwitchedOff > 0)
        text += " " + (preview.schedulesSwitchedOff == 1
                           ? tr("The new schedule arrives switched off.")
                           : tr("The %1 new schedules arrive switched off.").arg(ui::number(preview.schedulesSwitchedOff)));
    if (!preview.replacedDocuments.empty())
        text += " " + tr("A backup of your database is written to the data folder first, so what is replaced can be "
                         "had back.");
    return text;
}

QString StorageModel::progressText(const persistence::ImportProgress& progress) {
    using Stage = persistence::ImportProgress::Stage;
    switch (progress.stage) {
    case Stage::copying:
        return tr("Writing a backup of your database first…");
    case Stage::writing:
        return tr("Importing: %1 of %2 written. Nothing is changed until the last one is.")
            .arg(ui::number(progress.done), ui::number(progress.total));
    case Stage::checking:
        return tr("Imported. Checking the workflows that arrived: %1 of %2…")
            .arg(ui::number(progress.done), ui::number(progress.total));
    }
    std::unreachable();
}

namespace {

// A collection an export leaves out as belonging to this computer, in the
// person's words; nothing for any other.
std::optional<QString> localStateInWords(const std::string& collection) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("tarq::features::settings::StorageModel", text);
    };
    if (collection == "workflow-checkpoints" || collection == "workflow-checkpoint-changes")
        return tr("the runs' resume points");
    if (collection == "agent-checkpoints")
        return tr("the agent runs' resume points");
    if (collection == "workflow-permissions")
        return tr("the permissions accepted for workflows");
    if (collection == "schedule-queue")
        return tr("the schedules' waiting runs");
    return std::nullopt;
}

bool replacesScripts(const persistence::BundlePreview& changes) {
    return std::ranges::any_of(changes.replacedDocuments, [](const persistence::DocumentKey& key) {
        return key.collection == "code-studio" && key.id == "workbench";
    });
}

} // namespace

std::vector<QString> StorageModel::summaryLines(const persistence::BundleSummary& summary, bool imported) {
    std::vector<QString> lines;
    const auto& changes = summary.changes;
    if (imported && changes.changesNothing())
        lines.push_back(tr("Nothing changed: everything in the file was already here."));
    else
        lines.push_back(tr("%1, %2, %3.")
                            .arg(ui::counted(summary.workflows, "workflow", "workflows"))
                            .arg(ui::counted(summary.workflowVersions, "version", "versions"))
                            .arg(ui::counted(summary.documents, "other record", "other records")));
    if (imported) {
        for (const auto& change : changes.changedWorkflows) {
            if (change.newVersion && change.formerName)
                lines.push_back(tr("%1 matched a stored workflow and is now %2, with the file's text as a new "
                                   "version; its earlier versions are in History.")
                                    .arg(quoted(*change.formerName), quoted(change.name)));
            else if (change.newVersion)
                lines.push_back(tr("%1 matched a stored workflow and has the file's text as a new version; its "
                                   "earlier versions are in History.")
                                    .arg(quoted(change.name)));
            else
                lines.push_back(tr("%1 matched a stored workflow with the same text and is now called %2; nothing "
                                   "else in it changed.")
                                    .arg(quoted(*change.formerName), quoted(change.name)));
        }
        for (const auto& name : changes.unchangedWorkflows)
            lines.push_back(tr("%1 matched a stored workflow with the same name and text; nothing in it changed.")
                                .arg(quoted(name)));
        if (const QStringList replaced = inWords(changes.replacedDocuments); !replaced.isEmpty())
            lines.push_back(tr("Replaced by the file's: %1.").arg(joinedInWords(replaced)));
        for (const auto& invalid : summary.invalidWorkflows)
            lines.push_back(
                (invalid.problem.empty()
                     ? tr("%1 does not pass its checks and will not run as it is; open it in the studio to mend it.")
                           .arg(quoted(invalid.name))
                     : tr("%1 does not pass its checks (%2) and will not run as it is; open it in the studio to "
                          "mend it.")
                           .arg(quoted(invalid.name), qs(invalid.problem))));
        if (summary.uncheckedWorkflows > 0)
            lines.push_back(summary.uncheckedWorkflows == 1
                                ? tr("1 imported workflow could not be checked; open it in the studio to see "
                                     "whether it runs.")
                                : tr("%1 imported workflows could not be checked; open them in the studio to see "
                                     "whether they run.")
                                      .arg(ui::number(summary.uncheckedWorkflows)));
        if (changes.schedulesSwitchedOff > 0)
            lines.push_back(changes.schedulesSwitchedOff == 1
                                ? tr("1 schedule new to this computer arrived switched off; switch it on in the "
                                     "Scheduler.")
                                : tr("%1 schedules new to this computer arrived switched off; switch them on in "
                                     "the Scheduler.")
                                      .arg(ui::number(changes.schedulesSwitchedOff)));
        if (summary.backupFile) {
            const auto shown = PathResolver::shared().display(*summary.backupFile);
            lines.push_back((replacesScripts(changes)
                                 ? tr("Your data as it was before the import, the text typed in "
                                      "the Code Studio's "
                                      "scripts included, is kept in the database backup %1. %2")
                                 : tr("Your data as it was before the import is kept in the "
                                      "database backup %1. %2"))
                                .arg(qs(shown), qs(services::restoreSteps(
                                                    shown, services::TARQPaths{}.database()))));
        }
    }
    if (summary.excludedCollections.empty()) {
        lines.push_back(tr("No collection was left out."));
    } else {
        auto names = summary.excludedCollections;
        std::sort(names.begin(), names.end());
        QStringList local, sensitive;
        for (const auto& name : names) {
            if (const auto words = localStateInWords(name)) {
                if (!local.contains(*words))
                    local << *words;
            } else {
                sensitive << quoted(name);
            }
        }
        if (!local.isEmpty())
            lines.push_back(tr("Left out because they belong to this computer: %1.").arg(joinedInWords(local)));
        if (!sensitive.isEmpty())
            lines.push_back(tr("Left out because they can hold sensitive material: %1.").arg(joinedInWords(sensitive)));
    }
    lines.push_back(summary.redactedValues == 0
                        ? tr("No value needed redaction.")
                        : (summary.redactedValues == 1
                               ? tr("1 value looked like a secret and was replaced by a placeholder.")
                               : tr("%1 values looked like a secret and were replaced by a placeholder.")
                                     .arg(ui::number(summary.redactedValues))));
    lines.push_back(tr("Grants, API keys and run history are never part of an export."));
    return lines;
}

void StorageModel::reload(Done done) {
    m_measuring = true;
    Q_EMIT changed();
    struct Sizes {
        std::optional<std::int64_t> database;
        std::int64_t artifacts = 0;
    };
    ui::runInBackground<Sizes>(
        this,
        [services = &m_services] {
            Sizes sizes;
            try {
                sizes.database = services->store().databaseSizeBytes();
            } catch (const std::exception&) {
                sizes.database.reset();
            }
            sizes.artifacts = folderSize(services->paths().root / "artifacts");
            return sizes;
        },
        [this, done = std::move(done)](std::expected<Sizes, std::string> sizes) mutable {
            m_databaseBytes = sizes ? sizes->database : std::nullopt;
            m_artifactsBytes = sizes ? std::optional(sizes->artifacts) : std::nullopt;
            m_measuring = false;
            Q_EMIT changed();
            reloadAudit(std::move(done));
        });
}

void StorageModel::reloadAudit(Done done) {
    using Tail = std::pair<std::int64_t, std::vector<AuditEntry>>;
    ui::runInBackground<Tail>(
        this,
        [services = &m_services] {
            auto& audit = services->audit();
            return Tail{audit.entryCount(), audit.entries(kAuditTail)};
        },
        [this, done = std::move(done)](std::expected<Tail, std::string> tail) {
            if (tail) {
                m_auditCount = tail->first;
                m_auditEntries.assign(tail->second.rbegin(), tail->second.rend());
            } else {
                m_auditCount = 0;
                m_auditEntries.clear();
            }
            Q_EMIT changed();
            if (done)
                done();
        });
}

void StorageModel::verifyAudit(Done done) {
    m_verifying = true;
    Q_EMIT changed();
    ui::runInBackground<security::AuditVerification>(
        this, [services = &m_services] { return services->audit().verify(); },
        [this, done = std::move(done)](std::expected<security::AuditVerification, std::string> result) {
            m_verification = result ? *result
                                    : security::AuditVerification::makeBroken(1, "the file cannot be read");
            m_verifying = false;
            Q_EMIT changed();
            if (done)
                done();
        });
}

void StorageModel::refuseInsideDataFolder(const std::filesystem::path& destination,
                                          const std::filesystem::path& dataFolder) {
    const std::string target = PathResolver::resolveSymlinks(std::filesystem::absolute(destination).string());
    const std::string root = PathResolver::resolveSymlinks(std::filesystem::absolute(dataFolder).string());
    if (isInside(target, root))
        throw std::runtime_error(
            tr("That place is inside the data folder, where the copy could replace TARQ's own files. "
               "Choose a place outside it; nothing was written.")
                .toStdString());
}

void StorageModel::finish(std::optional<Message> message, Done done) {
    if (message)
        m_message = std::move(message);
    Q_EMIT changed();
    if (done)
        done();
}

void StorageModel::backup(const std::filesystem::path& destination, Done done) {
    m_working = "backup";
    Q_EMIT changed();
    ui::runInBackground<bool>(
        this,
        [services = &m_services, root = m_services.paths().root, destination] {
            refuseInsideDataFolder(destination, root);
            const QString what = tr("the backup");
            // Only into a folder the person chose: the store would make one.
            if (const auto reason = ui::unsavableReason(destination))
                throw std::runtime_error(ui::saveFailure(what, destination, *reason).toStdString());
            // Written beside the destination and renamed over it, so an
            // existing file is replaced whole or not at all.
            const auto temporary = destination.parent_path() /
                                   ("." + destination.filename().string() + "." + randomUUIDString() + ".partial");
            try {
                services->store().backup(temporary);
                std::filesystem::rename(temporary, destination);
                tarq::services::recordDatabaseBackup(services->paths(), destination);
            } catch (const std::exception& error) {
                std::error_code ignored;
                std::filesystem::remove(temporary, ignored);
                throw std::runtime_error(ui::saveFailure(what, destination, error).toStdString());
            }
            return true;
        },
        [this, destination, done = std::move(done)](std::expected<bool, std::string> written) {
            m_working.reset();
            finish(written
                       ? Message{ui::BannerKind::success,
                                 tr("Backup written to %1.").arg(display(destination)), "backup"}
                       : Message{ui::BannerKind::error, ui::ManageText::describe(written.error()),
                                 "backup"},
                   done);
        });
}

persistence::BundleSummary StorageModel::checkedExport(services::TARQServices& services,
                                                       const std::filesystem::path& destination) {
    // Worded as every other save of a file the person placed, and only into a
    // folder they chose: the store would make a missing one.
    const QString what = tr("the export");
    if (const auto reason = ui::unsavableReason(destination))
        throw std::runtime_error(ui::saveFailure(what, destination, *reason).toStdString());
    try {
        return services.workflows().exportBundle(destination);
    } catch (const std::exception& error) {
        throw std::runtime_error(ui::saveFailure(what, destination, error).toStdString());
    }
}

void StorageModel::exportBundle(const std::filesystem::path& destination, Done done) {
    bundle(true, destination, std::move(done));
}

void StorageModel::importBundle(const std::filesystem::path& source, Done done) {
    bundle(false, source, std::move(done));
}

void StorageModel::bundle(bool exporting, const std::filesystem::path& file, Done done) {
    m_working = exporting ? "export" : "import";
    Q_EMIT changed();
    ui::runInBackground<persistence::BundleSummary>(
        this,
        [services = &m_services, exporting, file] {
            return exporting ? checkedExport(*services, file) : services->workflows().importBundle(file);
        },
        [this, exporting, file, done = std::move(done)](std::expected<persistence::BundleSummary, std::string> result) {
            m_working.reset();
            if (!result) {
                // The box told of an earlier transfer; under this error it
                // would read as this one's outcome.
                m_lastSummary.reset();
                finish(Message{ui::BannerKind::error, ui::ManageText::describe(result.error()),
                               exporting ? "export" : "import"},
                       done);
                return;
            }
            // Told as the backup is: what was written (or read) and where.
            m_lastSummary =
                Summary{(exporting ? tr("Export written to %1.") : tr("Imported from %1."))
                            .arg(display(file)),
                        std::move(*result), !exporting};
            m_message.reset();
            finish(std::nullopt, done);
        });
}

namespace {

// The workflows with a run going in any process; none when the store cannot
// say, as the question is asked without it. Any thread.
std::set<std::string> runningWorkflows(services::TARQServices& services) {
    std::set<std::string> running;
    try {
        for (const auto& run : services.store().activeRuns())
            if (run.workflowID)
                running.insert(*run.workflowID);
    } catch (const std::exception&) {
        running.clear();
    }
    return running;
}

} // namespace

void StorageModel::previewImport(const std::filesystem::path& source,
                                 std::function<void(std::optional<ImportQuestion>)> ready) {
    m_working = "import";
    Q_EMIT changed();
    ui::runInBackground<ImportQuestion>(
        this,
        [services = &m_services, source] {
            return ImportQuestion{services->workflows().prepareImport(source), runningWorkflows(*services)};
        },
        [this, ready = std::move(ready)](std::expected<ImportQuestion, std::string> question) {
            m_working.reset();
            if (!question) {
                m_lastSummary.reset();
                finish(Message{ui::BannerKind::error, ui::ManageText::describe(question.error()), "import"},
                       nullptr);
                ready(std::nullopt);
                return;
            }
            Q_EMIT changed();
            ready(std::move(*question));
        });
}

bool StorageModel::canCancelImport() const noexcept {
    using Stage = persistence::ImportProgress::Stage;
    return m_importProgress && m_importProgress->stage != Stage::checking && !m_importStop.stop_requested();
}

void StorageModel::cancelImport() {
    if (!canCancelImport())
        return;
    m_importStop.request_stop();
    Q_EMIT changed();
}

void StorageModel::importConfirmed(const std::filesystem::path& source, persistence::PreparedImport confirmed,
                                   std::function<void(ImportQuestion)> replanned, Done done) {
    struct Outcome {
        std::optional<persistence::BundleSummary> summary;
        std::optional<ImportQuestion> replanned;
        bool cancelled = false;
    };
    m_working = "import";
    // The box told of an earlier transfer; beside this one's progress it
    // would read as its outcome.
    m_lastSummary.reset();
    m_importStop = std::stop_source();
    using Stage = persistence::ImportProgress::Stage;
    m_importProgress = confirmed.preview.replacedDocuments.empty()
                           ? persistence::ImportProgress{Stage::writing, 0,
                                                         static_cast<std::int64_t>(confirmed.bundle->workflows.size() +
                                                                                   confirmed.bundle->documents.size())}
                           : persistence::ImportProgress{Stage::copying, 0, 0};
    Q_EMIT changed();
    // Told to the main thread when the stage changes and otherwise at most
    // every tenth of a second: a large import writes thousands a second.
    struct Pace {
        std::optional<persistence::ImportProgress> told;
        std::chrono::steady_clock::time_point at;
    };
    auto pace = std::make_shared<Pace>();
    QPointer<QObject> guard(this);
    persistence::ImportProgressCallback progress = [this, guard, pace](const persistence::ImportProgress& now) {
        const auto time = std::chrono::steady_clock::now();
        if (pace->told && pace->told->stage == now.stage && now.done != now.total &&
            time - pace->at < std::chrono::milliseconds(100))
            return;
        pace->told = now;
        pace->at = time;
        ui::postToMainThread(guard, [this, now] {
            if (!m_importProgress)
                return;
            m_importProgress = now;
            Q_EMIT changed();
        });
    };
    ui::runInBackground<Outcome>(
        this,
        [services = &m_services, confirmed = std::move(confirmed), progress = std::move(progress),
         stop = m_importStop.get_token()] {
            Outcome outcome;
            try {
                auto imported = services->workflows().importPrepared(confirmed, progress, stop);
                if (imported) {
                    outcome.summary = std::move(*imported);
                    return outcome;
                }
                outcome.replanned = ImportQuestion{std::move(imported.error()), runningWorkflows(*services)};
            } catch (const CancellationError&) {
                outcome.cancelled = true;
            }
            return outcome;
        },
        [this, source, replanned = std::move(replanned), done = std::move(done)](
            std::expected<Outcome, std::string> outcome) {
            m_working.reset();
            m_importProgress.reset();
            if (outcome && outcome->replanned) {
                Q_EMIT changed();
                replanned(std::move(*outcome->replanned));
                return;
            }
            if (!outcome || outcome->cancelled) {
                m_lastSummary.reset();
                finish(outcome ? Message{ui::BannerKind::info,
                                         tr("The import was stopped before it changed anything; everything is as "
                                            "it was."),
                                         "import"}
                               : Message{ui::BannerKind::error, ui::ManageText::describe(outcome.error()), "import"},
                       done);
                return;
            }
            m_lastSummary = Summary{tr("Imported from %1.").arg(display(source)), std::move(*outcome->summary), true};
            m_message.reset();
            finish(std::nullopt, done);
        });
}

void StorageModel::exportAudit(const std::filesystem::path& destination, Done done) {
    ui::runInBackground<bool>(
        this,
        [services = &m_services, root = m_services.paths().root, destination] {
            refuseInsideDataFolder(destination, root);
            // Worded as every other save of a file the person placed.
            const QString what = tr("the audit log");
            if (const auto reason = ui::unsavableReason(destination))
                throw std::runtime_error(ui::saveFailure(what, destination, *reason).toStdString());
            try {
                services->audit().copyTo(destination);
            } catch (const std::exception& error) {
                throw std::runtime_error(ui::saveFailure(what, destination, error).toStdString());
            }
            return true;
        },
        [this, destination, done = std::move(done)](std::expected<bool, std::string> copied) {
            finish(copied ? Message{ui::BannerKind::success,
                                    tr("Audit log written to %1.").arg(display(destination)),
                                    "exportAudit"}
                          : Message{ui::BannerKind::error, ui::ManageText::describe(copied.error()),
                                    "exportAudit"},
                   done);
        });
}

void StorageModel::pruneRuns(std::int64_t days, Done done) {
    m_working = "prune";
    Q_EMIT changed();
    ui::runInBackground<std::int64_t>(
        this, [services = &m_services, days] { return services->store().pruneRuns(days); },
        [this, done = std::move(done)](std::expected<std::int64_t, std::string> deleted) mutable {
            if (!deleted) {
                m_working.reset();
                finish(Message{ui::BannerKind::error, ui::ManageText::describe(deleted.error()),
                               "prune"},
                       done);
                return;
            }
            m_message = Message{
                ui::BannerKind::success,
                tr("%1 deleted from the history.").arg(ui::counted(*deleted, "run", "runs")),
                "prune"};
            Q_EMIT historyPruned();
            Q_EMIT changed();
            reload([this, done = std::move(done)] {
                m_working.reset();
                finish(std::nullopt, done);
            });
        });
}

} // namespace tarq::features::settings
