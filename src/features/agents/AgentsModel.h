#pragma once

#include "features/agents/AgentEvaluation.h"

#include "core/AgentTypes.h"
#include "core/ToolManifest.h"

#include <QObject>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::agents {

// The view model of the Agents section: the profiles, the registered tools,
// the selected profile's editable draft beside its stored copy, its
// evaluation record and the last error. Service calls run on the pool and
// land back here; each operation's `done` runs on the main thread once its
// result is applied (never when the model is gone). Assigning a field emits
// its signal only when the value changed; every in-place edit of the draft
// emits draftChanged. Main thread only.
class AgentsModel : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;
    // Told whether the change reached the stored record.
    using Stored = std::function<void(bool stored)>;

    // `services` outlives the model and every evaluation it starts.
    // `evaluationStop` ends the evaluations it starts (they outlive the
    // model otherwise).
    explicit AgentsModel(services::TARQServices& services, QObject* parent = nullptr,
                         std::stop_token evaluationStop = {});

    // The stop of the evaluations started from now on; the ones running keep theirs.
    void setEvaluationStop(std::stop_token stop) { m_evaluationStop = std::move(stop); }

    services::TARQServices& services() const noexcept { return m_services; }
    const std::vector<AgentProfile>& profiles() const noexcept { return m_profiles; }
    const std::vector<ToolManifest>& manifests() const noexcept { return m_manifests; }
    bool isLoaded() const noexcept { return m_loaded; }
    const std::optional<AgentProfile>& draft() const noexcept { return m_draft; }
    const std::optional<AgentProfile>& savedDraft() const noexcept { return m_savedDraft; }
    const std::optional<std::string>& selectedID() const noexcept { return m_selectedID; }
    const std::optional<std::string>& error() const noexcept { return m_error; }
    bool isSaving() const noexcept { return m_saving; }
    const std::optional<AgentEvalProfile>& evaluation() const noexcept { return m_evaluation; }
    bool isEvaluating() const noexcept { return m_evaluating; }
    const std::optional<std::string>& evaluationProgress() const noexcept { return m_progress; }

    // The manifests' identifiers, in their order.
    std::vector<std::string> toolIDs() const;
    // Whether the draft differs from its stored copy (order of lists counts).
    bool isDirty() const;
    // The draft's problem sentences against the listed profiles.
    std::vector<std::string> problems() const;
    // Whether the listed profiles hold this id (false for a new draft).
    bool isListed(const std::string& id) const;

    // Reads profiles and manifests; keeps a dirty draft, refreshes a clean
    // one, and selects the first profile when nothing is selected.
    void reload(Done done = {});
    // Selects a listed profile (an unknown id does nothing) and reads its
    // evaluation record; unsaved edits are dropped.
    void select(const std::string& id, Done done = {});
    // The base name, or base-2, base-3 … the first not listed.
    std::string uniqueName(const std::string& base) const;
    // Starts an unsaved profile and selects it; nothing is stored.
    void newProfile();
    // Stores a copy of a listed profile under a new id and a "-copy" name,
    // then reloads and selects it. `done` gets the copy, or none.
    void duplicate(const std::string& id, std::function<void(std::optional<AgentProfile>)> done = {});
    // Trims the name, clamps the limits, normalises the tool patterns, checks
    // and stores the draft. `done` gets whether it was stored. A built-in
    // draft is never stored.
    void save(std::function<void(bool)> done = {});
    // Back to the stored copy; a new draft is closed.
    void revert();
    // Removes the stored profile and its evaluation record, then reloads.
    void remove(const std::string& id, Done done = {});

    // Opens an edit a previous start kept: the listed profile of its id with
    // the draft's changes, else the draft as a new profile; unsaved either way.
    void resume(AgentProfile draft);
    // Edits the draft in place (dropped when there is none).
    void editDraft(const std::function<void(AgentProfile&)>& change);

    // The evaluation record: set and stored as given.
    void saveEvaluation(const AgentEvalProfile& profile, Done done = {});
    // Adds the case to the selected agent's stored record; the shown record
    // has it once it is stored. Not stored while no record is loaded, nor
    // when the write fails (the error says why).
    void addCase(const AgentEvalCase& evalCase, Stored stored = {});
    // Removes the case and its results.
    void removeCase(const std::string& caseID, Done done = {});
    // Runs every case of the stored, clean, selected profile as real agent
    // runs, one at a time, on a worker that outlives the model; does nothing
    // unless there is a record with cases, the profile is stored and clean,
    // and no evaluation runs. The results are filed under the agent that ran
    // and shown only while it is selected.
    void runEvaluation(const std::string& defaultWorkspace, Done done = {});

Q_SIGNALS:
    void profilesChanged();
    void manifestsChanged();
    void loadedChanged();
    void draftChanged();
    void savedDraftChanged();
    void selectedIDChanged();
    void errorChanged();
    void savingChanged();
    void evaluationChanged();
    void evaluatingChanged();
    void evaluationProgressChanged();

private:
    void setProfiles(std::vector<AgentProfile> profiles);
    void setDraft(std::optional<AgentProfile> draft);
    void setSavedDraft(std::optional<AgentProfile> saved);
    void setSelectedID(std::optional<std::string> id);
    void setError(std::optional<std::string> error);
    void setSaving(bool saving);
    void setEvaluation(std::optional<AgentEvalProfile> evaluation);
    void setEvaluating(bool evaluating);
    void setProgress(std::optional<std::string> progress);
    // Changes the stored record on a worker; the shown one follows once it is stored.
    void updateEvaluation(std::function<void(AgentEvalProfile&)> change, Stored stored);
    // Applies a record read or written for `agentID` while it is selected.
    void applyEvaluation(const std::string& agentID, const AgentEvalProfile& profile);
    const AgentProfile* listed(const std::string& id) const;

    services::TARQServices& m_services;
    std::stop_token m_evaluationStop;
    std::vector<AgentProfile> m_profiles;
    std::vector<ToolManifest> m_manifests;
    bool m_loaded = false;
    std::optional<AgentProfile> m_draft;
    std::optional<AgentProfile> m_savedDraft;
    std::optional<std::string> m_selectedID;
    // The person discarded a new agent and so closed the editor: a reload
    // (any change of the store) does not open the first profile instead.
    bool m_closed = false;
    std::optional<std::string> m_error;
    bool m_saving = false;
    std::optional<AgentEvalProfile> m_evaluation;
    bool m_evaluating = false;
    std::optional<std::string> m_progress;
};

} // namespace tarq::features::agents
