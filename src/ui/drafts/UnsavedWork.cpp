#include "ui/drafts/UnsavedWork.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/drafts/DraftRegistry.h"
#include "ui/drafts/DraftStore.h"
#include "ui/drafts/TypedText.h"

#include "services/TARQServices.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarq::ui {

namespace {

using ui::DraftKind;
using ui::DraftRecord;
using ui::DraftRegistry;
using ui::DraftSource;
using ui::DraftStore;
using ui::KeptAlongside;
using ui::KeptDraft;

QString counted(int count, const QString& one, const QString& many) {
    return count == 1 ? QStringLiteral("1 %1").arg(one)
                      : QStringLiteral("%1 %2").arg(count).arg(many);
}

bool isWorkflow(DraftKind kind) { return kind == DraftKind::workflowStudio || kind == DraftKind::codeStudio; }

// Neither has a stored draft: an end that can ask keeps nothing of them.
bool hasNoDraft(DraftKind kind) { return kind == DraftKind::agentProfile || kind == DraftKind::form; }

// What a write of the kept record holds whole. A script buffer there is
// written, and confirmed only once the workbench is stored (its own store).
const std::set<DraftKind> kKeptKinds{DraftKind::script,       DraftKind::keptForm, DraftKind::typedField,
                                     DraftKind::heldText,     DraftKind::agentMessage, DraftKind::key};

// The keys of `records`: a store that took them confirms them all.
std::set<std::string> keysOf(const std::vector<DraftRecord>& records) {
    std::set<std::string> keys;
    for (const auto& record : records)
        keys.insert(record.key);
    return keys;
}

// The kinds a source's own store holds whole.
std::set<DraftKind> storedKinds(DraftSource::Order order) {
    switch (order) {
    case DraftSource::Order::workflowStudio:
        return {DraftKind::workflowStudio};
    case DraftSource::Order::codeStudio:
        return {DraftKind::codeStudio};
    case DraftSource::Order::scripts:
        return {DraftKind::script};
    default:
        return {};
    }
}

// The records of `kinds` among `records`.
std::vector<DraftRecord> ofKinds(const std::vector<DraftRecord>& records, const std::set<DraftKind>& kinds) {
    std::vector<DraftRecord> found;
    for (const auto& record : records)
        if (kinds.contains(record.kind))
            found.push_back(record);
    return found;
}

// `text` as a sentence: a capital first, a full stop last.
QString asSentence(QString text) {
    text = text.trimmed();
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith('.') && !text.endsWith('!') && !text.endsWith('?'))
        text += '.';
    return text;
}

// What the sources write alongside the kept record, in its transaction.
KeptAlongside alongsideOf(const std::vector<DraftSource>& sources) {
    KeptAlongside alongside;
    for (const auto& source : sources)
        if (source.alongside) {
            auto more = source.alongside();
            std::ranges::move(more.records, std::back_inserter(alongside.records));
            if (!alongside.inOrder)
                alongside.inOrder = std::move(more.inOrder);
        }
    return alongside;
}

// Writes `work` as what is kept, with `alongside` in the same transaction,
// off the main thread; `done` with the failure, if any. The registry learns
// which of `records` the store and the keyring took.
// `withForms`: the forms and the agent profile are kept whole in it, and
// count as kept only when all of it was.
void writeKept(ui::AppModel& app, services::TARQServices& services, KeptWork work, std::vector<DraftRecord> records,
               std::function<void(std::optional<std::string> failure)> done, KeptAlongside alongside = {},
               bool withForms = false) {
    const std::uint64_t ticket = DraftStore::nextTicket();
    struct Written {
        ui::DraftsTaken taken;
        std::optional<std::string> failure;
    };
    std::set<std::string> keys;
    std::set<std::string> secrets;
    for (const auto& draft : work.drafts) {
        keys.insert(draft.key);
        if (draft.secret)
            secrets.insert(draft.key);
    }
    std::vector<DraftRecord> whole;
    if (withForms)
        for (const auto& record : records)
            if (hasNoDraft(record.kind))
                whole.push_back(record);
    std::erase_if(records, [&](const DraftRecord& record) {
        return kKeptKinds.contains(record.kind) ? !keys.contains(record.key)
                                                : record.kind != DraftKind::workflowStudio;
    });
    const bool withStudio = !alongside.records.empty();
    ui::runInBackground<Written>(
        &app,
        [drafts = DraftStore(services.store(), services.keychain()), work = std::move(work), ticket,
         alongside = std::move(alongside)] {
            Written written;
            try {
                drafts.write(work, ticket, alongside, &written.taken);
            } catch (...) {
                // What was taken before the failure stays taken.
                written.failure = ui::describeCurrentException();
            }
            return written;
        },
        [app = &app, records = std::move(records), whole = std::move(whole), secrets = std::move(secrets),
         withStudio, withForms, done = std::move(done)](std::expected<Written, std::string> written) {
            if (written && written->taken.stored) {
                auto& registry = DraftRegistry::of(*app);
                // The store confirms text; the keyring, keys.
                const auto kept = ofKinds(records, kKeptKinds);
                auto confirmed = written->taken.keys;
                for (const auto& record : kept)
                    if (!record.secret && record.kind != DraftKind::script)
                        confirmed.insert(record.key);
                registry.taken(kept, confirmed, kKeptKinds);
                if (withStudio && written->taken.alongside) {
                    const auto studio = ofKinds(records, {DraftKind::workflowStudio});
                    registry.taken(studio, keysOf(studio), {DraftKind::workflowStudio});
                }
                if (withForms && !written->failure && std::ranges::includes(written->taken.keys, secrets))
                    registry.taken(whole, keysOf(whole), {DraftKind::form, DraftKind::agentProfile});
            }
            if (done)
                done(!written ? std::optional(written.error()) : written->failure);
        });
}

// Runs `step` for each source in turn; the first that fails ends it.
using Sources = std::shared_ptr<const std::vector<DraftSource>>;
void inTurn(Sources sources, std::size_t next,
            std::function<void(const DraftSource&, std::function<void(bool)>)> step,
            std::function<void(bool)> done) {
    if (next == sources->size())
        return done(true);
    const DraftSource& source = (*sources)[next];
    step(source, [sources, next, step, done = std::move(done)](bool ok) mutable {
        if (!ok)
            return done(false);
        inTurn(std::move(sources), next + 1, std::move(step), std::move(done));
    });
}

} // namespace


QString unsavedSummary(const UnsavedCount& count) {
    QStringList parts;
    if (count.workflows > 0)
        parts << counted(count.workflows, QStringLiteral("workflow"), QStringLiteral("workflows"));
    if (count.scripts > 0)
        parts << counted(count.scripts, QStringLiteral("script"), QStringLiteral("scripts"));
    if (count.agents > 0)
        parts << counted(count.agents, QStringLiteral("agent"), QStringLiteral("agents"));
    // Each kind of form once, where it first comes.
    std::vector<std::pair<QString, int>> forms;
    auto nouns = count.forms;
    nouns.insert(nouns.end(), count.typed.begin(), count.typed.end());
    for (const auto& noun : nouns) {
        auto at = std::ranges::find(forms, noun, &std::pair<QString, int>::first);
        if (at == forms.end())
            forms.emplace_back(noun, 1);
        else
            ++at->second;
    }
    for (const auto& [noun, many] : forms)
        parts << counted(many, noun, noun + QStringLiteral("s"));
    const bool one =
        count.workflows + count.scripts + count.agents + static_cast<int>(nouns.size()) == 1;
    return spokenList(parts) + (one ? QStringLiteral(" has unsaved changes") : QStringLiteral(" have unsaved changes"));
}

QString spokenList(QStringList items) {
    const QString last = items.isEmpty() ? QString() : items.takeLast();
    return items.isEmpty() ? last : items.join(QStringLiteral(", ")) + QObject::tr(" and ") + last;
}

UnsavedWork::UnsavedWork(ui::AppModel& app, services::TARQServices& services, QWidget* window)
    : m_app(app), m_services(services), m_window(window) {}

ui::DraftScope UnsavedWork::scope() const { return {&m_app, m_window, &m_services}; }

std::vector<DraftRecord> UnsavedWork::records() const { return DraftRegistry::of(m_app).records(scope()); }

UnsavedCount UnsavedWork::count() const {
    UnsavedCount count;
    std::set<std::string> workflows;
    int untitled = 0;
    for (const auto& record : records()) {
        switch (record.kind) {
        case DraftKind::workflowStudio:
        case DraftKind::codeStudio:
            // A workflow edited in both studios counts once.
            if (record.owner.empty())
                ++untitled;
            else
                workflows.insert(record.owner);
            break;
        case DraftKind::script:
            ++count.scripts;
            break;
        case DraftKind::agentProfile:
            count.agents = 1;
            break;
        case DraftKind::form:
            count.forms.push_back(record.noun);
            break;
        default:
            count.typed.push_back(record.noun);
        }
    }
    count.workflows = static_cast<int>(workflows.size()) + untitled;
    return count;
}

QStringList UnsavedWork::names() const {
    QStringList names;
    std::set<std::string> named;
    for (const auto& record : records()) {
        if (isWorkflow(record.kind) && !record.owner.empty() && !named.insert(record.owner).second)
            continue;
        names << record.name;
    }
    return names;
}

QStringList UnsavedWork::sharedEdits() const {
    QStringList sentences;
    const auto all = records();
    std::map<std::string, std::pair<QString, int>> studio;
    for (const auto& record : all)
        if (record.kind == DraftKind::workflowStudio) {
            auto& [name, edits] = studio[record.owner];
            name = record.name;
            ++edits;
        }
    for (const auto& record : all)
        if (record.kind == DraftKind::codeStudio && !record.owner.empty() && studio.contains(record.owner))
            sentences << QObject::tr("%1 is edited in both Workflow Studio and Code Studio: Save all saves the "
                                     "Workflow Studio's edits and keeps the Code Studio's text as a draft for the "
                                     "next start.")
                             .arg(studio[record.owner].first);
    for (const auto& [owner, edits] : studio)
        if (edits.second > 1)
            sentences << QObject::tr("%1 has more than one unsaved edit in Workflow Studio: Save all "
                                     "saves the newest and keeps the others as drafts for the next start.")
                             .arg(edits.first);
    return sentences;
}

std::set<std::string> UnsavedWork::asTyped() const {
    std::set<std::string> now;
    for (const auto& record : drafted())
        now.insert(std::to_string(static_cast<int>(record.kind)) + "\n" + record.key + "\n" + record.revision);
    const auto kept = keptWork(true);
    for (const auto& draft : kept.drafts)
        now.insert("kept\n" + draft.key + "\n" + draft.owner + "\n" + draft.text);
    for (const auto& name : kept.names)
        now.insert("name\n" + name);
    return now;
}

void UnsavedWork::saveAll(std::function<void(bool saved)> finished) {
    ui::AppModel* app = &m_app;
    services::TARQServices* services = &m_services;
    QPointer<QWidget> window = m_window;
    const auto before = std::make_shared<const std::vector<DraftRecord>>(records());
    std::vector<DraftSource> stored;
    std::vector<DraftSource> last;
    for (auto& source : DraftRegistry::of(m_app).sources())
        if (source.save)
            (source.order < DraftSource::Order::agents ? stored : last).push_back(std::move(source));
    const auto step = [app, services, window, before](const DraftSource& source, std::function<void(bool)> done) {
        source.save({app, window, services}, *before, std::move(done));
    };
    // The agent profile, the forms and the held keys last, once every
    // workflow and script is stored; typed text without a Save of its own
    // then waits as a draft for the next start.
    auto rest = [app, services, window, step, finished,
                 last = std::make_shared<const std::vector<DraftSource>>(std::move(last))](bool saved) {
        if (!saved)
            return finished(false);
        inTurn(last, 0, step, [app, services, window, finished](bool saved) {
            if (!saved)
                return finished(false);
            UnsavedWork(*app, *services, window).storeTypedDrafts([finished](auto failure) {
                finished(!failure);
            });
        });
    };
    // Whatever is left unsaved once each workflow has one edit stored (the
    // code studio's text of a workflow the workflow studio saves, further
    // drafts) waits as a draft.
    auto keepRest = [app, services, rest](bool saved) {
        if (!saved)
            return rest(false);
        UnsavedWork left(*app, *services);
        if (const auto count = left.count(); count.workflows == 0 && count.scripts == 0)
            return rest(true);
        // A draft that could not be written stops the quit: the banner says why.
        left.keepAsDrafts(rest);
    };
    inTurn(std::make_shared<const std::vector<DraftSource>>(std::move(stored)), 0, step, keepRest);
}

std::vector<DraftRecord> UnsavedWork::drafted() const {
    auto found = records();
    std::erase_if(found, [](const DraftRecord& record) { return hasNoDraft(record.kind); });
    return found;
}

bool UnsavedWork::isConfirmed(std::uint64_t since) const {
    return DraftRegistry::of(m_app).allConfirmed(records(), since);
}

bool UnsavedWork::changedSinceWritten() const {
    const auto& registry = DraftRegistry::of(m_app);
    return registry.endedSinceWritten(records()) || std::ranges::any_of(drafted(), [&](const DraftRecord& record) {
               return registry.stateOf(record) == ui::DraftState::typed;
           });
}

void UnsavedWork::markKept() const { DraftRegistry::of(m_app).markKept(records()); }

bool UnsavedWork::isKept() const { return DraftRegistry::of(m_app).allKept(records()); }

std::uint64_t UnsavedWork::writes() const { return DraftRegistry::of(m_app).writes(); }

bool UnsavedWork::hasTypedText() const {
    return std::ranges::any_of(records(), [](const DraftRecord& record) {
        return !isWorkflow(record.kind) && record.kind != DraftKind::script && !hasNoDraft(record.kind);
    });
}

KeptWork UnsavedWork::keptWork(bool withForms) const {
    KeptWork work;
    const auto here = scope();
    const auto sources = DraftRegistry::of(m_app).sources();
    std::set<std::string> keys;
    for (const auto& source : sources)
        if (source.kept)
            for (auto& draft : source.kept(here, withForms))
                if (keys.insert(draft.key).second)
                    work.drafts.push_back(std::move(draft));
    // Named as the quit question names them, only what is kept: the agent
    // profile and the forms only by an end that keeps them whole.
    QStringList notKept;
    if (!withForms)
        for (const auto& record : records())
            if (hasNoDraft(record.kind))
                notKept << record.name;
    for (const auto& name : names())
        if (!notKept.contains(name) && std::ranges::find(work.names, name.toStdString()) == work.names.end())
            work.names.push_back(name.toStdString());
    for (const auto& source : sources)
        if (source.contents)
            for (const auto& [name, content] : source.contents(here))
                work.contents[name] += content;
    return work;
}

void UnsavedWork::storeTypedDrafts(std::function<void(std::optional<std::string> failure)> done,
                                   bool withForms) const {
    writeKept(m_app, m_services, keptWork(withForms), records(), std::move(done), {}, withForms);
}

void UnsavedWork::adoptTypedDrafts(ui::AppModel& app, services::TARQServices& services,
                                   std::function<void(QStringList names, QStringList notKept)> done) {
    ui::runInBackground<KeptWork>(
        &app, [drafts = DraftStore(services.store(), services.keychain())] { return drafts.read(); },
        [app = &app, services = &services, done = std::move(done)](std::expected<KeptWork, std::string> kept) {
            if (!kept)
                return done({}, {});
            QStringList names;
            for (const auto& name : kept->names)
                names << QString::fromStdString(name);
            QStringList notKept;
            for (const auto& lost : kept->notKept)
                notKept << QStringLiteral("%1 (%2)").arg(QString::fromStdString(lost.name),
                                                         QString::fromStdString(lost.reason));
            for (const auto& draft : kept->drafts)
                ui::typed::hold({QString::fromStdString(draft.key), QString::fromStdString(draft.text),
                                 QString::fromStdString(draft.noun), QString::fromStdString(draft.name),
                                 draft.secret, QString::fromStdString(draft.owner)});
            // Told once: the drafts stay kept until each ends, the note names them again only changed.
            if (!kept->names.empty() || !kept->notKept.empty())
                ui::runInBackground<bool>(
                    app,
                    [drafts = DraftStore(services->store(), services->keychain()), shown = *kept] {
                        drafts.told(shown);
                        return true;
                    },
                    [](auto) {});
            done(names, notKept);
        });
}

void UnsavedWork::discardAll(std::function<void()> done) {
    const auto here = scope();
    const auto sources = DraftRegistry::of(m_app).sources();
    // The typed text first: what is typed in view and what is held ends here.
    for (const auto& source : sources)
        if (source.discard && source.order == DraftSource::Order::typed)
            source.discard(here);
    for (const auto& source : sources)
        if (source.discard && source.order != DraftSource::Order::typed)
            source.discard(here);
    // Nothing discarded stays stored for the next start: the typed drafts and
    // their keys, the studios' drafts.
    auto left = std::make_shared<int>(1);
    auto one = [left, done = std::move(done)](auto...) {
        if (--*left == 0 && done)
            done();
    };
    for (const auto& source : sources)
        if (source.storeAsTyped) {
            ++*left;
            source.storeAsTyped(here, storedBy(source, one));
        }
    writeKept(m_app, m_services, {}, records(), one, alongsideOf(sources));
}

void UnsavedWork::writeAsTyped(std::function<void(std::optional<std::string> failure)> done,
                               bool withForms) {
    const auto here = scope();
    const auto sources = DraftRegistry::of(m_app).sources();
    auto failed = std::make_shared<std::optional<std::string>>();
    auto left = std::make_shared<int>(1);
    auto one = [failed, left, done = std::move(done)](std::optional<std::string> failure) {
        if (failure && !*failed)
            *failed = std::move(failure);
        if (--*left == 0 && done)
            done(*failed);
    };
    for (const auto& source : sources)
        if (source.storeAsTyped) {
            ++*left;
            source.storeAsTyped(here, storedBy(source, one));
        }
    writeKept(m_app, m_services, keptWork(withForms), records(), std::move(one), alongsideOf(sources), withForms);
}

ui::DraftDone UnsavedWork::storedBy(const DraftSource& source, ui::DraftDone done) const {
    // What the source holds now is what its store takes.
    const auto kinds = storedKinds(source.order);
    if (kinds.empty())
        return done;
    return [app = &m_app, records = ofKinds(records(), kinds), kinds,
            done = std::move(done)](std::optional<std::string> failure) {
        if (!failure)
            DraftRegistry::of(*app).taken(records, keysOf(records), kinds);
        done(std::move(failure));
    };
}

void UnsavedWork::keepAsDrafts(std::function<void(bool kept)> done, bool tell) {
    ui::AppModel* app = &m_app;
    // Every write runs, so that each keeps what it can; the first failure is told.
    auto failure = std::make_shared<std::optional<std::string>>();
    auto note = [failure](std::optional<std::string> reason) {
        if (reason && !*failure)
            *failure = std::move(*reason);
    };
    auto finish = [app, failure, done, tell](bool) {
        // The reason stands as sentences of its own: a full disk's says what to do.
        if (const auto& reason = *failure; reason && tell)
            app->report(QObject::tr("Your unsaved changes could not be kept as drafts for the next start. %1 "
                                    "They are still open here: save them, or TARQ OS Automation asks about "
                                    "them when it quits.")
                            .arg(reason->empty() ? QObject::tr("The store gave no reason.")
                                                 : asSentence(QString::fromStdString(*reason)))
                            .toStdString());
        done(!*failure);
    };
    // The studio's drafts first, on their own: a keyring that does not
    // answer at an end holds up the typed keys only. The typed text last,
    // with the forms' fields: nothing here can ask about them.
    std::vector<DraftSource> stores;
    for (auto& source : DraftRegistry::of(m_app).sources())
        if (source.store)
            stores.push_back(std::move(source));
    const auto here = scope();
    inTurn(
        std::make_shared<const std::vector<DraftSource>>(std::move(stores)), 0,
        [work = *this, here, note](const DraftSource& source, std::function<void(bool)> next) {
            source.store(here, work.storedBy(source, [note, next](auto reason) {
                note(std::move(reason));
                next(true);
            }));
        },
        [typed = *this, note, finish](bool) {
            typed.storeTypedDrafts(
                [note, finish](auto reason) {
                    note(std::move(reason));
                    finish(true);
                },
                true);
        });
}

} // namespace tarq::ui
