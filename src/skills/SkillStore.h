#pragma once

#include "skills/SkillAnalyzer.h"
#include "skills/SkillPackage.h"
#include "skills/SkillTestRunner.h"
#include "skills/SkillTool.h"

#include "core/Date.h"
#include "core/JSONValue.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::skills {

// Where and when one installed version came from.
struct SkillProvenance {
    std::string source; // "user", "agent:<run id>", "import:<folder name>"
    Date installedAt;
    std::string digest; // the package digest at installation
    std::int64_t warnings = 0;
    std::int64_t testsPassed = 0;
    std::int64_t testsTotal = 0;
    bool operator==(const SkillProvenance&) const = default;
};

// The content of an installed skill's "state.json".
struct SkillState {
    std::string current;
    bool enabled = true;
    std::vector<std::string> history; // every version installed, first installation order
    std::map<std::string, SkillProvenance> provenance;
    bool operator==(const SkillState&) const = default;

    // Dates as ISO 8601 UTC text with whole seconds and "Z".
    JSONValue toJSON() const;
    // Every key required; nothing for anything else.
    static std::optional<SkillState> fromJSON(const JSONValue& json);
};

struct InstalledSkill {
    SkillPackage package; // of the current version
    bool enabled = false;
    std::vector<std::string> versions;
    std::optional<SkillProvenance> provenance; // of the current version
    // The current version's digest differs from the one recorded when it was
    // installed: it was edited in place, and is offered as no tool.
    bool modified = false;
    const std::string& id() const noexcept { return package.manifest.id; }
    bool operator==(const InstalledSkill&) const = default;
};

struct SkillDraft {
    std::string id; // "draft-" + 8 lower-case hex digits
    SkillPackage package;
    std::string source;
    std::vector<SkillFinding> findings;
    std::vector<SkillTestResult> tests;
    Date createdAt;
    std::map<std::string, std::string> sources;
    bool operator==(const SkillDraft&) const = default;

    // At least one test, and every test passed.
    bool testsPassed() const;
    // No blocker and testsPassed().
    bool installable() const;
};

// The drafts as of the store's last change, for readers that must not wait for
// the store (the install tool's approval text). Thread-safe.
class SkillDraftIndex {
public:
    void replace(const std::vector<SkillDraft>& drafts);
    std::optional<SkillDraft> draft(const std::string& id) const;

private:
    mutable std::mutex m_mutex; // guards m_items
    std::map<std::string, SkillDraft> m_items;
};

// The one owner of the skills folder: drafts (proposed, analysed and tested, in
// memory and under "drafts") and installed skills (numbered version folders and
// "state.json" under "installed/<skill id>"). Every operation may be called from
// any thread; changes are serialised, and a proposal's tests run without
// holding the store. After each successful change the index is refreshed and
// then every listener is called, in registration order, on the changing thread
// with no lock held; listeners of two changes may run at once, so one that
// re-registers tools serialises itself and reads tools() afresh.
// Operations throw SkillError, and the file system's errors where noted.
// Skill ids, draft ids and versions are checked before they become paths: one
// of another form is simply not found.
class SkillStore {
public:
    // Creates "installed" and "drafts" under `root`; throws the file system's error.
    SkillStore(std::filesystem::path root, tools::ProcessRunner& runner);

    void onChange(std::function<void()> listener);
    const std::filesystem::path& root() const noexcept { return m_root; }
    std::shared_ptr<const SkillDraftIndex> index() const noexcept { return m_index; }

    std::filesystem::path dir(const std::string& skillID) const;
    std::optional<SkillState> state(const std::string& skillID) const;
    void save(const SkillState& state, const std::string& skillID);

    SkillDraft propose(const SkillManifest& manifest, const std::map<std::string, std::string>& sources,
                       const std::string& source, std::stop_token stop = {});
    SkillDraft importDraft(const std::filesystem::path& folder, std::stop_token stop = {});
    std::vector<SkillDraft> allDrafts() const; // newest first
    std::optional<SkillDraft> draft(const std::string& id) const;
    void discardDraft(const std::string& id);

    InstalledSkill install(const std::string& draftID);
    std::optional<InstalledSkill> skill(const std::string& id) const;
    std::vector<InstalledSkill> installed() const; // by folder name
    // One tool per enabled, unmodified installed skill.
    std::vector<std::shared_ptr<const TARQTool>> tools() const;
    void setEnabled(bool enabled, const std::string& id);
    std::string rollback(const std::string& id);
    void activate(const std::string& id, const std::string& version);
    void uninstall(const std::string& id);

    static bool isSkillID(const std::string& id);
    static bool isDraftID(const std::string& id);

private:
    std::optional<InstalledSkill> readSkill(const std::string& id) const;
    std::vector<SkillDraft> draftsLocked() const;
    // Refreshes the index from the table; needs m_mutex held.
    void refreshIndexLocked();
    void notify();

    const std::filesystem::path m_root;
    tools::ProcessRunner& m_runner; // outlives the store
    const std::shared_ptr<SkillDraftIndex> m_index = std::make_shared<SkillDraftIndex>();
    mutable std::mutex m_mutex; // guards m_drafts and serialises changes of the folder
    std::map<std::string, SkillDraft> m_drafts;
    std::mutex m_listenersMutex; // guards m_listeners; never held while one is called
    std::vector<std::function<void()>> m_listeners;
};

} // namespace tarq::skills
