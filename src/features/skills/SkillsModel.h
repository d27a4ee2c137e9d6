#pragma once

#include "features/skills/SkillForm.h"

#include "ui/Background.h"
#include "ui/Banner.h"

#include "skills/SkillStore.h"

#include "core/ToolManifest.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::skills {

using tarq::skills::InstalledSkill;
using tarq::skills::SkillDraft;
using tarq::skills::SkillFinding;
using tarq::skills::SkillManifest;
using tarq::skills::SkillTestResult;

// The banner of the last action.
struct SkillsMessage {
    ui::BannerKind kind = ui::BannerKind::info;
    QString text;
    bool operator==(const SkillsMessage&) const = default;
};

// One plain-language line of what a skill may touch.
struct PermissionLine {
    std::string symbol;
    std::string text;
    bool operator==(const PermissionLine&) const = default;
};

// Whether a draft can be installed: the reason it cannot, first rule first;
// none when it can.
// What the skill store holds at a draft's skill id and version.
enum class InstalledVersion {
    none,
    otherContent, // no install can ever take the draft
    inUse,        // this very content, the skill's current version, turned on
    inUseTurnedOff,
};

struct DraftVerdict {
    std::optional<QString> blockedReason;
    // Its skill id and version are installed with other content: no install
    // can ever take it, whatever its tests say.
    bool versionTaken = false;

    bool isBlocked() const noexcept { return blockedReason.has_value(); }
    bool operator==(const DraftVerdict&) const = default;
};

// The tools of one family the search left, in ascending identifier. The
// pointers are into the model's manifests and live until its next reload.
struct CatalogGroup {
    std::string family;
    std::vector<const ToolManifest*> tools;
    bool operator==(const CatalogGroup&) const = default;
};

// The Skills screen's state and every action it offers: the installed
// skills, the drafts to review, the manifests of the built-in tools and
// the latest test results; enabling, version changes, uninstalling and
// installing (both audited, all re-registering the skill tools), importing a
// folder and proposing a written skill as drafts, and running an installed
// skill's tests.
//
// Main thread only. Service calls run on pool threads; each action comes back
// with the store's new state, so its banner follows a reload. Never throws:
// a failure becomes an error banner and changes nothing else. Reloads run one
// at a time (the newest request queued); they follow the model's own actions
// and every change the skill store announces (an agent's proposal, say), not
// the application's revision, so run events never re-read every package.
// Setting a value equal to the current one signals nothing; every new banner
// signals, equal or not.
class SkillsModel : public QObject {
    Q_OBJECT
public:
    explicit SkillsModel(services::TARQServices& services, QObject* parent = nullptr);

    services::TARQServices& services() noexcept { return m_services; }
    const std::vector<InstalledSkill>& installed() const noexcept { return m_installed; }
    const std::vector<SkillDraft>& drafts() const noexcept { return m_drafts; }
    const std::vector<ToolManifest>& manifests() const noexcept { return m_manifests; }
    bool loaded() const noexcept { return m_loaded; }
    const std::map<std::string, std::vector<SkillTestResult>>& testResults() const noexcept {
        return m_testResults;
    }
    const std::set<std::string>& testing() const noexcept { return m_testing; }
    // The draft id during its install, "import", "propose"; nothing otherwise.
    const std::optional<std::string>& busy() const noexcept { return m_busy; }
    const std::optional<SkillsMessage>& message() const noexcept { return m_message; }

    // What one read of the store and the registry gives.
    struct Snapshot {
        std::vector<InstalledSkill> installed;
        std::vector<SkillDraft> drafts;
        std::vector<ToolManifest> manifests; // ascending identifier
        // The drafts whose skill id and version the store already holds.
        std::map<std::string, InstalledVersion> installedVersions;
    };
    // Reads the services as reloads do by default. Blocks; any thread.
    static Snapshot read(services::TARQServices& services);
    // Replaces what reloads read on their worker, from the next reload on (a
    // test holds the first load with it to see the screen before it lands).
    void setReader(std::function<Snapshot(services::TARQServices&)> reader);

    // Each `done` runs on the main thread once the action's state is set.
    void reload(std::function<void()> done = nullptr);
    void setEnabled(bool enabled, const std::string& id, std::function<void()> done = nullptr);
    void rollback(const std::string& id, std::function<void()> done = nullptr);
    void activate(const std::string& id, const std::string& version, std::function<void()> done = nullptr);
    void uninstall(const std::string& id, std::function<void()> done = nullptr);
    void install(const std::string& draftID,
                 std::function<void(std::optional<InstalledSkill>)> done = nullptr);
    void importFolder(const std::filesystem::path& folder,
                      std::function<void(std::optional<SkillDraft>)> done = nullptr);
    // Builds the form first; a form that does not build never reaches the store.
    void propose(const SkillForm& form, std::function<void(std::optional<SkillDraft>)> done = nullptr);
    // Runs every test of the installed package (in the sandbox, without network).
    void test(const InstalledSkill& skill, std::function<void()> done = nullptr);
    // Forgets the draft in the store, then reloads; no banner either way.
    void discardDraft(const std::string& draftID, std::function<void()> done = nullptr);

    // The tools whose identifier, name or summary holds the search (trimmed of
    // spaces and tabs, lower-cased), grouped by the identifier's first
    // non-empty piece, groups ascending. A blank search keeps every tool.
    std::vector<CatalogGroup> catalog(std::string_view search) const;
    static std::vector<PermissionLine> permissionLines(const SkillManifest& manifest);
    // The one rule of installability, in this order: a blocker among the
    // findings, the version installed with other content or installed as it
    // is and in use (installing it again would change nothing), no test, a
    // failed test (the first, named, with the line of its detail that says
    // what went wrong).
    static DraftVerdict verdict(const SkillDraft& draft, InstalledVersion installed);
    // What the store holds at the draft's id and version. Blocks; any thread.
    static InstalledVersion installedVersion(services::TARQServices& services, const SkillDraft& draft);
    // The same with the installed versions the last reload read.
    DraftVerdict verdict(const SkillDraft& draft) const;
    // What went wrong in a test's detail: its last non-empty line (a
    // traceback ends with the error), trimmed.
    static QString errorLine(const std::string& detail);
    // The store's words for an installed version that is not what was installed.
    static std::string modifiedWarning(const InstalledSkill& skill);
    // The family a tool is listed under.
    static std::string familyOf(std::string_view identifier);

Q_SIGNALS:
    void installedChanged();
    void draftsChanged();
    void manifestsChanged();
    void loadedChanged();
    // testResults or testing changed.
    void testsChanged();
    void busyChanged();
    void messageChanged();

private:
    // A snapshot with the place its read took among the model's reads: one
    // that began before the last applied one may miss what that one shows.
    struct OrderedSnapshot {
        std::uint64_t order = 0;
        Snapshot snapshot;
    };
    template <class R> struct Outcome {
        R value;
        OrderedSnapshot snapshot;
    };

    // Drops a snapshot read before the one applied last.
    void apply(OrderedSnapshot ordered);
    void setBusy(std::optional<std::string> busy);
    void setMessage(ui::BannerKind kind, const QString& text);
    void fail(const std::string& error);
    // Runs `work` (store call, then audit and tool refresh as it needs) and
    // a reload on a pool thread; `success` sees the value on the main thread
    // after the snapshot is applied; a failure sets the error banner.
    template <class R>
    void act(std::function<R(services::TARQServices&)> work, std::function<void(const R&)> success,
             std::function<void(bool ok)> finish);

    services::TARQServices& m_services;
    std::function<Snapshot(services::TARQServices&)> m_read = &SkillsModel::read;
    // Shared with the reads on the pool, which may outlive the model.
    std::shared_ptr<std::atomic<std::uint64_t>> m_reads = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t m_applied = 0;
    ui::SingleFlight<OrderedSnapshot> m_reloads{this};

    std::vector<InstalledSkill> m_installed;
    std::vector<SkillDraft> m_drafts;
    std::map<std::string, InstalledVersion> m_installedVersions;
    std::vector<ToolManifest> m_manifests;
    // identifier, name and summary of each manifest, lower-cased once per reload
    std::vector<std::array<std::string, 3>> m_searchable;
    bool m_loaded = false;
    std::map<std::string, std::vector<SkillTestResult>> m_testResults;
    std::set<std::string> m_testing;
    std::optional<std::string> m_busy;
    std::optional<SkillsMessage> m_message;
};

} // namespace tarq::features::skills
