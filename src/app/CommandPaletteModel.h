#pragma once

#include "persistence/WorkflowRow.h"

#include "core/RunRecord.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace tarq::ui {
class AppModel;
}

namespace tarq::app {

class ShellServices;

// One thing the palette can do.
struct PaletteEntry {
    std::string id; // "section-…", "action-stop", "action-onboarding", "action-templates",
                    // "settings-…", "wf-…", "wfc-…", "run-…"
    QString title;
    QString subtitle; // empty: none
    std::string symbol;
    std::function<void(ui::AppModel&)> action;
};

// The entries in display order: every section, the emergency stop, the
// welcome guide, the template gallery, each pane of Settings (its subtitle
// says what it holds), each workflow twice (studio, code) and then the runs
// given. `relative` writes a run's start time ("3 hr. ago"); `showTemplates`
// opens the gallery over Workflow Studio (unset: the entry opens the section).
std::vector<PaletteEntry>
paletteEntries(const std::vector<persistence::WorkflowRow>& workflows,
               const std::vector<RunRecord>& runs,
               const std::function<std::string(std::optional<Date>)>& relative,
               std::function<void(ui::AppModel&)> showTemplates = {});

// The query as matched: horizontal white space trimmed at both ends (line
// breaks kept), lower-cased.
QString normalizedPaletteQuery(const QString& query);

// The command palette's state: the entries, the query, the filtered list and
// the highlighted row. Typing resets the highlight to the first row; running
// an entry first asks for the palette to close (dismissRequested), then acts
// on the application state. Main thread only.
class CommandPaletteModel : public QObject {
    Q_OBJECT
public:
    CommandPaletteModel(ui::AppModel& model, ShellServices* services, QObject* parent = nullptr);

    // Builds the entries on a worker; they arrive in one step (entriesChanged).
    // Without services only the sections and actions are listed.
    void load();
    void setEntries(std::vector<PaletteEntry> entries);
    const std::vector<PaletteEntry>& entries() const { return m_entries; }
    // The entries that match the query, in entry order.
    std::vector<const PaletteEntry*> filtered() const;

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    int selection() const { return m_selection; }
    void moveDown();
    void moveUp();
    // Runs the filtered entry at `index`; false (and nothing happens) when
    // the index is outside the filtered list.
    bool run(int index);

Q_SIGNALS:
    void entriesChanged();
    void queryChanged();
    void selectionChanged();
    void dismissRequested();

private:
    void setSelection(int selection);

    ui::AppModel& m_model; // outlives the palette
    ShellServices* m_services;
    std::vector<PaletteEntry> m_entries;
    QString m_query;
    int m_selection = 0;
};

} // namespace tarq::app
