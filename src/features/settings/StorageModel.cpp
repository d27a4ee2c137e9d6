#include "features/settings/StorageModel.h"

#include "ui/Background.h"
#include "ui/Counted.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include <algorithm>
#include <expected>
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

std::vector<QString> StorageModel::summaryLines(const persistence::BundleSummary& summary) {
    std::vector<QString> lines;
    lines.push_back(tr("%1, %2, %3.")
                        .arg(ui::counted(summary.workflows, "workflow", "workflows"))
                        .arg(ui::counted(summary.workflowVersions, "version", "versions"))
                        .arg(ui::counted(summary.documents, "other record", "other records")));
    if (summary.excludedCollections.empty()) {
        lines.push_back(tr("No collection was left out."));
    } else {
        auto names = summary.excludedCollections;
        std::sort(names.begin(), names.end());
        QStringList joined;
        for (const auto& name : names)
            joined << qs(name);
        lines.push_back(tr("Left out because they can hold sensitive material: %1.").arg(joined.join(", ")));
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
            } catch (const std::exception& error) {
                std::error_code ignored;
                std::filesystem::remove(temporary, ignored);
                throw std::runtime_error(
                    ui::saveFailure(what, destination, QString::fromUtf8(error.what())).toStdString());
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
            return exporting ? services->workflows().exportBundle(file)
                             : services->workflows().importBundle(file);
        },
        [this, exporting, file, done = std::move(done)](std::expected<persistence::BundleSummary, std::string> result) {
            m_working.reset();
            if (!result) {
                finish(Message{ui::BannerKind::error, ui::ManageText::describe(result.error()),
                               exporting ? "export" : "import"},
                       done);
                return;
            }
            // Told as the backup is: what was written (or read) and where.
            m_lastSummary =
                Summary{(exporting ? tr("Export written to %1.") : tr("Imported from %1."))
                            .arg(display(file)),
                        std::move(*result)};
            m_message.reset();
            finish(std::nullopt, done);
        });
}

void StorageModel::exportAudit(const std::filesystem::path& destination, Done done) {
    ui::runInBackground<bool>(
        this,
        [services = &m_services, root = m_services.paths().root, destination] {
            refuseInsideDataFolder(destination, root);
            services->audit().copyTo(destination);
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
