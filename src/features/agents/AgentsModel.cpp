#include "features/agents/AgentsModel.h"

#include "features/agents/AgentValidation.h"
#include "features/agents/ToolGrantTree.h"

#include "ui/Background.h"
#include "ui/manage/BudgetEditor.h"
#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"

#include "core/UUID.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <fmt/format.h>

namespace tarq::features::agents {

namespace {

template <class T> bool assign(T& field, T value) {
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

std::string joined(const std::vector<std::string>& sentences) {
    std::string text;
    for (const auto& sentence : sentences)
        text += (text.empty() ? "" : " ") + sentence;
    return text;
}

struct Loaded {
    std::vector<AgentProfile> profiles;
    std::vector<ToolManifest> manifests;
};

} // namespace

AgentsModel::AgentsModel(services::TARQServices& services, QObject* parent, std::stop_token evaluationStop)
    : QObject(parent), m_services(services), m_evaluationStop(std::move(evaluationStop)) {}

std::vector<std::string> AgentsModel::toolIDs() const {
    std::vector<std::string> ids;
    ids.reserve(m_manifests.size());
    for (const auto& manifest : m_manifests)
        ids.push_back(manifest.identifier);
    return ids;
}

bool AgentsModel::isDirty() const {
    if (!m_draft && !m_savedDraft)
        return false;
    if (!m_draft || !m_savedDraft)
        return true;
    return *m_draft != *m_savedDraft;
}

std::vector<std::string> AgentsModel::problems() const {
    if (!m_draft)
        return {};
    return AgentValidation::problems(*m_draft, m_profiles);
}

const AgentProfile* AgentsModel::listed(const std::string& id) const {
    const auto found = std::ranges::find(m_profiles, id, &AgentProfile::id);
    return found == m_profiles.end() ? nullptr : &*found;
}

bool AgentsModel::isListed(const std::string& id) const { return listed(id) != nullptr; }

void AgentsModel::reload(Done done) {
    auto& services = m_services;
    ui::runInBackground<Loaded>(
        this,
        [&services] {
            Loaded loaded{services.agents().all(), services.registry().manifests()};
            std::ranges::stable_sort(loaded.manifests, {}, &ToolManifest::identifier);
            return loaded;
        },
        [this, done = std::move(done)](std::expected<Loaded, std::string> result) {
            // The directory and the registry always answer; a thrown store error
            // leaves the lists as they were.
            if (result) {
                setProfiles(std::move(result->profiles));
                if (assign(m_manifests, std::move(result->manifests)))
                    Q_EMIT manifestsChanged();
            }
            if (assign(m_loaded, true))
                Q_EMIT loadedChanged();
            if (m_selectedID) {
                if (const auto* profile = listed(*m_selectedID); profile && !isDirty()) {
                    const AgentProfile copy = *profile;
                    setSavedDraft(copy);
                    setDraft(copy);
                }
            } else if (!m_closed && !m_profiles.empty()) {
                select(m_profiles.front().id, done);
                return;
            }
            if (done)
                done();
        });
}

void AgentsModel::select(const std::string& id, Done done) {
    const auto* profile = listed(id);
    if (!profile) {
        if (done)
            done();
        return;
    }
    const AgentProfile copy = *profile;
    m_closed = false;
    setSelectedID(id);
    setSavedDraft(copy);
    setDraft(copy);
    setError(std::nullopt);
    auto& store = m_services.store();
    ui::runInBackground<std::optional<AgentEvalProfile>>(
        this, [&store, id] { return AgentEvaluation::load(store, id); },
        [this, id, done = std::move(done)](auto result) {
            const auto record = result ? *result : std::nullopt;
            if (m_selectedID == id)
                setEvaluation(record.value_or(AgentEvalProfile{id, {}, {}}));
            if (done)
                done();
        });
}

std::string AgentsModel::uniqueName(const std::string& base) const {
    const auto inUse = [this](const std::string& name) {
        return std::ranges::find(m_profiles, name, &AgentProfile::name) != m_profiles.end();
    };
    if (!inUse(base))
        return base;
    for (int n = 2;; ++n) {
        auto candidate = fmt::format("{}-{}", base, n);
        if (!inUse(candidate))
            return candidate;
    }
}

void AgentsModel::newProfile() {
    AgentProfile profile;
    profile.id = randomUUIDString();
    profile.name = uniqueName("my-agent");
    profile.role = "worker";
    profile.model = ModelRef{ProviderID::anthropic(), ""};
    profile.budget = Budget::standard();
    profile.toolPatterns = {"filesystem.list", "filesystem.read", "filesystem.search",
                            "filesystem.metadata"};
    profile.memoryScopes = {"session"};
    profile.maxConcurrency = 1;
    profile.builtIn = false;
    m_closed = false;
    setSelectedID(profile.id);
    setSavedDraft(std::nullopt);
    setDraft(profile);
    setError(std::nullopt);
    setEvaluation(AgentEvalProfile{profile.id, {}, {}});
}

void AgentsModel::resume(AgentProfile draft) {
    if (isListed(draft.id)) {
        select(draft.id);
        setDraft(std::move(draft));
        return;
    }
    m_closed = false;
    setSelectedID(draft.id);
    setSavedDraft(std::nullopt);
    setEvaluation(AgentEvalProfile{draft.id, {}, {}});
    setDraft(std::move(draft));
    setError(std::nullopt);
}

void AgentsModel::duplicate(const std::string& id,
                            std::function<void(std::optional<AgentProfile>)> done) {
    const auto* source = listed(id);
    if (!source) {
        if (done)
            done(std::nullopt);
        return;
    }
    AgentProfile copy = *source;
    copy.id = randomUUIDString();
    copy.builtIn = false;
    copy.name = uniqueName(source->name + "-copy");
    auto& agents = m_services.agents();
    ui::runInBackground<bool>(
        this, [&agents, copy] { agents.save(copy); return true; },
        [this, copy, done = std::move(done)](std::expected<bool, std::string> result) {
            if (!result) {
                setError(ui::ManageText::describe(result.error()).toStdString());
                if (done)
                    done(std::nullopt);
                return;
            }
            reload([this, copy, done] {
                select(copy.id, [copy, done] {
                    if (done)
                        done(copy);
                });
            });
        });
}

void AgentsModel::save(std::function<void(bool)> done) {
    const auto finish = [&done](bool stored) {
        if (done)
            done(stored);
    };
    if (!m_draft || m_draft->builtIn)
        return finish(false);
    AgentProfile prepared = *m_draft;
    prepared.name = AgentValidation::trimmedName(prepared.name);
    prepared.budget = ui::BudgetBounds::clamped(prepared.budget);
    prepared.maxConcurrency = std::clamp<std::int64_t>(prepared.maxConcurrency, 1, 16);
    prepared.toolPatterns = ToolGrantTree::normalized(prepared.toolPatterns);
    if (const auto found = AgentValidation::problems(prepared, m_profiles); !found.empty()) {
        setError(joined(found));
        return finish(false);
    }
    setSaving(true);
    auto& agents = m_services.agents();
    ui::runInBackground<std::vector<AgentProfile>>(
        this, [&agents, prepared] { agents.save(prepared); return agents.all(); },
        [this, prepared, done = std::move(done)](std::expected<std::vector<AgentProfile>, std::string> result) {
            if (!result) {
                setError(ui::ManageText::describe(result.error()).toStdString());
                setSaving(false);
                if (done)
                    done(false);
                return;
            }
            // The stored copy first, so the draft never reads as dirty in between.
            setSavedDraft(prepared);
            setDraft(prepared);
            setError(std::nullopt);
            setProfiles(std::move(*result));
            setSaving(false);
            if (done)
                done(true);
        });
}

void AgentsModel::revert() {
    setDraft(m_savedDraft);
    setError(std::nullopt);
    if (!m_savedDraft) {
        m_closed = true;
        setSelectedID(std::nullopt);
    }
}

void AgentsModel::remove(const std::string& id, Done done) {
    auto& services = m_services;
    ui::runInBackground<bool>(
        this,
        [&services, id] {
            services.agents().remove(id);
            try {
                AgentEvaluation::remove(services.store(), id);
            } catch (const std::exception&) {
                // The profile is gone; a stale record is harmless and cleaned later.
            }
            return true;
        },
        [this, id, done = std::move(done)](std::expected<bool, std::string> result) {
            if (!result) {
                setError(ui::ManageText::describe(result.error()).toStdString());
                if (done)
                    done();
                return;
            }
            if (m_selectedID == id) {
                setSelectedID(std::nullopt);
                setDraft(std::nullopt);
                setSavedDraft(std::nullopt);
                setEvaluation(std::nullopt);
            }
            reload(done);
        });
}

void AgentsModel::editDraft(const std::function<void(AgentProfile&)>& change) {
    if (!m_draft)
        return;
    change(*m_draft);
    Q_EMIT draftChanged();
}

void AgentsModel::saveEvaluation(const AgentEvalProfile& profile, Done done) {
    setEvaluation(profile);
    auto& store = m_services.store();
    ui::runInBackground<bool>(
        this, [&store, profile] { AgentEvaluation::put(store, profile); return true; },
        [this, done = std::move(done)](std::expected<bool, std::string> result) {
            if (!result)
                setError(ui::ManageText::describe(result.error()).toStdString());
            if (done)
                done();
        });
}

void AgentsModel::addCase(const AgentEvalCase& evalCase, Stored stored) {
    updateEvaluation(
        [evalCase](AgentEvalProfile& profile) {
            if (std::ranges::find(profile.cases, evalCase.id, &AgentEvalCase::id) == profile.cases.end())
                profile.cases.push_back(evalCase);
        },
        std::move(stored));
}

void AgentsModel::removeCase(const std::string& caseID, Done done) {
    updateEvaluation(
        [caseID](AgentEvalProfile& profile) {
            std::erase_if(profile.cases, [&](const AgentEvalCase& c) { return c.id == caseID; });
            std::erase_if(profile.results, [&](const AgentEvalResult& r) { return r.caseID == caseID; });
        },
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

void AgentsModel::updateEvaluation(std::function<void(AgentEvalProfile&)> change, Stored stored) {
    if (!m_evaluation) {
        setError("The evaluation cases are not loaded yet, so nothing was changed. Try again in a moment.");
        if (stored)
            stored(false);
        return;
    }
    // Applied to the stored record, so results an evaluation stored meanwhile
    // stay; shown once stored, so a failed write shows nothing it did not keep.
    auto& store = m_services.store();
    const std::string agentID = m_evaluation->agentID;
    ui::runInBackground<AgentEvalProfile>(
        this, [&store, agentID, change] { return AgentEvaluation::update(store, agentID, change); },
        [this, agentID, stored = std::move(stored)](std::expected<AgentEvalProfile, std::string> result) {
            if (result)
                applyEvaluation(agentID, *result);
            else
                setError(ui::ManageText::describe(result.error()).toStdString());
            if (stored)
                stored(result.has_value());
        });
}

void AgentsModel::runEvaluation(const std::string& defaultWorkspace, Done done) {
    if (!m_evaluation || !m_savedDraft || isDirty() || m_evaluation->cases.empty() || m_evaluating) {
        if (done)
            done();
        return;
    }
    setEvaluating(true);
    setError(std::nullopt);
    const std::string agentID = m_evaluation->agentID;
    const std::string agentName = m_savedDraft->name;
    const auto cases = m_evaluation->cases;
    // Delivered only while the model lives (checked on the main thread).
    QPointer<QObject> guard(this);
    AgentsModel* model = this;
    auto& services = m_services;
    // The job belongs to no screen: it stores its results itself and only
    // reports back while the model lives.
    ui::backgroundPool().start([&services, guard, model, agentID, agentName, cases, defaultWorkspace,
                                stop = m_evaluationStop, done = std::move(done)] {
        std::optional<AgentEvalProfile> stored;
        std::optional<std::string> failure;
        try {
            stored = AgentEvaluation::run(services, agentID, agentName, cases, defaultWorkspace,
                                          [guard, model](int n, int total) {
                                              ui::postToMainThread(guard, [model, n, total] {
                                                  model->setProgress(fmt::format("Case {} of {}", n, total));
                                              });
                                          },
                                          stop);
        } catch (...) {
            failure = ui::describeCurrentException();
        }
        ui::postToMainThread(guard, [model, agentID, stored, failure, done] {
            if (failure)
                model->setError(ui::ManageText::describe(*failure).toStdString());
            if (stored)
                model->applyEvaluation(agentID, *stored);
            model->setEvaluating(false);
            model->setProgress(std::nullopt);
            if (done)
                done();
        });
    });
}

void AgentsModel::applyEvaluation(const std::string& agentID, const AgentEvalProfile& profile) {
    if (m_selectedID == agentID)
        setEvaluation(profile);
}

void AgentsModel::setProfiles(std::vector<AgentProfile> profiles) {
    if (assign(m_profiles, std::move(profiles)))
        Q_EMIT profilesChanged();
}
void AgentsModel::setDraft(std::optional<AgentProfile> draft) {
    if (assign(m_draft, std::move(draft)))
        Q_EMIT draftChanged();
}
void AgentsModel::setSavedDraft(std::optional<AgentProfile> saved) {
    if (assign(m_savedDraft, std::move(saved)))
        Q_EMIT savedDraftChanged();
}
void AgentsModel::setSelectedID(std::optional<std::string> id) {
    if (assign(m_selectedID, std::move(id)))
        Q_EMIT selectedIDChanged();
}
void AgentsModel::setError(std::optional<std::string> error) {
    if (assign(m_error, std::move(error)))
        Q_EMIT errorChanged();
}
void AgentsModel::setSaving(bool saving) {
    if (assign(m_saving, saving))
        Q_EMIT savingChanged();
}
void AgentsModel::setEvaluation(std::optional<AgentEvalProfile> evaluation) {
    if (assign(m_evaluation, std::move(evaluation)))
        Q_EMIT evaluationChanged();
}
void AgentsModel::setEvaluating(bool evaluating) {
    if (assign(m_evaluating, evaluating))
        Q_EMIT evaluatingChanged();
}
void AgentsModel::setProgress(std::optional<std::string> progress) {
    if (assign(m_progress, std::move(progress)))
        Q_EMIT evaluationProgressChanged();
}

} // namespace tarq::features::agents
