#include "skills/SkillStore.h"

#include "skills/SkillError.h"
#include "skills/SkillFiles.h"

#include "core/Regex.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <algorithm>
#include <system_error>

namespace tarq::skills {

namespace fs = std::filesystem;

namespace {

bool matchesWhole(std::string_view pattern, const std::string& text) {
    static const Regex skill = Regex::compile(R"(skill\.[a-z][A-Za-z0-9]{1,48})").value();
    static const Regex draft = Regex::compile(R"(draft-[0-9a-f]{8})").value();
    const Regex& regex = pattern == "skill" ? skill : draft;
    return regex.matchesWhole(text).value_or(false);
}

// A version that can name a folder: what the manifest check admits, and no
// path syntax.
bool isVersionName(const std::string& version) {
    return SkillManifest::semver(version).has_value() && version.find('/') == std::string::npos &&
           version != "." && version != "..";
}

std::optional<SkillProvenance> provenanceFromJSON(const JSONValue& json) {
    const JSONValue* source = json.find("source");
    const JSONValue* installedAt = json.find("installedAt");
    const JSONValue* digest = json.find("digest");
    const JSONValue* warnings = json.find("warnings");
    const JSONValue* passed = json.find("testsPassed");
    const JSONValue* total = json.find("testsTotal");
    if (!source || !source->isString() || !installedAt || !installedAt->isString() || !digest ||
        !digest->isString() || !warnings || !warnings->isInt() || !passed || !passed->isInt() ||
        !total || !total->isInt()) {
        return std::nullopt;
    }
    const std::string& dateText = *installedAt->asString();
    std::optional<Date> date = Date::fromISO8601(dateText);
    if (!date || !dateText.ends_with('Z')) return std::nullopt;
    return SkillProvenance{*source->asString(), *date, *digest->asString(), *warnings->intValue(),
                           *passed->intValue(), *total->intValue()};
}

std::int64_t countOf(const std::vector<SkillFinding>& findings, SkillFinding::Severity severity) {
    return std::ranges::count(findings, severity, &SkillFinding::severity);
}

// Copies the package's listed files and its manifest, nothing else, into a
// fresh folder beside `destination` that then takes its place.
void copyPackage(const SkillPackage& package, const fs::path& destination) {
    fs::path staging = destination;
    staging += ".tmp-" + randomUUIDString().substr(0, 8);
    try {
        fs::create_directories(staging);
        std::vector<std::string> names{std::string(SkillManifest::fileName)};
        for (const auto& [path, sum] : package.manifest.checksums) names.push_back(path);
        for (const std::string& name : names) {
            std::optional<std::string> bytes = files::readRegularFile(package.directory / name);
            if (!bytes) throw SkillError::io("cannot read " + name);
            fs::path target = staging / name;
            fs::create_directories(target.parent_path());
            files::writeAtomically(target, *bytes);
        }
        fs::rename(staging, destination);
    } catch (...) {
        files::removeQuietly(staging);
        throw;
    }
}

} // namespace

JSONValue SkillState::toJSON() const {
    JSONValue::Object records;
    for (const auto& [version, record] : provenance) {
        records.emplace(version, JSONValue::object({{"source", record.source},
                                                    {"installedAt", record.installedAt.iso8601()},
                                                    {"digest", record.digest},
                                                    {"warnings", record.warnings},
                                                    {"testsPassed", record.testsPassed},
                                                    {"testsTotal", record.testsTotal}}));
    }
    JSONValue::Array versions(history.begin(), history.end());
    return JSONValue::object({{"current", current},
                              {"enabled", enabled},
                              {"history", JSONValue(std::move(versions))},
                              {"provenance", JSONValue(std::move(records))}});
}

std::optional<SkillState> SkillState::fromJSON(const JSONValue& json) {
    const JSONValue* current = json.find("current");
    const JSONValue* enabled = json.find("enabled");
    const JSONValue* history = json.find("history");
    const JSONValue* provenance = json.find("provenance");
    if (!current || !current->isString() || !enabled || !enabled->isBool() || !history ||
        !history->isArray() || !provenance || !provenance->isObject()) {
        return std::nullopt;
    }
    SkillState state;
    state.current = *current->asString();
    state.enabled = *enabled->boolValue();
    for (const JSONValue& version : *history->asArray()) {
        if (!version.isString()) return std::nullopt;
        state.history.push_back(*version.asString());
    }
    for (const auto& [version, record] : *provenance->asObject()) {
        std::optional<SkillProvenance> read = provenanceFromJSON(record);
        if (!read) return std::nullopt;
        state.provenance.emplace(version, std::move(*read));
    }
    return state;
}

bool SkillDraft::testsPassed() const {
    return !tests.empty() && std::ranges::all_of(tests, &SkillTestResult::passed);
}

bool SkillDraft::installable() const { return !SkillAnalyzer::hasBlocker(findings) && testsPassed(); }

void SkillDraftIndex::replace(const std::vector<SkillDraft>& drafts) {
    std::map<std::string, SkillDraft> items;
    for (const SkillDraft& draft : drafts) items.emplace(draft.id, draft);
    std::lock_guard lock(m_mutex);
    m_items = std::move(items);
}

std::optional<SkillDraft> SkillDraftIndex::draft(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(id);
    if (found == m_items.end()) return std::nullopt;
    return found->second;
}

SkillStore::SkillStore(fs::path root, tools::ProcessRunner& runner)
    : m_root(std::move(root)), m_runner(runner) {
    fs::create_directories(m_root / "installed");
    fs::create_directories(m_root / "drafts");
}

bool SkillStore::isSkillID(const std::string& id) { return matchesWhole("skill", id); }
bool SkillStore::isDraftID(const std::string& id) { return matchesWhole("draft", id); }

void SkillStore::onChange(std::function<void()> listener) {
    std::lock_guard lock(m_listenersMutex);
    m_listeners.push_back(std::move(listener));
}

fs::path SkillStore::dir(const std::string& skillID) const {
    if (!isSkillID(skillID)) throw SkillError::notFound(skillID);
    return m_root / "installed" / skillID;
}

std::optional<SkillState> SkillStore::state(const std::string& skillID) const {
    if (!isSkillID(skillID)) return std::nullopt;
    std::optional<std::string> text = files::readRegularFile(dir(skillID) / "state.json");
    if (!text) return std::nullopt;
    try {
        return SkillState::fromJSON(JSONValue::parse(*text));
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

void SkillStore::save(const SkillState& state, const std::string& skillID) {
    std::string text = state.toJSON().serialized(true);
    text += '\n';
    files::writeAtomically(dir(skillID) / "state.json", text);
}

void SkillStore::notify() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_listenersMutex);
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) listener();
}

std::vector<SkillDraft> SkillStore::draftsLocked() const {
    std::vector<SkillDraft> drafts;
    for (const auto& [id, draft] : m_drafts) drafts.push_back(draft);
    std::ranges::stable_sort(drafts, [](const SkillDraft& a, const SkillDraft& b) {
        return a.createdAt > b.createdAt;
    });
    return drafts;
}

void SkillStore::refreshIndexLocked() { m_index->replace(draftsLocked()); }

SkillDraft SkillStore::propose(const SkillManifest& manifest,
                               const std::map<std::string, std::string>& sources,
                               const std::string& source, std::stop_token stop) {
    std::string id = "draft-" + unicode::lowercased(randomUUIDString().substr(0, 8));
    fs::path folder = m_root / "drafts" / id;
    SkillPackage package;
    try {
        package = SkillPackage::write(manifest, sources, folder);
    } catch (...) {
        files::removeQuietly(folder);
        throw;
    }
    SkillDraft draft;
    draft.id = id;
    draft.package = package;
    draft.source = source;
    draft.findings = SkillAnalyzer::analyze(package, m_runner, stop);
    draft.tests = SkillTestRunner::run(package, m_runner, stop);
    draft.createdAt = Date::now();
    draft.sources = sources;
    {
        std::lock_guard lock(m_mutex);
        m_drafts[id] = draft;
        refreshIndexLocked();
    }
    notify();
    return draft;
}

SkillDraft SkillStore::importDraft(const fs::path& folder, std::stop_token stop) {
    SkillPackage package = SkillPackage::load(folder);
    std::map<std::string, std::string> sources;
    for (const std::string& path : SkillPackage::files(folder)) {
        std::string text = files::readRegularFile(folder / path).value_or("");
        sources.emplace(path, unicode::isValidUTF8(text) ? text : std::string());
    }
    std::string name = folder.filename().empty() ? folder.parent_path().filename().string()
                                                 : folder.filename().string();
    return propose(package.manifest, sources, "import:" + name, stop);
}

std::vector<SkillDraft> SkillStore::allDrafts() const {
    std::lock_guard lock(m_mutex);
    return draftsLocked();
}

std::optional<SkillDraft> SkillStore::draft(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_drafts.find(id);
    if (found == m_drafts.end()) return std::nullopt;
    return found->second;
}

void SkillStore::discardDraft(const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_drafts.erase(id)) return;
        if (isDraftID(id)) files::removeQuietly(m_root / "drafts" / id);
        refreshIndexLocked();
    }
    notify();
}

InstalledSkill SkillStore::install(const std::string& draftID) {
    std::string skillID;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_drafts.find(draftID);
        if (found == m_drafts.end() || !isDraftID(draftID)) throw SkillError::notFound(draftID);
        const SkillDraft& draft = found->second;
        SkillPackage package = SkillPackage::load(m_root / "drafts" / draftID);
        if (package.digest != draft.package.digest) throw SkillError::checksumMismatch("draft " + draftID);
        if (SkillAnalyzer::hasBlocker(draft.findings)) {
            std::vector<std::string> problems;
            for (const SkillFinding& finding : draft.findings) {
                if (finding.severity != SkillFinding::Severity::blocker) continue;
                problems.push_back(finding.file + ":" + std::to_string(finding.line) + " " + finding.message);
            }
            throw SkillError::invalid(std::move(problems));
        }
        if (draft.tests.empty()) throw SkillError::invalid("the skill has no tests; at least one is required");
        std::vector<std::string> failed;
        for (const SkillTestResult& test : draft.tests) {
            if (!test.passed) failed.push_back("test " + test.name + ": " + test.detail);
        }
        if (!failed.empty()) throw SkillError::invalid(std::move(failed));

        skillID = package.manifest.id;
        const std::string& version = package.manifest.version;
        const fs::path destination = dir(skillID) / version;
        SkillState state = this->state(skillID).value_or(SkillState{});
        std::error_code error;
        if (!fs::exists(fs::symlink_status(destination, error))) {
            fs::create_directories(dir(skillID));
            copyPackage(package, destination);
        } else {
            std::optional<SkillPackage> existing;
            try {
                existing = SkillPackage::load(destination);
            } catch (const std::exception&) {
            }
            if (!existing || existing->digest != package.digest) {
                throw SkillError::invalid("version " + version + " of " + skillID +
                                          " is already installed with different content; raise the version number");
            }
        }
        if (std::ranges::find(state.history, version) == state.history.end()) state.history.push_back(version);
        state.provenance[version] = SkillProvenance{
            draft.source,
            Date::now(),
            package.digest,
            countOf(draft.findings, SkillFinding::Severity::warning),
            static_cast<std::int64_t>(std::ranges::count(draft.tests, true, &SkillTestResult::passed)),
            static_cast<std::int64_t>(draft.tests.size())};
        state.current = version;
        state.enabled = true;
        save(state, skillID);
        m_drafts.erase(found);
        files::removeQuietly(m_root / "drafts" / draftID);
        refreshIndexLocked();
    }
    notify();
    std::optional<InstalledSkill> installed = skill(skillID);
    if (!installed) throw SkillError::io("installation of " + skillID + " could not be read back");
    return *installed;
}

std::optional<InstalledSkill> SkillStore::readSkill(const std::string& id) const {
    std::optional<SkillState> state = this->state(id);
    if (!state || !isVersionName(state->current)) return std::nullopt;
    InstalledSkill skill;
    try {
        skill.package = SkillPackage::load(dir(id) / state->current);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    skill.enabled = state->enabled;
    skill.versions = state->history;
    if (auto found = state->provenance.find(state->current); found != state->provenance.end()) {
        skill.provenance = found->second;
    }
    // Without a record there is nothing it was installed as: not to be trusted either.
    skill.modified = !skill.provenance || skill.provenance->digest != skill.package.digest;
    return skill;
}

std::optional<InstalledSkill> SkillStore::skill(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    return readSkill(id);
}

std::vector<InstalledSkill> SkillStore::installed() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(m_root / "installed", error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::ranges::sort(names);
    std::vector<InstalledSkill> skills;
    for (const std::string& name : names) {
        if (std::optional<InstalledSkill> skill = readSkill(name)) skills.push_back(std::move(*skill));
    }
    return skills;
}

std::vector<std::shared_ptr<const TARQTool>> SkillStore::tools() const {
    std::vector<std::shared_ptr<const TARQTool>> tools;
    for (const InstalledSkill& skill : installed()) {
        if (skill.enabled && !skill.modified) tools.push_back(std::make_shared<SkillTool>(skill.package, m_runner));
    }
    return tools;
}

void SkillStore::setEnabled(bool enabled, const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        std::optional<SkillState> state = this->state(id);
        if (!state) throw SkillError::notFound(id);
        state->enabled = enabled;
        save(*state, id);
    }
    notify();
}

std::string SkillStore::rollback(const std::string& id) {
    std::string target;
    {
        std::lock_guard lock(m_mutex);
        std::optional<SkillState> state = this->state(id);
        if (!state) throw SkillError::notFound(id);
        auto position = std::ranges::find(state->history, state->current);
        if (position == state->history.end() || position == state->history.begin()) {
            throw SkillError::invalid(id + " has no earlier version to return to");
        }
        target = *std::prev(position);
        if (!isVersionName(target)) throw SkillError::notFound(id + " " + target);
        SkillPackage::load(dir(id) / target);
        state->current = target;
        save(*state, id);
    }
    notify();
    return target;
}

void SkillStore::activate(const std::string& id, const std::string& version) {
    {
        std::lock_guard lock(m_mutex);
        std::optional<SkillState> state = this->state(id);
        if (!state || !isVersionName(version) ||
            std::ranges::find(state->history, version) == state->history.end()) {
            throw SkillError::notFound(id + " " + version);
        }
        SkillPackage::load(dir(id) / version);
        state->current = version;
        save(*state, id);
    }
    notify();
}

void SkillStore::uninstall(const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        if (!state(id)) throw SkillError::notFound(id);
        fs::remove_all(dir(id));
    }
    notify();
}

} // namespace tarq::skills
