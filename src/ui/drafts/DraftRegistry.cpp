#include "ui/drafts/DraftRegistry.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/drafts/UnsavedWork.h"

#include "core/ProviderID.h"
#include "services/ProviderHub.h"
#include "services/TARQServices.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarq::ui {

namespace {

constexpr auto kProviderKey = "provider.key:";

std::vector<const QObject*> rootsOf(const DraftScope& scope) { return {scope.window, scope.app}; }

// The forms with unsaved text: the window's, then those the application state holds.
std::vector<QPointer<UnsavedForm>> unsavedForms(const DraftScope& scope) {
    auto forms = UnsavedForm::within(scope.window);
    std::ranges::move(UnsavedForm::within(scope.app), std::back_inserter(forms));
    return forms;
}

// The typed text a Quit would lose: the fields in view that no model or form
// counts, then what is held for fields out of view; `withForms`: the forms'
// fields as well, and the forms kept whole.
std::vector<typed::Held> typedText(const DraftScope& scope, bool withForms, std::size_t* inView = nullptr) {
    std::vector<typed::Held> found;
    for (const auto& field : typed::typedFields(rootsOf(scope), withForms)) {
        if (withForms && typed::isCountedElsewhere(field) && !typed::isFormField(field))
            continue;
        // A form kept on the application state is kept whole, below.
        if (withForms && typed::isKeptFormField(field))
            continue;
        found.push_back({typed::keyOf(field), typed::textOf(field), typed::nounOf(field),
                         typed::nameOf(field), typed::isSecret(field), typed::ownerOf(field)});
    }
    if (inView)
        *inView = found.size();
    std::ranges::move(typed::heldOutOfView(rootsOf(scope)), std::back_inserter(found));
    if (withForms)
        std::ranges::move(typed::keptWhole(), std::back_inserter(found));
    return found;
}

DraftKind kindOf(const typed::Held& held, bool inView) {
    if (held.secret)
        return DraftKind::key;
    if (!inView && KeptForm::isKeptWhole(held.key))
        return DraftKind::keptForm;
    if (held.owner.startsWith(QLatin1String("conversation:")))
        return DraftKind::agentMessage;
    return inView ? DraftKind::typedField : DraftKind::heldText;
}

// Saves the forms one after another, as each one's Save does; the first not
// saved is shown and ends it. One that closed before its save reported (a
// section left meanwhile) ends it too, said in the banner.
void saveForms(AppModel& app, std::vector<QPointer<UnsavedForm>> forms, std::size_t next,
               std::function<void(bool saved)> done) {
    while (next < forms.size() && (!forms[next] || forms[next]->unsaved().isEmpty()))
        ++next;
    if (next == forms.size())
        return done(true);
    QPointer<UnsavedForm> form = forms[next];
    form->save([app = &app, forms = std::move(forms), next, form, name = form->unsaved(),
                done = std::move(done)](bool saved) mutable {
        if (!saved) {
            if (form)
                form->show();
            else
                app->report(QObject::tr("The screen of %1 closed before its save finished, so it "
                                        "may not have been saved.")
                                .arg(name)
                                .toStdString());
            return done(false);
        }
        saveForms(*app, std::move(forms), next + 1, std::move(done));
    });
}

// The forms whose screen went (a section switch, another document opened),
// held as drafts until a form of their document opens again, by name.
QStringList formsOutOfView() {
    QStringList names;
    for (const auto& held : typed::held())
        if (KeptForm::isKeptWhole(held.key) && !names.contains(held.name))
            names << held.name;
    return names;
}

DraftSource formsSource() {
    DraftSource source;
    source.order = DraftSource::Order::forms;
    source.drafts = [](const DraftScope& scope) {
        std::vector<DraftRecord> records;
        for (const auto& form : unsavedForms(scope)) {
            // What its fields hold tells a change.
            const QString name = form->unsaved();
            std::string revision;
            for (const auto& field : typed::typedFields({form->parent()}, true))
                revision += typed::textOf(field).toStdString() + '\0';
            records.push_back({"form:" + name.toStdString(), {}, DraftKind::form, form->noun(), name, false,
                               std::move(revision)});
        }
        return records;
    };
    source.save = [](const DraftScope& scope, const std::vector<DraftRecord>&, std::function<void(bool)> done) {
        AppModel* app = scope.app;
        saveForms(*app, unsavedForms(scope), 0, [app, done](bool saved) {
            if (!saved)
                return done(false);
            // A form whose screen went holds its state only as a draft,
            // which nothing here can save: Save all does not quit over it.
            if (const QStringList gone = formsOutOfView(); !gone.isEmpty()) {
                app->report(QObject::tr("Save all could not save %1, since %2 closed before the quit. "
                                        "Open %3 again and save it there, or quit with Discard.")
                                .arg(spokenList(gone),
                                     gone.size() == 1 ? QObject::tr("its screen") : QObject::tr("their screens"),
                                     gone.size() == 1 ? QObject::tr("it") : QObject::tr("each"))
                                .toStdString());
                return done(false);
            }
            done(true);
        });
    };
    return source;
}

// Stores each held key of a provider as its card's Save key does, one after
// another; a refused one is said and ends it.
void saveHeldKeys(AppModel& app, services::TARQServices& services, std::function<void(bool saved)> done) {
    std::optional<typed::Held> key;
    for (const auto& held : typed::held())
        if (held.secret && held.owner.startsWith(QLatin1String(kProviderKey)) && !held.text.trimmed().isEmpty()) {
            key = held;
            break;
        }
    if (!key)
        return done(true);
    const ProviderID provider{key->owner.mid(QString::fromLatin1(kProviderKey).size()).toStdString()};
    runInBackground<bool>(
        &app,
        [hub = &services.providers(), text = key->text.toStdString(), provider] {
            hub->setKey(text, provider);
            return true;
        },
        [app = &app, services = &services, key = *key, provider,
         done = std::move(done)](std::expected<bool, std::string> stored) mutable {
            if (!stored) {
                app->report(QObject::tr("The %1 API key you entered could not be saved (%2). It is "
                                        "still in Settings › Providers.")
                                .arg(QString::fromStdString(provider.displayName()),
                                     QString::fromStdString(stored.error()))
                                .toStdString());
                return done(false);
            }
            // Saved: it is the provider's key now, no longer a draft.
            typed::take(key.key);
            app->refreshShared();
            saveHeldKeys(*app, *services, std::move(done));
        });
}

DraftSource heldKeysSource() {
    DraftSource source;
    source.order = DraftSource::Order::heldKeys;
    // Its records are the typed text's: a key held out of view.
    source.drafts = [](const DraftScope&) { return std::vector<DraftRecord>{}; };
    source.save = [](const DraftScope& scope, const std::vector<DraftRecord>&, std::function<void(bool)> done) {
        saveHeldKeys(*scope.app, *scope.services, std::move(done));
    };
    return source;
}

DraftSource typedSource() {
    DraftSource source;
    source.order = DraftSource::Order::typed;
    source.drafts = [](const DraftScope& scope) {
        std::vector<DraftRecord> records;
        std::size_t inView = 0;
        const auto found = typedText(scope, false, &inView);
        for (std::size_t at = 0; at < found.size(); ++at) {
            const auto& held = found[at];
            records.push_back({held.key.toStdString(), held.owner.toStdString(), kindOf(held, at < inView),
                               held.noun, held.name, held.secret, held.text.toStdString()});
        }
        return records;
    };
    source.discard = [](const DraftScope& scope) {
        // What is typed in view and what is held end here: none of it counts or comes back.
        for (const auto& field : typed::typedFields(rootsOf(scope), true))
            if (field)
                typed::settle(field);
        typed::dropHeld();
        typed::forgetKeptWhole();
    };
    source.kept = [](const DraftScope& scope, bool withForms) {
        std::vector<KeptDraft> kept;
        for (const auto& held : typedText(scope, withForms))
            kept.push_back({held.key.toStdString(), held.owner.toStdString(), held.text.toStdString(),
                            held.noun.toStdString(), held.name.toStdString(), held.secret});
        return kept;
    };
    return source;
}

} // namespace

DraftRegistry::DraftRegistry(AppModel& app) : QObject(&app) {
    setObjectName("drafts.registry");
    add(this, formsSource());
    add(this, heldKeysSource());
    add(this, typedSource());
}

DraftRegistry& DraftRegistry::of(AppModel& app) {
    if (auto* existing = app.findChild<DraftRegistry*>("drafts.registry", Qt::FindDirectChildrenOnly))
        return *existing;
    return *new DraftRegistry(app);
}

void DraftRegistry::add(QObject* owner, DraftSource source) {
    // Stable: sources of one order keep the order they came in.
    const auto at = std::ranges::upper_bound(m_sources, source.order, {},
                                             [](const Entry& entry) { return entry.source.order; });
    m_sources.insert(at, {owner, std::move(source)});
    if (owner != this)
        connect(owner, &QObject::destroyed, this, [this, owner] {
            // Its drafts go with it.
            std::erase_if(m_sources, [owner](const Entry& entry) { return entry.owner == owner; });
        });
}

std::vector<DraftSource> DraftRegistry::sources() const {
    std::vector<DraftSource> sources;
    for (const auto& entry : m_sources)
        sources.push_back(entry.source);
    return sources;
}

std::vector<DraftRecord> DraftRegistry::records(const DraftScope& scope) const {
    std::vector<DraftRecord> records;
    for (const auto& entry : m_sources)
        if (entry.source.drafts)
            std::ranges::move(entry.source.drafts(scope), std::back_inserter(records));
    return records;
}

void DraftRegistry::taken(const std::vector<DraftRecord>& records, const std::set<std::string>& confirmedKeys,
                          const std::set<DraftKind>& kinds) {
    // A whole write holds every open draft of its kinds: what it left out ended.
    std::erase_if(m_stamps, [&](const auto& stamp) {
        return kinds.contains(stamp.second.kind) &&
               std::ranges::find(records, stamp.first, &DraftRecord::key) == records.end();
    });
    ++m_writes;
    for (const auto& record : records) {
        auto& stamp = m_stamps[record.key];
        stamp.kind = record.kind;
        stamp.written = record.revision;
        // A key the keyring did not take stays written only.
        if (confirmedKeys.contains(record.key)) {
            stamp.confirmed = record.revision;
            stamp.confirmedBy = m_writes;
        }
    }
}

DraftState DraftRegistry::stateOf(const DraftRecord& record) const {
    const auto at = m_stamps.find(record.key);
    if (at == m_stamps.end())
        return DraftState::typed;
    if (at->second.confirmed == record.revision)
        return DraftState::confirmed;
    return at->second.written == record.revision ? DraftState::written : DraftState::typed;
}

void DraftRegistry::markKept(const std::vector<DraftRecord>& records) {
    for (auto& [key, stamp] : m_stamps)
        stamp.kept.reset();
    for (const auto& record : records)
        if (stateOf(record) == DraftState::confirmed)
            m_stamps[record.key].kept = record.revision;
}

bool DraftRegistry::allKept(const std::vector<DraftRecord>& records) const {
    return std::ranges::all_of(records, [&](const DraftRecord& record) {
        const auto at = m_stamps.find(record.key);
        return at != m_stamps.end() && at->second.kept == record.revision &&
               at->second.confirmed == record.revision;
    });
}

bool DraftRegistry::endedSinceWritten(const std::vector<DraftRecord>& open) const {
    return std::ranges::any_of(m_stamps, [&](const auto& stamp) {
        return std::ranges::find(open, stamp.first, &DraftRecord::key) == open.end();
    });
}

bool DraftRegistry::allConfirmed(const std::vector<DraftRecord>& records, std::uint64_t since) const {
    return std::ranges::all_of(records, [&](const DraftRecord& record) {
        const auto at = m_stamps.find(record.key);
        return at != m_stamps.end() && at->second.confirmed == record.revision && at->second.confirmedBy > since;
    });
}

} // namespace tarq::ui
