#pragma once

#include "ui/drafts/DraftRegistry.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace tarq::services {
class TARQServices;
}

namespace tarq::ui {

// How many edits would be lost if the application ended now.
struct UnsavedCount {
    int workflows = 0;
    int scripts = 0;
    int agents = 0; // the agent profile being edited, 0 or 1
    // The nouns of the forms with text waiting for their own Save ("schedule", "skill").
    std::vector<QString> forms;
    // The nouns of the fields with typed text no model or form takes
    // (ui::typed): "field", "message".
    std::vector<QString> typed;

    bool empty() const noexcept {
        return workflows == 0 && scripts == 0 && agents == 0 && forms.empty() && typed.empty();
    }
    bool operator==(const UnsavedCount&) const = default;
};
// "2 workflows and 1 script have unsaved changes", "1 workflow has unsaved changes",
// "1 workflow and 1 agent have unsaved changes", "1 workflow and 1 schedule have unsaved changes".
QString unsavedSummary(const UnsavedCount& count);
// "a", "a and b", "a, b and c".
QString spokenList(QStringList items);

// The unsaved edits of one window's state, as the state's DraftRegistry
// holds them: the records its writers give now (the studios' edits, the
// script buffers, the agent profile being edited, the forms under the
// window and the state with a Save of their own, typed and held text), each
// counted, named, saved, discarded and kept through its source. A writer not
// made yet holds nothing, and none is made here. Main thread only; the
// application state, the services and the window outlive it.
class UnsavedWork {
public:
    UnsavedWork(ui::AppModel& app, services::TARQServices& services, QWidget* window = nullptr);

    // A workflow edited in both studios counts once.
    UnsavedCount count() const;
    // What count() counts, each as the person knows it, in the same order:
    // "“Tidy downloads”", "“Untitled workflow”", "the Bash script",
    // "the agent “Researcher”".
    QStringList names() const;
    // What Save all does with a workflow that has more than one unsaved edit
    // (in both studios, or several in the workflow studio), one sentence each.
    QStringList sharedEdits() const;
    // What an as-typed write would keep now (writeAsTyped with the forms),
    // as one set to tell whether it changed since the last write.
    std::set<std::string> asTyped() const;
    // Saves each edit as its own screen's Save does, one after another, one
    // edit per workflow: the workflow studio's before the code studio's, the
    // agent profile and the forms last (a form that cannot be saved from
    // outside stops it, shown). The
    // other edits of a saved workflow are kept as drafts for the next start.
    // The first one not saved (errors, a rewrite to confirm, a failure) ends
    // it with `done(false)`, its screen shown with its problems.
    void saveAll(std::function<void(bool saved)> done);
    // Drops every edit asked about: the typed text in view and held, and
    // every draft kept of it (in the store and in the keyring), the studios'
    // stored drafts too, so that none comes back. `done` once all is written.
    void discardAll(std::function<void()> done = {});
    // For an end of the desktop session that allows no question: every edit
    // stored as a draft the studios reopen on the next start (the scripts'
    // buffers with the stored workbench). `done` once all is written, with
    // whether every write was; a failed one is told in the banner.
    // The typed text of fields that have no Save of their own (and, for an
    // end that cannot ask, of the forms' fields too, a password's excepted)
    // is stored as well; the next start gives it back (adoptTypedDrafts).
    // `tell`: a failed write is said in the banner (not for the writes made while typing).
    void keepAsDrafts(std::function<void(bool kept)> done, bool tell = true);

    // Writes what would be lost now as what is kept for the next start,
    // whole, off the main thread: the studios' drafts and the typed text
    // (`withForms`: the forms' too, as an end that cannot ask keeps them),
    // so that a draft ended since the last write goes; the workflow studio's
    // drafts in one transaction with the names the next start's note reads.
    // The script buffers
    // are kept only by storing the workbench, which saves them, so not here.
    // `done` once all is written, with the first write's failure, if any.
    void writeAsTyped(std::function<void(std::optional<std::string> failure)> done,
                      bool withForms = false);

    // The typed text the previous start kept, held until a field of its
    // owner shows again; `done` with the names of what was kept, as the quit
    // question named them (none: nothing kept), and of what an end could not
    // keep, each with why ("… (the keyring did not answer)"), told once: a
    // kept draft is named again only once it changed. The stored copy
    // stays until each draft ends (saved, sent, discarded, replaced): every
    // later write holds only what is typed or held then.
    static void adoptTypedDrafts(ui::AppModel& app, services::TARQServices& services,
                                 std::function<void(QStringList names, QStringList notKept)> done);
    // What would be kept now: the typed text (`withForms`: the forms' too),
    // and the names of everything unsaved.
    KeptWork keptWork(bool withForms) const;
    // Stores what a Quit leaves typed (nothing: the stored copy goes).
    void storeTypedDrafts(std::function<void(std::optional<std::string> failure)> done,
                          bool withForms = false) const;
    // Whether some of what is unsaved is typed text that only a draft keeps.
    bool hasTypedText() const;

    // How many writes the registry took so far: a mark for isConfirmed.
    std::uint64_t writes() const;
    // Whether every open draft is confirmed as it is now by a write taken
    // after `since` writes: the store took it, and for a key the keyring;
    // the agent profile and the forms, which have no draft of their own, by
    // a keep that kept them whole and all else.
    bool isConfirmed(std::uint64_t since) const;
    // Whether a draft changed since it was last written, or ended while the store still holds it.
    bool changedSinceWritten() const;
    // An end's keep reported: what is confirmed now is what it kept.
    void markKept() const;
    // Whether the last keep kept every open draft as it is now.
    bool isKept() const;

private:
    ui::DraftScope scope() const;
    // Every open draft, as the registry's sources give them now.
    std::vector<ui::DraftRecord> records() const;
    // Those that have a draft.
    std::vector<ui::DraftRecord> drafted() const;
    // `done` after `source`'s own store, which took its drafts as they are now when it reports no failure.
    ui::DraftDone storedBy(const ui::DraftSource& source, ui::DraftDone done) const;

    ui::AppModel& m_app;
    services::TARQServices& m_services;
    QWidget* m_window;
};

} // namespace tarq::ui
