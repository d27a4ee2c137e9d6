#include "app/UnsavedWork.h"

#include "ui/drafts/DraftStore.h"

#include "features/agents/AgentsModel.h"
#include "features/code/engine/WorkbenchLanguage.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/source/WorkflowCodeController.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/workflow/WorkflowStudioModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"

#include "core/Coding.h"
#include "core/ProviderID.h"
#include "persistence/TARQStore.h"
#include "services/ProviderHub.h"
#include "services/TARQServices.h"

#include <QPointer>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarq::app {

namespace {

using features::code::CodeStudioModel;
using features::workflow::WorkflowStudioModel;
using ui::DraftStore;
using ui::KeptAlongside;
using ui::KeptDraft;

// The models as the sections made them, without making them.
WorkflowStudioModel* studioModel(ui::AppModel& app) {
    return app.findChild<WorkflowStudioModel*>("workflow.studio.model", Qt::FindDirectChildrenOnly);
}
CodeStudioModel* codeModel(ui::AppModel& app) {
    return app.findChild<CodeStudioModel*>("code.studio.model", Qt::FindDirectChildrenOnly);
}
features::agents::AgentsModel* agentsModel(ui::AppModel& app) {
    return app.findChild<features::agents::AgentsModel*>("agents.model", Qt::FindDirectChildrenOnly);
}

// Saves the agent profile being edited as its editor's Save does; one not
// stored shows the Agents section with the reason.
void saveAgentDraft(ui::AppModel& app, std::function<void(bool saved)> done) {
    QPointer<features::agents::AgentsModel> agents = agentsModel(app);
    if (!agents || !agents->isDirty())
        return done(true);
    ui::AppModel* shared = &app;
    agents->save([shared, done](bool saved) {
        if (!saved)
            shared->setSection(ui::AppSection::agents);
        done(saved);
    });
}

// A script buffer as the quit question names it: "the Bash script".
QString scriptName(features::code::WorkbenchLanguage language) {
    return QObject::tr("the %1 script").arg(QString::fromUtf8(features::code::displayName(language)));
}

// The agent profile being edited, as the quit question names it.
QString agentName(const features::agents::AgentsModel& agents) {
    if (agents.draft() && !agents.draft()->name.empty())
        return QObject::tr("the agent “%1”").arg(QString::fromStdString(agents.draft()->name));
    return QObject::tr("a new agent");
}

// The workflow's name as the library lists it, else its id.
QString nameOf(const WorkflowStudioModel* studio, const std::string& id) {
    if (studio) {
        if (studio->workflowID() == id && studio->document())
            return QString::fromStdString(studio->document()->metadata.name);
        for (const auto& row : studio->rows())
            if (row.id == id)
                return QString::fromStdString(row.name);
    }
    return QString::fromStdString(id);
}

// The workflow both studios hold unsaved edits of.
std::optional<std::string> editedInBoth(const WorkflowStudioModel* studio, CodeStudioModel* code) {
    if (!studio || !code || !code->workflow().hasUnsavedWork() || !code->workflow().openID())
        return std::nullopt;
    const auto ids = studio->unsavedWorkflowIDs();
    if (std::ranges::find(ids, *code->workflow().openID()) == ids.end())
        return std::nullopt;
    return code->workflow().openID();
}

// The forms with unsaved text: the window's, then those the application state holds.
std::vector<QPointer<ui::UnsavedForm>> unsavedForms(const ui::AppModel& app,
                                                    const QWidget* window) {
    auto forms = ui::UnsavedForm::within(window);
    std::ranges::move(ui::UnsavedForm::within(&app), std::back_inserter(forms));
    return forms;
}

// The typed text a Quit would lose: the fields in view that no model or form
// counts, then what is held for fields out of view; `withForms`: the forms'
// fields as well, and the forms kept whole.
std::vector<ui::typed::Held> typedText(const std::vector<const QObject*>& roots, bool withForms) {
    std::vector<ui::typed::Held> typed;
    for (const auto& field : ui::typed::typedFields(roots, withForms)) {
        if (withForms && ui::typed::isCountedElsewhere(field) && !ui::typed::isFormField(field))
            continue;
        // A form kept on the application state is kept whole, below.
        if (withForms && ui::typed::isKeptFormField(field))
            continue;
        typed.push_back({ui::typed::keyOf(field), ui::typed::textOf(field), ui::typed::nounOf(field),
                         ui::typed::nameOf(field), ui::typed::isSecret(field),
                         ui::typed::ownerOf(field)});
    }
    std::ranges::move(ui::typed::heldOutOfView(roots), std::back_inserter(typed));
    if (withForms)
        std::ranges::move(ui::typed::keptWhole(), std::back_inserter(typed));
    return typed;
}

// The forms whose screen went (a section switch, another document opened),
// held as drafts until a form of their document opens again, by name.
QStringList formsOutOfView() {
    QStringList names;
    for (const auto& held : ui::typed::held())
        if (ui::KeptForm::isKeptWhole(held.key) && !names.contains(held.name))
            names << held.name;
    return names;
}

QString counted(int count, const QString& one, const QString& many) {
    return count == 1 ? QStringLiteral("1 %1").arg(one)
                      : QStringLiteral("%1 %2").arg(count).arg(many);
}

// Saves the forms one after another, as each one's Save does; the first not
// saved is shown and ends it. One that closed before its save reported (a
// section left meanwhile) ends it too, said in the banner.
void saveForms(ui::AppModel& app, std::vector<QPointer<ui::UnsavedForm>> forms, std::size_t next,
               std::function<void(bool saved)> done) {
    while (next < forms.size() && (!forms[next] || forms[next]->unsaved().isEmpty()))
        ++next;
    if (next == forms.size())
        return done(true);
    QPointer<ui::UnsavedForm> form = forms[next];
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

// What the studios' names (as names() gives them) stand for now, by name:
// the draft texts of each workflow, the code studio's text, each script buffer.
std::map<std::string, std::string> studioContents(ui::AppModel& app) {
    std::map<std::string, std::string> contents;
    const auto* studio = studioModel(app);
    if (studio)
        for (const auto& [id, text] : studio->unsavedDraftTexts())
            contents["“" + nameOf(studio, id).toStdString() + "”"] += id + '\0' + text + '\0';
    if (auto* code = codeModel(app)) {
        const auto& text = code->workflow();
        if (text.hasUnsavedWork())
            contents["“" + text.title().toStdString() + "”"] += text.text().toStdString() + '\0';
        for (const auto language : code->scripts().unsavedLanguages())
            contents[QObject::tr("the %1 script")
                         .arg(QString::fromUtf8(features::code::displayName(language)))
                         .toStdString()] = code->scripts().text(language).toStdString();
    }
    return contents;
}

} // namespace

static void saveHeldKeys(ui::AppModel& app, services::TARQServices& services,
                  std::function<void(bool saved)> done);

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

UnsavedCount UnsavedWork::count() const {
    std::set<std::string> workflows;
    int untitled = 0;
    if (const auto* studio = studioModel(m_app))
        for (const auto& id : studio->unsavedWorkflowIDs())
            workflows.insert(id);
    int scripts = 0;
    if (auto* code = codeModel(m_app)) {
        const auto& text = code->workflow();
        if (text.hasUnsavedWork()) {
            if (text.openID())
                workflows.insert(*text.openID());
            else
                ++untitled;
        }
        scripts = static_cast<int>(code->scripts().unsavedLanguages().size());
    }
    const auto* agents = agentsModel(m_app);
    std::vector<QString> forms;
    for (const auto& form : unsavedForms(m_app, m_window))
        forms.push_back(form->noun());
    std::vector<QString> typed;
    for (const auto& text : typedText(roots(), false))
        typed.push_back(text.noun);
    return {static_cast<int>(workflows.size()) + untitled, scripts, agents && agents->isDirty() ? 1 : 0,
            std::move(forms), std::move(typed)};
}

QStringList UnsavedWork::names() const {
    QStringList names;
    const auto quoted = [](const QString& name) { return QStringLiteral("“%1”").arg(name); };
    const auto* studio = studioModel(m_app);
    std::vector<std::string> ids = studio ? studio->unsavedWorkflowIDs() : std::vector<std::string>{};
    for (const auto& id : ids)
        names << quoted(nameOf(studio, id));
    if (auto* code = codeModel(m_app)) {
        const auto& text = code->workflow();
        if (text.hasUnsavedWork() && (!text.openID() || std::ranges::find(ids, *text.openID()) == ids.end()))
            names << quoted(text.title());
        for (const auto language : code->scripts().unsavedLanguages())
            names << scriptName(language);
    }
    if (const auto* agents = agentsModel(m_app); agents && agents->isDirty())
        names << agentName(*agents);
    for (const auto& form : unsavedForms(m_app, m_window))
        names << form->unsaved();
    for (const auto& text : typedText(roots(), false))
        names << text.name;
    return names;
}

QStringList UnsavedWork::sharedEdits() const {
    QStringList sentences;
    const auto* studio = studioModel(m_app);
    if (const auto both = editedInBoth(studio, codeModel(m_app)))
        sentences << QObject::tr("“%1” is edited in both Workflow Studio and Code Studio: Save all saves the "
                                 "Workflow Studio's edits and keeps the Code Studio's text as a draft for the "
                                 "next start.")
                         .arg(nameOf(studio, *both));
    if (studio) {
        std::map<std::string, int> edits;
        for (const auto& [id, text] : studio->unsavedDraftTexts())
            ++edits[id];
        for (const auto& [id, count] : edits)
            if (count > 1)
                sentences << QObject::tr("“%1” has more than one unsaved edit in Workflow Studio: Save all "
                                         "saves the newest and keeps the others as drafts for the next start.")
                                 .arg(nameOf(studio, id));
    }
    return sentences;
}

std::set<std::string> UnsavedWork::edits() const {
    std::set<std::string> edits;
    if (const auto* studio = studioModel(m_app))
        for (const auto& [id, text] : studio->unsavedDraftTexts())
            edits.insert("workflow\n" + id + "\n" + text);
    if (auto* code = codeModel(m_app)) {
        const auto& text = code->workflow();
        if (text.hasUnsavedWork())
            edits.insert("code\n" + text.openID().value_or("") + "\n" + text.text().toStdString());
        for (const auto language : code->scripts().unsavedLanguages())
            edits.insert("script\n" + std::to_string(static_cast<int>(language)) + "\n" +
                         code->scripts().text(language).toStdString());
    }
    for (const auto& text : typedText(roots(), false))
        edits.insert("typed\n" + text.key.toStdString() + "\n" + text.text.toStdString());
    return edits;
}

std::set<std::string> UnsavedWork::asTyped() const {
    auto now = edits();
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
    // The agent profile and the forms last, once every workflow and script is stored.
    auto done = [app, services, window = QPointer<QWidget>(m_window), finished](bool saved) {
        if (!saved)
            return finished(false);
        saveAgentDraft(*app, [app, services, window, finished](bool saved) {
            if (!saved)
                return finished(false);
            saveForms(*app, unsavedForms(*app, window), 0, [app, window, services, finished](bool saved) {
                if (!saved)
                    return finished(false);
                // A form whose screen went holds its state only as a draft,
                // which nothing here can save: Save all does not quit over it.
                if (const QStringList gone = formsOutOfView(); !gone.isEmpty()) {
                    app->report(QObject::tr("Save all could not save %1, since %2 closed before the quit. "
                                            "Open %3 again and save it there, or quit with Discard.")
                                    .arg(spokenList(gone),
                                         gone.size() == 1 ? QObject::tr("its screen") : QObject::tr("their screens"),
                                         gone.size() == 1 ? QObject::tr("it") : QObject::tr("each"))
                                    .toStdString());
                    return finished(false);
                }
                // A key held out of view is saved as its card's Save key would;
                // typed text without a Save of its own waits as a draft for the next start.
                saveHeldKeys(*app, *services, [app, window, services, finished](bool saved) {
                    if (!saved)
                        return finished(false);
                    UnsavedWork(*app, *services, window).storeTypedDrafts([finished](auto failure) {
                        finished(!failure);
                    });
                });
            });
        });
    };
    // Whatever is left unsaved once each workflow has one edit stored (the
    // code studio's text of a workflow the workflow studio saves, further
    // drafts) waits as a draft.
    auto finish = [app, services, done](bool saved) {
        if (!saved)
            return done(false);
        UnsavedWork rest(*app, *services);
        // The agent profile and the forms are saved after this and have no draft to keep.
        if (const auto left = rest.count(); left.workflows == 0 && left.scripts == 0)
            return done(true);
        // A draft that could not be written stops the quit: the banner says why.
        rest.keepAsDrafts(done);
    };
    const bool codeTextKept = editedInBoth(studioModel(m_app), codeModel(m_app)).has_value();
    // The code studio's edits once the workflow studio's are stored.
    auto saveCode = [app, services, codeTextKept, done = finish] {
        QPointer<CodeStudioModel> code = codeModel(*app);
        if (!code)
            return done(true);
        auto saveScripts = [code, services, done] {
            if (!code || code->scripts().unsavedLanguages().empty())
                return done(true);
            // The Scripts tab keeps its buffers by storing the workbench.
            code->scripts().persist(*services, [code, done](auto) {
                done(code && code->scripts().unsavedLanguages().empty());
            });
        };
        if (!code->workflow().hasUnsavedWork() || codeTextKept)
            return saveScripts();
        features::code::saveWorkflowText(*code, *app, [app, code, saveScripts, done](bool saved) {
            if (!saved) {
                if (code)
                    code->setTab(CodeStudioModel::Tab::workflows);
                app->setSection(ui::AppSection::code);
                return done(false);
            }
            saveScripts();
        });
    };
    QPointer<WorkflowStudioModel> studio = studioModel(m_app);
    if (!studio)
        return saveCode();
    studio->saveUnsaved([saveCode, done = finish](bool saved) {
        if (!saved)
            return done(false);
        saveCode();
    });
}

std::vector<const QObject*> UnsavedWork::roots() const { return {m_window, &m_app}; }

bool UnsavedWork::hasTypedText() const { return !typedText(roots(), false).empty(); }

namespace {

KeptDraft keptDraft(const ui::typed::Held& held) {
    return {held.key.toStdString(),  held.owner.toStdString(), held.text.toStdString(),
            held.noun.toStdString(), held.name.toStdString(),  held.secret};
}

// The workflow studio's drafts as they stand, to be written in one
// transaction with what is kept: no end comes between them, so the next
// start's note names every edit they bring back and none they do not.
KeptAlongside studioDrafts(ui::AppModel& app) {
    KeptAlongside alongside;
    if (auto* studio = studioModel(app)) {
        auto record = studio->unsavedDraftsRecord();
        alongside.records.push_back({WorkflowStudioModel::kStoredDraftsCollection,
                                     WorkflowStudioModel::kStoredDraftsID, std::move(record.document)});
        alongside.inOrder = std::move(record.inOrder);
    }
    return alongside;
}

// Writes `work` as what is kept, with `alongside` in the same transaction,
// off the main thread; `done` with the failure, if any.
void writeKept(ui::AppModel& app, services::TARQServices& services, KeptWork work,
               std::function<void(std::optional<std::string> failure)> done, KeptAlongside alongside = {}) {
    const std::uint64_t ticket = DraftStore::nextTicket();
    ui::runInBackground<bool>(
        &app,
        [drafts = DraftStore(services.store(), services.keychain()), work = std::move(work), ticket,
         alongside = std::move(alongside)] {
            drafts.write(work, ticket, alongside);
            return true;
        },
        [done = std::move(done)](std::expected<bool, std::string> written) {
            if (done)
                done(written ? std::nullopt : std::optional(written.error()));
        });
}

} // namespace

constexpr auto kProviderKey = "provider.key:";

// Stores each held key of a provider as its card's Save key does, one after
// another; a refused one is said and ends it.
static void saveHeldKeys(ui::AppModel& app, services::TARQServices& services,
                  std::function<void(bool saved)> done) {
    std::optional<ui::typed::Held> key;
    for (const auto& held : ui::typed::held())
        if (held.secret && held.owner.startsWith(QLatin1String(kProviderKey)) &&
            !held.text.trimmed().isEmpty()) {
            key = held;
            break;
        }
    if (!key)
        return done(true);
    const ProviderID provider{key->owner.mid(QString::fromLatin1(kProviderKey).size()).toStdString()};
    ui::runInBackground<bool>(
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
            ui::typed::take(key.key);
            app->refreshShared();
            saveHeldKeys(*app, *services, std::move(done));
        });
}

KeptWork UnsavedWork::keptWork(bool withForms) const {
    KeptWork work;
    // A script buffer not stored yet, as typed: the workbench is stored at the
    // ends a hook sees, this keeps it at those none sees. Its kept copy, not
    // taken back yet, stands in its place until the buffer is read.
    std::set<std::string> scripts;
    if (auto* code = codeModel(m_app))
        for (const auto language : code->scripts().unsavedLanguages()) {
            const QString key = features::code::ScriptWorkbenchModel::keptKey(language);
            scripts.insert(key.toStdString());
            work.drafts.push_back(
                {key.toStdString(), key.toStdString(), code->scripts().text(language).toStdString(), "script",
                 scriptName(language).toStdString(),
                 false});
        }
    for (const auto& text : typedText(roots(), withForms))
        if (!scripts.contains(text.key.toStdString()))
            work.drafts.push_back(keptDraft(text));
    // Named as the quit question names them, only what is kept: the agent
    // profile and the forms only by an end that keeps them whole.
    QStringList notKept;
    if (!withForms) {
        for (const auto& form : unsavedForms(m_app, m_window))
            notKept << form->unsaved();
        if (const auto* agents = agentsModel(m_app); agents && agents->isDirty())
            notKept << agentName(*agents);
    }
    for (const auto& name : names())
        if (!notKept.contains(name) &&
            std::ranges::find(work.names, name.toStdString()) == work.names.end())
            work.names.push_back(name.toStdString());
    work.contents = studioContents(m_app);
    return work;
}

void UnsavedWork::storeTypedDrafts(std::function<void(std::optional<std::string> failure)> done,
                                   bool withForms) const {
    writeKept(m_app, m_services, keptWork(withForms), std::move(done));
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
    // What is typed in view and what is held end here: none of it counts or comes back.
    for (const auto& field : ui::typed::typedFields(roots(), true))
        if (field)
            ui::typed::settle(field);
    ui::typed::dropHeld();
    ui::typed::forgetKeptWhole();
    if (auto* agents = agentsModel(m_app); agents && agents->isDirty())
        agents->revert();
    auto* studio = studioModel(m_app);
    if (studio)
        studio->discardUnsaved();
    QPointer<CodeStudioModel> code = codeModel(m_app);
    if (code) {
        if (code->workflow().hasUnsavedWork())
            code->workflow().revert();
        code->scripts().discardUnsaved();
    }
    // Nothing discarded stays stored for the next start: the typed drafts and
    // their keys, the studios' drafts.
    auto left = std::make_shared<int>(2);
    auto one = [left, done = std::move(done)](auto...) {
        if (--*left == 0 && done)
            done();
    };
    writeKept(m_app, m_services, {}, one, studioDrafts(m_app));
    if (code)
        code->workflow().storeUnsavedDraft(m_services, one);
    else
        one();
}

void UnsavedWork::writeAsTyped(std::function<void(std::optional<std::string> failure)> done,
                               bool withForms) {
    auto failed = std::make_shared<std::optional<std::string>>();
    auto left = std::make_shared<int>(2);
    auto one = [failed, left, done = std::move(done)](std::optional<std::string> failure) {
        if (failure && !*failed)
            *failed = std::move(failure);
        if (--*left == 0 && done)
            done(*failed);
    };
    if (auto* code = codeModel(m_app))
        code->workflow().storeUnsavedDraft(m_services, one);
    else
        one(std::nullopt);
    writeKept(m_app, m_services, keptWork(withForms), std::move(one), studioDrafts(m_app));
}

namespace {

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

} // namespace

void UnsavedWork::keepAsDrafts(std::function<void(bool kept)> done, bool tell) {
    services::TARQServices* services = &m_services;
    ui::AppModel* app = &m_app;
    QPointer<CodeStudioModel> code = codeModel(m_app);
    // Every write runs, so that each keeps what it can; the first failure is told.
    auto failure = std::make_shared<std::optional<std::string>>();
    auto note = [failure](std::optional<std::string> reason) {
        if (reason && !*failure)
            *failure = std::move(*reason);
    };
    auto finish = [app, failure, done, tell] {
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
    // The typed text last, with the forms' fields: nothing here can ask about them.
    auto keepTyped = [typed = UnsavedWork(m_app, m_services, m_window), note, finish] {
        typed.storeTypedDrafts(
            [note, finish](auto reason) {
                note(std::move(reason));
                finish();
            },
            true);
    };
    auto keepCode = [code, services, note, finish = keepTyped] {
        if (!code)
            return finish();
        code->workflow().storeUnsavedDraft(*services, [code, services, note, finish](auto reason) {
            note(std::move(reason));
            if (!code)
                return finish();
            code->scripts().persist(*services, [note, finish](auto reason) {
                note(std::move(reason));
                finish();
            });
        });
    };
    // The studio's drafts first, on their own: a keyring that does not
    // answer at an end holds up the typed keys only.
    if (auto* studio = studioModel(m_app))
        return studio->storeUnsavedDrafts([note, keepCode](auto reason) {
            note(std::move(reason));
            keepCode();
        });
    keepCode();
}

} // namespace tarq::app
