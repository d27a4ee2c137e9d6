#pragma once

#include "ui/drafts/DraftStore.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace tarq::services {
class TARQServices;
}

namespace tarq::ui {

class AppModel;

// What a draft is, which says how it is counted, saved and kept.
enum class DraftKind {
    workflowStudio, // an unsaved edit of the Workflow Studio, its canvas or a draft
    codeStudio,     // the Code Studio's workflow text
    script,         // a Scripts buffer
    agentProfile,   // the agent profile being edited
    form,           // a form with its own Save (ui::UnsavedForm), in view
    keptForm,       // a form kept whole whose screen went (ui::KeptForm)
    typedField,     // a field's typed text with no Save of its own
    heldText,       // typed text held out of view or from the previous start
    agentMessage,   // the Agent box's message of a conversation
    key,            // a key typed and not saved, kept only in the keyring
};

// What a record's current revision went through: typed (nothing took it),
// written (the store took it), confirmed (for a key, the keyring took it;
// for the rest written is confirmed). An ended draft (saved, sent,
// discarded, replaced) is no record any more.
enum class DraftState { typed, written, confirmed };

// One draft as its source gives it now.
struct DraftRecord {
    // Names it across starts.
    std::string key;
    // The document it belongs to ("workflow:<id>", "schedule:<id>",
    // "conversation:<id>", "provider.key:<id>"); empty for none.
    std::string owner;
    DraftKind kind = DraftKind::typedField;
    // How the quit question counts it ("field", "schedule") and names it.
    QString noun;
    QString name;
    bool secret = false;
    // What it holds now, to tell a change.
    std::string revision;
    bool operator==(const DraftRecord&) const = default;
};

// Where the drafts are asked about: the application state, the window (its
// forms and fields; none: the state's only), the services that store them.
struct DraftScope {
    AppModel* app = nullptr;
    QWidget* window = nullptr;
    services::TARQServices* services = nullptr;
};

using DraftDone = std::function<void(std::optional<std::string> failure)>;

// A writer of drafts: a feature's model or one of the kit's. Every member
// but `drafts` may be left out.
struct DraftSource {
    // Save all's order, first to last.
    enum class Order { workflowStudio, codeStudio, scripts, agents, forms, heldKeys, typed };
    Order order = Order::typed;
    // Its drafts now, in the order the quit question names them.
    std::function<std::vector<DraftRecord>(const DraftScope&)> drafts;
    // Saves them as their own screen's Save does; `before`: every record
    // when Save all began. A draft it cannot save shows its screen.
    std::function<void(const DraftScope&, const std::vector<DraftRecord>& before,
                       std::function<void(bool saved)>)>
        save;
    // Drops them: none of it counts or comes back.
    std::function<void(const DraftScope&)> discard;
    // What it adds to a keep's record: drafts (`withForms`: an end that
    // cannot ask, which keeps the forms' text too), what its names stand
    // for (by name), records written in the same transaction.
    std::function<std::vector<KeptDraft>(const DraftScope&, bool withForms)> kept;
    std::function<std::map<std::string, std::string>(const DraftScope&)> contents;
    std::function<KeptAlongside()> alongside;
    // Stores what it keeps itself at an end (the studios' stored drafts, the
    // scripts' workbench), and at each write while typing and each discard.
    std::function<void(const DraftScope&, DraftDone)> store;
    std::function<void(const DraftScope&, DraftDone)> storeAsTyped;
};

// The drafts of one application state: each writer registers a source, and
// each draft it gives is a record with its state, which the quit question,
// Save all, Discard, an end's keep and the next start's note read. Main
// thread only, but for the stamps a write makes (taken), from any thread.
class DraftRegistry : public QObject {
public:
    // The state's registry, made with the kit's sources (forms, held keys, typed text).
    static DraftRegistry& of(AppModel& app);

    // Adds `source` until `owner` goes.
    void add(QObject* owner, DraftSource source);
    // The sources in Save all's order.
    std::vector<DraftSource> sources() const;
    // Every open record, source by source in that order.
    std::vector<DraftRecord> records(const DraftScope& scope) const;

    // A write took `records` at their revisions, and confirmed those
    // `confirmedKeys` holds (a key only once the keyring took it, a script
    // only once the workbench stored it). A whole write of `kinds` ends what
    // it no longer holds of them.
    void taken(const std::vector<DraftRecord>& records, const std::set<std::string>& confirmedKeys,
               const std::set<DraftKind>& kinds);
    // What `record`'s current revision went through.
    DraftState stateOf(const DraftRecord& record) const;
    // How many writes were taken so far: a mark to tell the writes after it.
    std::uint64_t writes() const noexcept { return m_writes; }
    // An end's keep reported: what of `records` is confirmed now counts as
    // kept by it, as it is now; the rest is not kept.
    void markKept(const std::vector<DraftRecord>& records);
    // Whether the last keep kept each record as it is now.
    bool allKept(const std::vector<DraftRecord>& records) const;
    // Whether a draft a write took is none of `open` now: the store still holds it.
    bool endedSinceWritten(const std::vector<DraftRecord>& open) const;
    // Whether each record is confirmed at its revision now, by a write taken after `since` writes.
    bool allConfirmed(const std::vector<DraftRecord>& records, std::uint64_t since = 0) const;

private:
    explicit DraftRegistry(AppModel& app);

    struct Stamp {
        DraftKind kind;
        std::string written;
        std::optional<std::string> confirmed;
        // The write that confirmed it, counted from 1.
        std::uint64_t confirmedBy = 0;
        // The revision the last end's keep kept.
        std::optional<std::string> kept;
    };
    struct Entry {
        QObject* owner;
        DraftSource source;
    };
    std::vector<Entry> m_sources;
    // By record key.
    std::map<std::string, Stamp> m_stamps;
    std::uint64_t m_writes = 0;
};

} // namespace tarq::ui
