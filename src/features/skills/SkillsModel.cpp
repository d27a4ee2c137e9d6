#include "features/skills/SkillsModel.h"

#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"
#include "security/AuditLog.h"
#include "skills/SkillAnalyzer.h"
#include "skills/SkillError.h"
#include "skills/SkillTestRunner.h"
#include "tools/ToolRegistry.h"

#include "core/AuditEntry.h"
#include "core/PathResolver.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <QCoreApplication>
#include <QPointer>

#include <fmt/format.h>

#include <algorithm>

namespace tarq::features::skills {

namespace {

// The source label of the drafts the authoring form proposes.
constexpr const char* kFormSource = "user";

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString quoted(const std::string& name) {
    return QStringLiteral("\u201c%1\u201d").arg(text(name));
}

void record(services::TARQServices& services, AuditEntry::Kind kind, const std::string& toolID,
            std::optional<ApprovalTier> tier, std::string detail, JSONValue data) {
    AuditEntry entry;
    entry.id = randomUUIDString();
    entry.timestamp = Date::now();
    entry.kind = kind;
    entry.toolID = toolID;
    entry.tier = tier;
    entry.detail = std::move(detail);
    entry.data = std::move(data);
    services.audit().record(entry);
}

std::string target(const std::string& entry) {
    if (entry.starts_with("$input."))
        return "the path given in \u201c" + entry.substr(7) + "\u201d";
    return PathResolver::shared().display(entry);
}

} // namespace

SkillsModel::SkillsModel(services::TARQServices& services, QObject* parent)
    : QObject(parent), m_services(services) {
    // The store keeps its listeners for its whole life and calls them on the
    // changing thread: the guard lets this one go quiet once the model is
    // gone, and is read only on the main thread, where the model is deleted.
    QPointer<QObject> guard(this);
    services.skills().onChange([guard] {
        if (!QCoreApplication::instance())
            return;
        ui::postToMainThread(guard, [guard] { static_cast<SkillsModel*>(guard.data())->reload(); });
    });
}

SkillsModel::Snapshot SkillsModel::read(services::TARQServices& services) {
    Snapshot snapshot;
    snapshot.installed = services.skills().installed();
    snapshot.drafts = services.skills().allDrafts();
    // The store refuses an install over a version folder with another digest,
    // and one of the version in use changes nothing: a draft that would meet
    // either is told so before anyone presses Install.
    for (const SkillDraft& draft : snapshot.drafts) {
        if (const InstalledVersion installed = installedVersion(services, draft); installed != InstalledVersion::none)
            snapshot.installedVersions.emplace(draft.id, installed);
    }
    // The catalogue is of the built-in tools: a person's own skills are listed
    // under Installed, not among them.
    snapshot.manifests = services.registry().manifests();
    std::erase_if(snapshot.manifests,
                  [](const ToolManifest& manifest) { return manifest.identifier.starts_with("skill."); });
    std::ranges::stable_sort(snapshot.manifests, {}, &ToolManifest::identifier);
    return snapshot;
}

void SkillsModel::apply(OrderedSnapshot ordered) {
    if (ordered.order < m_applied)
        return;
    m_applied = ordered.order;
    Snapshot& snapshot = ordered.snapshot;
    if (snapshot.installed != m_installed) {
        m_installed = std::move(snapshot.installed);
        Q_EMIT installedChanged();
    }
    if (snapshot.drafts != m_drafts || snapshot.installedVersions != m_installedVersions) {
        m_drafts = std::move(snapshot.drafts);
        m_installedVersions = std::move(snapshot.installedVersions);
        Q_EMIT draftsChanged();
    }
    if (snapshot.manifests != m_manifests) {
        m_manifests = std::move(snapshot.manifests);
        m_searchable.clear();
        m_searchable.reserve(m_manifests.size());
        for (const ToolManifest& manifest : m_manifests)
            m_searchable.push_back({unicode::lowercased(manifest.identifier), unicode::lowercased(manifest.name),
                                    unicode::lowercased(manifest.summary)});
        Q_EMIT manifestsChanged();
    }
    if (!m_loaded) {
        m_loaded = true;
        Q_EMIT loadedChanged();
    }
}

void SkillsModel::setBusy(std::optional<std::string> busy) {
    if (busy == m_busy)
        return;
    m_busy = std::move(busy);
    Q_EMIT busyChanged();
}

void SkillsModel::setMessage(ui::BannerKind kind, const QString& text) {
    m_message = SkillsMessage{kind, text};
    Q_EMIT messageChanged();
}

void SkillsModel::fail(const std::string& error) {
    setMessage(ui::BannerKind::error, ui::ManageText::describe(std::string_view(error)));
}

void SkillsModel::setReader(std::function<Snapshot(services::TARQServices&)> reader) {
    m_read = std::move(reader);
}

void SkillsModel::reload(std::function<void()> done) {
    services::TARQServices* services = &m_services;
    m_reloads.request([services, read = m_read, reads = m_reads] {
                          const std::uint64_t order = ++*reads;
                          return OrderedSnapshot{order, read(*services)};
                      },
                      [this, done = std::move(done)](std::expected<OrderedSnapshot, std::string> snapshot) {
                          // read() throws nothing the store does not catch itself.
                          if (snapshot)
                              apply(std::move(*snapshot));
                          if (done)
                              done();
                      });
}

template <class R>
void SkillsModel::act(std::function<R(services::TARQServices&)> work, std::function<void(const R&)> success,
                      std::function<void(bool ok)> finish) {
    services::TARQServices* services = &m_services;
    ui::runInBackground<Outcome<R>>(
        this,
        [services, work = std::move(work), reads = m_reads] {
            R value = work(*services);
            const std::uint64_t order = ++*reads;
            return Outcome<R>{std::move(value), {order, read(*services)}};
        },
        [this, success = std::move(success), finish = std::move(finish)](
            std::expected<Outcome<R>, std::string> outcome) {
            if (!outcome) {
                fail(outcome.error());
                if (finish)
                    finish(false);
                return;
            }
            apply(std::move(outcome->snapshot));
            if (success)
                success(outcome->value);
            if (finish)
                finish(true);
        });
}

void SkillsModel::setEnabled(bool enabled, const std::string& id, std::function<void()> done) {
    act<bool>(
        [enabled, id](services::TARQServices& services) {
            services.skills().setEnabled(enabled, id);
            services.refreshSkillTools();
            return true;
        },
        nullptr, [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

void SkillsModel::rollback(const std::string& id, std::function<void()> done) {
    act<std::string>(
        [id](services::TARQServices& services) {
            std::string version = services.skills().rollback(id);
            services.refreshSkillTools();
            return version;
        },
        [this, id](const std::string& version) {
            setMessage(ui::BannerKind::success, text(id + " is back on version " + version + "."));
        },
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

void SkillsModel::activate(const std::string& id, const std::string& version, std::function<void()> done) {
    act<bool>(
        [id, version](services::TARQServices& services) {
            services.skills().activate(id, version);
            services.refreshSkillTools();
            return true;
        },
        [this, id, version](const bool&) {
            setMessage(ui::BannerKind::success, text(id + " now uses version " + version + "."));
        },
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

void SkillsModel::uninstall(const std::string& id, std::function<void()> done) {
    act<bool>(
        [id](services::TARQServices& services) {
            services.skills().uninstall(id);
            record(services, AuditEntry::Kind::skillRemoved, id, std::nullopt,
                   "Skill " + id + " uninstalled by the user", JSONValue(nullptr));
            services.refreshSkillTools();
            return true;
        },
        [this, id](const bool&) {
            if (m_testResults.erase(id) > 0)
                Q_EMIT testsChanged();
            setMessage(ui::BannerKind::success, text(id + " was uninstalled."));
        },
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

void SkillsModel::install(const std::string& draftID, std::function<void(std::optional<InstalledSkill>)> done) {
    setBusy(draftID);
    auto installed = std::make_shared<std::optional<InstalledSkill>>();
    act<InstalledSkill>(
        [draftID](services::TARQServices& services) {
            // An install that would change nothing is told, not made and recorded again.
            if (const std::optional<SkillDraft> draft = services.skills().draft(draftID)) {
                const InstalledVersion installed = installedVersion(services, *draft);
                if (installed == InstalledVersion::inUse || installed == InstalledVersion::inUseTurnedOff)
                    throw std::runtime_error(verdict(*draft, installed).blockedReason->toStdString());
            }
            InstalledSkill skill = services.skills().install(draftID);
            const SkillManifest& m = skill.package.manifest;
            JSONValue data = JSONValue::object();
            data.set("digest", JSONValue(skill.package.digest));
            data.set("version", JSONValue(m.version));
            record(services, AuditEntry::Kind::skillInstalled, m.id, m.tier(),
                   "Skill " + m.id + " " + m.version + " installed by the user (digest " +
                       skill.package.digest.substr(0, 12) + ")",
                   std::move(data));
            services.refreshSkillTools();
            return skill;
        },
        [this, installed](const InstalledSkill& skill) {
            const SkillManifest& m = skill.package.manifest;
            setMessage(ui::BannerKind::success,
                       text(m.name + " " + m.version + " is installed and available as " + m.id + "."));
            *installed = skill;
        },
        [this, installed, done = std::move(done)](bool) {
            setBusy(std::nullopt);
            if (done)
                done(*installed);
        });
}

void SkillsModel::importFolder(const std::filesystem::path& folder,
                               std::function<void(std::optional<SkillDraft>)> done) {
    setBusy("import");
    auto imported = std::make_shared<std::optional<SkillDraft>>();
    act<SkillDraft>([folder](services::TARQServices& services) { return services.skills().importDraft(folder); },
                    [this, imported](const SkillDraft& draft) {
                        setMessage(ui::BannerKind::info,
                                   quoted(draft.package.manifest.name) +
                                       " was imported as a draft. It is untrusted until you review its source, "
                                       "findings and tests below.");
                        *imported = draft;
                    },
                    [this, imported, done = std::move(done)](bool) {
                        setBusy(std::nullopt);
                        if (done)
                            done(*imported);
                    });
}

void SkillsModel::propose(const SkillForm& form, std::function<void(std::optional<SkillDraft>)> done) {
    setBusy("propose");
    SkillForm::Built built;
    try {
        built = form.build();
    } catch (const SkillForm::Problem& problem) {
        setMessage(ui::BannerKind::error, ui::ManageText::describe(problem));
        setBusy(std::nullopt);
        if (done)
            done(std::nullopt);
        return;
    }
    auto proposed = std::make_shared<std::optional<SkillDraft>>();
    auto replaced = std::make_shared<bool>(false);
    const std::string name = built.manifest.name;
    act<SkillDraft>(
        [built = std::move(built), replaced](services::TARQServices& services) {
            SkillDraft draft = services.skills().propose(built.manifest, built.sources, kFormSource);
            // The form's proposal of a skill is its one draft: an earlier one of the same
            // skill goes, so two alike cards never stand side by side. Drafts an agent
            // proposed or a folder gave stay, their cards naming where they came from.
            for (const SkillDraft& earlier : services.skills().allDrafts()) {
                if (earlier.id == draft.id || earlier.source != kFormSource ||
                    earlier.package.manifest.id != draft.package.manifest.id)
                    continue;
                services.skills().discardDraft(earlier.id);
                *replaced = true;
            }
            return draft;
        },
        [this, proposed, replaced, name](const SkillDraft& draft) {
            // The banner gives the card's verdict, never a second one.
            const QString replacing = *replaced ? " It replaces the earlier draft of this skill." : "";
            if (const DraftVerdict found = verdict(draft); found.isBlocked())
                setMessage(ui::BannerKind::warning,
                           quoted(name) + " cannot be installed. " + *found.blockedReason + replacing);
            else
                setMessage(ui::BannerKind::info, quoted(name) +
                                                     " was analysed and tested. Review the draft, then install it." +
                                                     replacing);
            *proposed = draft;
        },
        [this, proposed, done = std::move(done)](bool) {
            setBusy(std::nullopt);
            if (done)
                done(*proposed);
        });
}

InstalledVersion SkillsModel::installedVersion(services::TARQServices& services, const SkillDraft& draft) {
    const SkillManifest& manifest = draft.package.manifest;
    if (!tarq::skills::SkillStore::isSkillID(manifest.id) || manifest.version.empty())
        return InstalledVersion::none;
    const std::filesystem::path folder = services.skills().dir(manifest.id) / manifest.version;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error)))
        return InstalledVersion::none;
    std::optional<tarq::skills::SkillPackage> installed;
    try {
        installed = tarq::skills::SkillPackage::load(folder);
    } catch (const std::exception&) {
    }
    if (!installed || installed->digest != draft.package.digest)
        return InstalledVersion::otherContent;
    // Installing it again makes an earlier version current, or mends a
    // version changed on disk: that changes something.
    const std::optional<InstalledSkill> skill = services.skills().skill(manifest.id);
    if (!skill || skill->modified || skill->package.manifest.version != manifest.version)
        return InstalledVersion::none;
    return skill->enabled ? InstalledVersion::inUse : InstalledVersion::inUseTurnedOff;
}

DraftVerdict SkillsModel::verdict(const SkillDraft& draft, InstalledVersion installed) {
    const SkillManifest& manifest = draft.package.manifest;
    const bool versionTaken = installed == InstalledVersion::otherContent;
    const auto blocked = [versionTaken](QString reason) { return DraftVerdict{std::move(reason), versionTaken}; };
    // The first blocker is the reason: a person fixes what it names.
    const auto blocker = std::ranges::find(draft.findings, tarq::skills::SkillFinding::Severity::blocker,
                                           &tarq::skills::SkillFinding::severity);
    if (blocker != draft.findings.end()) {
        const std::string where =
            blocker->line > 0 ? fmt::format("{} (line {})", blocker->file, blocker->line) : blocker->file;
        return blocked(QString::fromStdString(fmt::format(
            "The source review found a blocker: {} {}. Fix the source and propose it again.", where,
            blocker->message)));
    }
    if (versionTaken)
        return blocked(QString::fromStdString("Version " + manifest.version + " of " + manifest.id +
                                              " is already installed with different content. Raise the version "
                                              "number and propose it again."));
    if (installed == InstalledVersion::inUse || installed == InstalledVersion::inUseTurnedOff)
        return blocked(QString::fromStdString(
            "Version " + manifest.version + " of " + manifest.id + " is already installed with this content" +
            (installed == InstalledVersion::inUse ? ". Discard this draft."
                                                  : ", turned off. Turn it on under Installed, and discard "
                                                    "this draft.")));
    if (draft.tests.empty())
        return blocked("It has no test. Add at least one test case.");
    const auto failed = std::ranges::find(draft.tests, false, &SkillTestResult::passed);
    if (failed == draft.tests.end())
        return {};
    const QString what = errorLine(failed->detail);
    const QString test = QStringLiteral("The test \u201C%1\u201D failed").arg(QString::fromStdString(failed->name));
    return blocked(what.isEmpty() ? test + "." : test + ": " + what);
}

DraftVerdict SkillsModel::verdict(const SkillDraft& draft) const {
    const auto found = m_installedVersions.find(draft.id);
    return verdict(draft, found == m_installedVersions.end() ? InstalledVersion::none : found->second);
}

QString SkillsModel::errorLine(const std::string& detail) {
    const QStringList lines = QString::fromStdString(detail).split('\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->trimmed().isEmpty())
            return line->trimmed();
    return {};
}

void SkillsModel::test(const InstalledSkill& skill, std::function<void()> done) {
    const std::string id = skill.id();
    m_testing.insert(id);
    Q_EMIT testsChanged();
    services::TARQServices* services = &m_services;
    ui::runInBackground<std::vector<SkillTestResult>>(
        this,
        [services, package = skill.package] { return tarq::skills::SkillTestRunner::run(package, services->runner()); },
        [this, id, done = std::move(done)](std::expected<std::vector<SkillTestResult>, std::string> results) {
            // The runner reports its failures inside the results.
            m_testResults[id] = results ? std::move(*results) : std::vector<SkillTestResult>{};
            m_testing.erase(id);
            Q_EMIT testsChanged();
            if (done)
                done();
        });
}

void SkillsModel::discardDraft(const std::string& draftID, std::function<void()> done) {
    act<bool>(
        [draftID](services::TARQServices& services) {
            services.skills().discardDraft(draftID);
            return true;
        },
        nullptr,
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

std::string SkillsModel::familyOf(std::string_view identifier) {
    if (identifier.find('.') == std::string_view::npos)
        return std::string(identifier);
    for (std::size_t start = 0; start < identifier.size();) {
        const std::size_t end = std::min(identifier.find('.', start), identifier.size());
        if (end > start)
            return std::string(identifier.substr(start, end - start));
        start = end + 1;
    }
    return std::string(identifier); // only dots
}

std::vector<CatalogGroup> SkillsModel::catalog(std::string_view search) const {
    const std::string query = unicode::lowercased(trimmedSpacesAndTabs(search));
    std::vector<CatalogGroup> groups;
    std::map<std::string, std::size_t> indexOf;
    for (std::size_t index = 0; index < m_manifests.size(); ++index) {
        const auto& fields = m_searchable[index];
        if (!query.empty() && fields[0].find(query) == std::string::npos && fields[1].find(query) == std::string::npos &&
            fields[2].find(query) == std::string::npos)
            continue;
        std::string family = familyOf(m_manifests[index].identifier);
        auto [slot, added] = indexOf.try_emplace(family, groups.size());
        if (added)
            groups.push_back({std::move(family), {}});
        groups[slot->second].tools.push_back(&m_manifests[index]);
    }
    std::ranges::sort(groups, {}, &CatalogGroup::family);
    return groups;
}

std::vector<PermissionLine> SkillsModel::permissionLines(const SkillManifest& manifest) {
    const auto& permissions = manifest.permissions;
    std::vector<PermissionLine> lines;
    lines.push_back({"scroll", "Run a " + manifest.runtime + " script, confined to what is listed here"});
    for (const std::string& entry : permissions.fileRead)
        lines.push_back({"doc.text.magnifyingglass", "Read " + target(entry)});
    for (const std::string& entry : permissions.fileWrite)
        lines.push_back({"square.and.pencil", "Create or change files in " + target(entry)});
    for (const std::string& host : permissions.network)
        lines.push_back({"network", "Connect to " + host});
    if (permissions.network.empty())
        lines.push_back({"network.slash", "No network access"});
    return lines;
}

std::string SkillsModel::modifiedWarning(const InstalledSkill& skill) {
    return tarq::skills::SkillError::checksumMismatch(skill.id()).what();
}

} // namespace tarq::features::skills
