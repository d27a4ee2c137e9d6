// A draft's life: typed text kept at every way the window ends, given back
// only to the field of what it was typed for, and ended for good by the
// person's save, send or Discard, in the store and in the keyring.
#include "ui/drafts/DraftStore.h"
#include "app/QuitGuard.h"
#include "app/tests/QuitFixture.h"
#include "app/tests/StoredSamples.h"
#include "ui/drafts/UnsavedWork.h"

#include "features/skills/SkillAuthoringForm.h"
#include "features/skills/SkillsView.h"
#include "features/workflow/WorkflowStudioModel.h"

#include "ui/PlaceRequests.h"
#include "ui/drafts/TypedText.h"
#include "ui/tests/WindowActivation.h"

#include "core/Coding.h"

#include "persistence/Database.h"
#include "persistence/TARQStore.h"
#include "security/KeyringStore.h"
#include "services/TARQServices.h"

#include "platform/InMemorySecretStore.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <cstdlib>
#include <string>

namespace tarq::app {
namespace {

using ui::UnsavedWork;
using ui::DraftStore;
using ui::KeptWork;
using ui::KeptDraft;
using fixtures::fieldText;
using fixtures::shown;
using fixtures::Started;
using fixtures::typeAtEnd;

KeptWork kept(Started& app) {
    return DraftStore(app.services().store(), app.services().keychain()).read();
}

bool keepsText(Started& app, const QString& text) {
    for (const auto& draft : kept(app).drafts)
        if (draft.text == text.toStdString())
            return true;
    return false;
}

std::vector<std::string> draftAccounts(Started& app) {
    std::vector<std::string> accounts;
    for (const auto& account : app.services().keychain().accounts())
        if (account.starts_with("draft."))
            accounts.push_back(account);
    return accounts;
}

bool saysKept(Started& app) {
    const auto& banner = app.model().banner();
    return banner && banner->text.contains("Kept from");
}

// The kinds of field a draft is kept for: a provider's key, whose draft
// lives only in the keyring.
struct Kind {
    const char* label;
    const char* field;
    std::function<void(Started&)> open;
    // What the person does that takes the text (send, Save key).
    std::function<void(Started&, QWidget*)> take;
};

// The ends of the window: each keeps the text for the next start.
struct End {
    const char* label;
    std::function<void(Started&, const QString& typed)> end;
};

TEST(DraftsTest, EachEndKeepsTheTextAndTheNextSaveSendOrDiscardEndsIt) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    const Kind kinds[] = {
        {"an OpenAI key", "settings.providers.openai.keyField",
         [](Started& app) { ui::PlaceRequests::openSettings(app.model(), {"providers"}); },
         [](Started& app, QWidget*) {
             auto* save = qobject_cast<QAbstractButton*>(
                 shown(app, "settings.providers.openai.saveKey"));
             ASSERT_TRUE(save);
             save->click();
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return app.services().keychain().exists("provider.openai"); }, 60000));
         }},
    };
    const End ends[] = {
        {"a signal (SIGTERM, SIGHUP, SIGINT)",
         [](Started& app, const QString&) {
             app.guard->endWithoutAsking();
             ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000));
         }},
        {"the session's end that allows no question",
         [](Started& app, const QString&) {
             ASSERT_TRUE(app.guard->commitSession(false));
             app.guard->applicationEnds();
         }},
        {"an end no hook sees (a lost display, kill -9)",
         [](Started& app, const QString& typed) {
             // Kept as typed; the process then simply goes, asking nothing.
             ASSERT_TRUE(QTest::qWaitFor([&] { return keepsText(app, typed); }, 60000))
                 << "not kept while typing";
         }},
    };
    enum class Next { take, discard };
    int row = 0;
    for (const auto& kind : kinds)
        for (const auto& end : ends)
            for (const Next next : {Next::take, Next::discard}) {
                SCOPED_TRACE(std::string(kind.label) + " at " + end.label +
                             (next == Next::take ? ", then taken" : ", then discarded"));
                tarq::test::TempDir folder;
                const auto data = folder / "data";
                const QString typed = QStringLiteral("sk-draft-%1-0123456789abcdef").arg(++row);
                {
                    Started app(data);
                    ASSERT_NO_FATAL_FAILURE(kind.open(app));
                    QWidget* field = shown(app, kind.field);
                    ASSERT_TRUE(field);
                    ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, typed));
                    ASSERT_NO_FATAL_FAILURE(end.end(app, typed));
                }
                {
                    Started app(data);
                    ASSERT_TRUE(QTest::qWaitFor([&] { return saysKept(app); }, 60000))
                        << "the start does not say what it kept";
                    if (next == Next::take) {
                        ASSERT_NO_FATAL_FAILURE(kind.open(app));
                        QWidget* field = shown(app, kind.field);
                        ASSERT_TRUE(field);
                        ASSERT_TRUE(QTest::qWaitFor([&] { return fieldText(field) == typed; }, 60000))
                            << fieldText(field).toStdString();
                        ASSERT_TRUE(ui::test::activate(*field->window()));
                        field->setFocus(Qt::MouseFocusReason);
                        ASSERT_NO_FATAL_FAILURE(kind.take(app, field));
                        // Taken: nothing is left to ask about.
                        app.guard->requestQuit();
                        ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000))
                            << "it asked about text already taken";
                    } else {
                        // Asked about though its section was never opened, and discarded.
                        app.guard->requestQuit();
                        ASSERT_NO_FATAL_FAILURE(app.answer("confirm.alternative"));
                        ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000));
                    }
                    EXPECT_FALSE(keepsText(app, typed)) << "still kept once ended";
                    EXPECT_EQ(draftAccounts(app), std::vector<std::string>{})
                        << "a draft's item stays in the keyring";
                }
                Started app(data);
                ASSERT_NO_FATAL_FAILURE(kind.open(app));
                QWidget* field = shown(app, kind.field);
                ASSERT_TRUE(field);
                // Let a late adoption land before looking.
                ui::backgroundPool().waitForDone(30000);
                QCoreApplication::processEvents();
                EXPECT_EQ(fieldText(field), QString()) << "an ended draft came back";
                EXPECT_FALSE(saysKept(app));
            }
}

// Writes what would be lost now as the writer does a second after the last
// input, and waits for it: an end no hook sees (kill -9) loses nothing more.
void writtenAsTyped(Started& app) {
    bool written = false;
    UnsavedWork(app.model(), app.services(), app.window.get())
        .writeAsTyped([&](std::optional<std::string> failure) { written = !failure; }, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 60000)) << "not written";
}

// The note of a start, once the drafts the last end kept are read back; empty when none came.
QString noteOf(Started& app) {
    ui::backgroundPool().waitForDone(30000);
    QCoreApplication::processEvents();
    const auto& banner = app.model().banner();
    return banner && banner->text.contains("last ended") ? banner->text : QString();
}

// The note names each kept draft once: starts after ends that cannot ask
// (kill -9) name only what is new or changed since a note named it, though
// the drafts stay kept until they end.
TEST(DraftsTest, TheNoteNamesAKeptDraftAgainOnlyOnceItChanged) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    const auto openStudio = [](Started& app) {
        ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "kept and named once"));
    };
    {
        Started app(data);
        fixtures::storeWorkflow(app.services(), "tidy", "Tidy downloads");
        ASSERT_NO_FATAL_FAILURE(openStudio(app));
        app.model().setSection(ui::AppSection::chat);
        ASSERT_NO_FATAL_FAILURE(typeAtEnd(shown(app, "chat.composer"), "walk draft"));
        ASSERT_NO_FATAL_FAILURE(writtenAsTyped(app));
    }
    {
        Started app(data);
        const QString note = noteOf(app);
        EXPECT_TRUE(note.contains("a message not sent")) << note.toStdString();
        EXPECT_TRUE(note.contains("“Tidy downloads”")) << note.toStdString();
        // Shown: the store no longer has them to name, and still keeps them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return kept(app).names.empty(); }, 60000));
        EXPECT_TRUE(keepsText(app, "walk draft"));
        // The studio takes its draft back; the writer writes what is kept again, unchanged.
        app.model().setSelectedWorkflowID("tidy");
        app.model().setSection(ui::AppSection::workflows);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.studio().unsavedWorkflowIDs().empty(); }, 30000));
        ASSERT_NO_FATAL_FAILURE(writtenAsTyped(app));
        EXPECT_EQ(kept(app).names, std::vector<std::string>{});
    }
    {
        Started app(data);
        EXPECT_EQ(noteOf(app), QString()) << "named again, unchanged";
        app.model().setSection(ui::AppSection::chat);
        ASSERT_NO_FATAL_FAILURE(typeAtEnd(shown(app, "chat.composer"), " and more"));
        ASSERT_NO_FATAL_FAILURE(writtenAsTyped(app));
    }
    Started app(data);
    const QString note = noteOf(app);
    EXPECT_TRUE(note.contains("a message not sent")) << "changed, not named: " << note.toStdString();
    EXPECT_FALSE(note.contains("Tidy downloads")) << note.toStdString();
    app.model().setSection(ui::AppSection::chat);
    EXPECT_EQ(fieldText(shown(app, "chat.composer")), "walk draft and more");
}

// Save all names the key held out of view, and stores it as the provider's
// key: no draft of it is left.
// A form made before the previous start's drafts were read (the screen a
// start opens on) takes its kept state when they come, as a later one would.
TEST(DraftsTest, AFormMadeBeforeTheKeptDraftsCameTakesItsOwnWhenTheyCome) {
    Started app;
    app.model().setSection(ui::AppSection::skills);
    auto* view = qobject_cast<features::skills::SkillsView*>(shown(app, "skills"));
    ASSERT_TRUE(view);
    view->setTab(features::skills::SkillsTab::author);
    const auto untouched = view->author().form();
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(shown(app, "skills.author.name"), " twice"));
    std::optional<ui::typed::Held> kept;
    for (auto& whole : ui::typed::keptWhole())
        if (whole.noun == "skill")
            kept = whole;
    ASSERT_TRUE(kept) << "the form is kept whole";
    // As a start finds it: the form untouched on screen, the kept one read afterwards.
    view->author().setForm(untouched);
    ui::typed::hold(*kept);
    ui::typed::offer({app.window.get()});
    EXPECT_EQ(view->author().form().name, "Word count twice");
    EXPECT_FALSE(ui::typed::take(kept->key)) << "taken, not left held";
}

TEST(DraftsTest, SaveAllStoresAKeptKeyAsTheProvidersKey) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir folder;
    const QString key = QStringLiteral("sk-saved-by-save-all-0123456789");
    {
        Started app(folder / "data");
        ui::PlaceRequests::openSettings(app.model(), {"providers"});
        QWidget* field = shown(app, "settings.providers.openai.keyField");
        ASSERT_TRUE(field);
        ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, key));
        app.guard->endWithoutAsking();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000));
        ASSERT_EQ(draftAccounts(app).size(), 1u);
    }
    Started app(folder / "data");
    ASSERT_TRUE(QTest::qWaitFor([&] { return saysKept(app); }, 60000));
    app.guard->requestQuit();
    ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000))
        << app.model().banner().value_or(ui::BannerMessage{}).text.toStdString();
    EXPECT_EQ(app.services().keychain().get("provider.openai"), key.toStdString());
    EXPECT_EQ(draftAccounts(app), std::vector<std::string>{});
}

// What an end could not keep, and why, goes to a small file beside the
// database while the database takes no write (its file moved away), and
// the write that keeps it later takes it out of there.
TEST(DraftsTest, WhatAnEndCouldNotKeepWaitsInAFileWhileTheDatabaseTakesNoWrite) {
    auto items = std::make_shared<platform::InMemorySecretStore>("tarq.test");
    const security::KeyringStore keychain(items);
    tarq::test::TempDir folder;
    const auto database = folder / "tarq.sqlite";
    persistence::TARQStore store(database);
    const DraftStore drafts(store, keychain);
    drafts.write({{{"chat.composer", "", "walk draft", "message", "a message not sent", false}},
                  {"a message not sent"}},
                 DraftStore::nextTicket());
    std::filesystem::rename(database, folder / "aside.sqlite");
    const auto recorded = [&] {
        std::ifstream file(folder / "not-kept.json");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    // An end under way, then its write the database refuses.
    drafts.recordEnding({"a message not sent"}, DraftStore::nextTicket());
    EXPECT_NE(recorded().find("a message not sent"), std::string::npos) << "no file beside the database";
    EXPECT_THROW(drafts.write({{{"chat.composer", "", "walk draft and more", "message",
                                 "a message not sent", false}},
                               {"a message not sent"}},
                              DraftStore::nextTicket()),
                 std::exception);
    const std::string text = recorded();
    EXPECT_NE(text.find("a message not sent"), std::string::npos) << text;
    EXPECT_NE(text.find("the data folder could not be written"), std::string::npos) << text;
    EXPECT_EQ(text.find("walk draft"), std::string::npos) << "the text itself: " << text;
    std::filesystem::rename(folder / "aside.sqlite", database);
    drafts.write({{{"chat.composer", "", "walk draft", "message", "a message not sent", false}},
                  {"a message not sent"}},
                 DraftStore::nextTicket());
    EXPECT_FALSE(std::filesystem::exists(folder / "not-kept.json")) << "kept since, still said";
}

// A kept key's item is named by its data folder and provider, and labelled
// in words: a window on another data folder neither replaces nor deletes it.
TEST(DraftsTest, KeptKeysOfTwoDataFoldersAreItemsOfTheirOwn) {
    auto items = std::make_shared<platform::InMemorySecretStore>("tarq.test");
    const security::KeyringStore keychain(items);
    tarq::test::TempDir folder;
    std::filesystem::create_directories(folder / "first");
    std::filesystem::create_directories(folder / "second");
    persistence::TARQStore first(folder / "first" / "tarq.sqlite");
    persistence::TARQStore second(folder / "second" / "tarq.sqlite");
    const auto key = [](const std::string& text) {
        return KeptWork{{{"provider.key:openai/settings.providers.openai.keyField", "provider.key:openai",
                          text, "field", "the text typed in “OpenAI API key”", true}},
                        {}};
    };
    DraftStore(first, keychain).write(key("sk-first-0123456789"), DraftStore::nextTicket());
    DraftStore(second, keychain).write(key("sk-second-0123456789"), DraftStore::nextTicket());
    EXPECT_EQ(DraftStore(first, keychain).read().drafts.at(0).text, "sk-first-0123456789");
    EXPECT_EQ(DraftStore(second, keychain).read().drafts.at(0).text, "sk-second-0123456789");
    std::set<std::string> labels;
    for (const auto& item : items->list()) {
        labels.insert(item.label);
        EXPECT_EQ(item.account.find('/'), std::string::npos) << item.account;
    }
    // A keyring manager tells the two apart by their data folders.
    EXPECT_EQ(labels, (std::set<std::string>{
                          "TARQ OS Automation: an OpenAI API key typed and not saved in the data folder " +
                              (folder / "first").string(),
                          "TARQ OS Automation: an OpenAI API key typed and not saved in the data folder " +
                              (folder / "second").string()}));
    DraftStore(first, keychain).write({}, DraftStore::nextTicket());
    EXPECT_TRUE(DraftStore(first, keychain).read().drafts.empty());
    EXPECT_EQ(DraftStore(second, keychain).read().drafts.at(0).text, "sk-second-0123456789");
    EXPECT_EQ(items->list().size(), 1u) << "the ended key's item stays";
}

// A keyring that can hold its writes until let go, refuse them, or leave its
// deletes unanswered, as a stopped or failing daemon does.
class UnsteadyKeyring final : public platform::SecretStore {
public:
    std::optional<std::string> read(std::string_view account) override { return m_items.read(account); }
    std::optional<platform::SecretItemInfo> find(std::string_view account) override { return m_items.find(account); }
    std::vector<platform::SecretItemInfo> list() override { return m_items.list(); }
    bool update(std::string_view account, std::string_view value) override {
        written();
        return m_items.update(account, value);
    }
    void add(std::string_view account, std::string_view value, std::string_view label) override {
        written();
        m_items.add(account, value, label);
    }
    bool remove(std::string_view account) override {
        if (refuseDeletes)
            throw platform::SecretStoreError(platform::SecretStoreError::kUnanswered, "no answer");
        return m_items.remove(account);
    }
    const std::string& service() const override { return m_items.service(); }

    void hold() {
        const std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void letGo() {
        {
            const std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    bool isHolding() {
        const std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }
    std::atomic<bool> refuseWrites = false;
    std::atomic<bool> refuseDeletes = false;

private:
    void written() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return !m_held; });
        --m_waiting;
        if (refuseWrites)
            throw platform::SecretStoreError(platform::SecretStoreError::kUnanswered, "no answer");
    }

    platform::InMemorySecretStore m_items{"tarq.test"};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
};

// A data folder whose drafts meet an UnsteadyKeyring.
struct UnsteadyFolder {
    std::shared_ptr<UnsteadyKeyring> items = std::make_shared<UnsteadyKeyring>();
    security::KeyringStore keychain{items};
    tarq::test::TempDir folder;
    persistence::TARQStore store{folder / "tarq.sqlite"};
    DraftStore drafts{store, keychain};
};

KeptWork typedWork(const std::string& key, const std::string& message) {
    KeptWork work;
    if (!key.empty())
        work.drafts.push_back({"provider.key:openai/settings.providers.openai.keyField", "provider.key:openai", key,
                               "API key", "the OpenAI API key you entered", true});
    if (!message.empty())
        work.drafts.push_back({"chat.composer", "", message, "message", "a message not sent", false});
    for (const auto& draft : work.drafts)
        work.names.push_back(draft.name);
    return work;
}

std::vector<std::string> textsOf(const KeptWork& work) {
    std::vector<std::string> texts;
    for (const auto& draft : work.drafts)
        texts.push_back(draft.text);
    return texts;
}

// Text that needs no key is written while the keyring holds a key's write,
// by that write and by a later one: no lock is held across the keyring.
// Once the keyring takes the key, the record names it as kept.
TEST(DraftsTest, TextIsWrittenWhileTheKeyringHoldsAKey) {
    UnsteadyFolder data;
    auto& items = data.items;
    const auto& drafts = data.drafts;
    items->hold();
    std::thread first([&] { drafts.write(typedWork("sk-held-0123456789", "first words"), DraftStore::nextTicket()); });
    ASSERT_TRUE(tarq::test::eventually([&] { return items->isHolding(); }));
    EXPECT_EQ(textsOf(drafts.read()), std::vector<std::string>{"first words"}) << "the text waited on the keyring";
    EXPECT_EQ(drafts.read().names, std::vector<std::string>{"a message not sent"})
        << "a key not in the keyring yet is named as kept";
    std::thread second([&] { drafts.write(typedWork("sk-held-0123456789", "later words"), DraftStore::nextTicket()); });
    EXPECT_TRUE(tarq::test::eventually([&] { return textsOf(drafts.read()) == std::vector<std::string>{"later words"}; }))
        << "a later write waited on the keyring";
    items->letGo();
    first.join();
    second.join();
    const auto kept = drafts.read();
    EXPECT_EQ(textsOf(kept), (std::vector<std::string>{"sk-held-0123456789", "later words"}));
    EXPECT_EQ(kept.names, (std::vector<std::string>{"the OpenAI API key you entered", "a message not sent"}));
    EXPECT_EQ(items->list().size(), 1u) << "an item no record names stayed";
}

// What the keyring kept stays kept while a newer key's write fails, and a
// delete it does not answer is recorded and tried again at a later write.
TEST(DraftsTest, AKeyringFailureLosesNoKeyKeptBefore) {
    UnsteadyFolder data;
    auto& items = data.items;
    const auto& drafts = data.drafts;
    drafts.write(typedWork("sk-kept-0123456789", ""), DraftStore::nextTicket());
    items->refuseWrites = true;
    EXPECT_THROW(drafts.write(typedWork("sk-newer-0123456789", "words"), DraftStore::nextTicket()), std::exception);
    auto kept = drafts.read();
    EXPECT_EQ(textsOf(kept), (std::vector<std::string>{"sk-kept-0123456789", "words"}));
    EXPECT_EQ(kept.names, (std::vector<std::string>{"the OpenAI API key you entered", "a message not sent"}));
    items->refuseWrites = false;
    items->refuseDeletes = true;
    drafts.write({}, DraftStore::nextTicket());
    EXPECT_TRUE(drafts.read().drafts.empty());
    ASSERT_EQ(items->list().size(), 1u) << "the keyring answered after all";
    items->refuseDeletes = false;
    drafts.write(typedWork("", "more words"), DraftStore::nextTicket());
    EXPECT_TRUE(items->list().empty()) << "the unanswered delete was not tried again";
}

// Each data folder's items carry an identity of its own, made once: a copy
// of a folder beside its original never deletes nor changes the original's
// kept key, and a folder moved brings its key back.
TEST(DraftsTest, ACopiedDataFolderLeavesTheOriginalsKeysAndAMovedOneKeepsItsOwn) {
    auto items = std::make_shared<platform::InMemorySecretStore>("tarq.test");
    const security::KeyringStore keychain(items);
    tarq::test::TempDir root;
    const auto original = root / "A";
    std::filesystem::create_directories(original);
    const auto accounts = [&] {
        std::set<std::string> listed;
        for (const auto& item : items->list())
            listed.insert(item.account);
        return listed;
    };
    {
        persistence::TARQStore store(original / "tarq.sqlite");
        const DraftStore drafts(store, keychain);
        drafts.write(typedWork("sk-of-a-0123456789", ""), DraftStore::nextTicket());
        // The record empties and fills again: the identity stays.
        const auto first = accounts();
        drafts.write({}, DraftStore::nextTicket());
        drafts.write(typedWork("sk-of-a-0123456789", ""), DraftStore::nextTicket());
        ASSERT_EQ(accounts().size(), 1u);
        EXPECT_EQ(accounts().begin()->substr(0, 42), first.begin()->substr(0, 42)) << "made anew";
    }
    const auto ofA = accounts();
    ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}'", original.string(), (root / "B").string()).c_str()), 0);
    {
        persistence::TARQStore store(root / "B" / "tarq.sqlite");
        const DraftStore drafts(store, keychain);
        drafts.read();
        drafts.write(typedWork("sk-typed-in-b-0123456789", ""), DraftStore::nextTicket());
        drafts.write({}, DraftStore::nextTicket());
    }
    EXPECT_EQ(accounts(), ofA) << "the copy touched the original's item";
    std::filesystem::rename(original, root / "moved");
    persistence::TARQStore store(root / "moved" / "tarq.sqlite");
    const DraftStore drafts(store, keychain);
    EXPECT_EQ(textsOf(drafts.read()), std::vector<std::string>{"sk-of-a-0123456789"});
    drafts.write(drafts.read(), DraftStore::nextTicket());
    EXPECT_EQ(accounts(), ofA) << "the moved folder made its key anew";
}

// A provider's key typed and not saved, as the settings pane holds it.
KeptDraft typedKey(const std::string& provider, const std::string& text) {
    return {"provider.key:" + provider + "/settings.providers." + provider + ".keyField",
            "provider.key:" + provider, text, "field", "the text typed in the " + provider + " key field", true};
}

// The writes of the drafts' records that hold `also` refused, as a full
// disk refuses them (every one: "1"), or none (nullptr); reads go on.
void refuseDraftWrites(const std::filesystem::path& database, const char* also = "1") {
    persistence::Database connection(database.string(), 5000);
    for (const std::string_view event : {"INSERT", "UPDATE", "DELETE"}) {
        connection.exec(fmt::format("DROP TRIGGER IF EXISTS refuse_{}", event));
        const auto row = event == "DELETE" ? "OLD" : "NEW";
        if (also)
            connection.exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON documents WHEN {1}.collection = "
                                        "'typedText' AND ({2}) BEGIN SELECT RAISE(ABORT, 'database or disk is "
                                        "full'); END",
                                        event, row, fmt::format(fmt::runtime(also), row)));
    }
}

// Writes that the keyring takes and the record cannot name: with `kept`, a
// key kept first and then a second one at a full disk; else the first key
// of the data folder, cut short before a record names it (kill -9).
int cutShortWrite(const std::filesystem::path& database, bool kept) {
    persistence::TARQStore store(database);
    const security::KeyringStore keychain;
    const DraftStore drafts(store, keychain);
    KeptWork work;
    if (kept) {
        work.drafts.push_back(typedKey("openai", "sk-kept-0123456789abcdef"));
        drafts.write(work, DraftStore::nextTicket());
    }
    // The record that would name the new key's item is refused.
    refuseDraftWrites(database, "instr({}.json, '.provider.key:anthropic') > 0");
    work.drafts.push_back(typedKey("anthropic", "sk-cut-0123456789"));
    try {
        drafts.write(work, DraftStore::nextTicket());
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

// The same in a process of its own, which ends before any other write.
TARQ_CHILD_BODY(cutShortDraftWrite) { return cutShortWrite(arguments.at(0), arguments.at(1) == "kept"); }

// A key's item that no record names (a write cut short after the keyring
// took the key: kill -9, a full disk) ends at a later write: at the first of
// a later start, and at the next of the process that set it. Only this data
// folder's items go: another's, a provider's key and an item of the version
// before stay, as does that of a key still kept.
TEST(DraftsTest, AKeysItemNoRecordNamesEndsAtALaterWrite) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    const security::KeyringStore keychain;
    const std::set<std::string> untouched = {"draft.0f5c-another-data-folder.provider.key:anthropic",
                                             "provider.anthropic", "draft.settings.providers.openai.keyField"};
    for (const auto& account : untouched)
        keychain.set("sk-not-this-folders-draft-0123456789", account);
    const auto inChild = [](bool kept) {
        return [kept](const std::filesystem::path& database) {
            const auto child =
                tarq::test::runChild("cutShortDraftWrite", {}, {database.string(), kept ? "kept" : "first"});
            EXPECT_EQ(child.output, "");
            return child.exitCode;
        };
    };
    const struct {
        const char* label;
        std::function<int(const std::filesystem::path&)> cutShort;
        // Whether a key stays kept beside the one cut short.
        bool kept;
    } cases[] = {
        {"beside a kept key, by an earlier process", inChild(true), true},
        {"the data folder's first key, by an earlier process", inChild(false), false},
        {"beside a kept key, by this process",
         [](const std::filesystem::path& database) { return cutShortWrite(database, true); }, true},
    };
    const auto accounts = [&] {
        const auto listed = keychain.accounts();
        return std::set<std::string>(listed.begin(), listed.end());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tarq::test::TempDir folder;
        const auto database = folder / "tarq.sqlite";
        ASSERT_EQ(c.cutShort(database), 0) << "the record was written after all";
        refuseDraftWrites(database, nullptr);
        const std::size_t keys = c.kept ? 2 : 1;
        ASSERT_EQ(accounts().size(), untouched.size() + keys) << "the keyring did not take the keys";
        persistence::TARQStore store(database);
        const DraftStore drafts(store, keychain);
        const auto kept = drafts.read();
        ASSERT_EQ(kept.drafts.size(), keys - 1);
        drafts.write(kept, DraftStore::nextTicket());
        auto left = accounts();
        EXPECT_EQ(left.size(), untouched.size() + keys - 1) << "the item no record names stays";
        for (const auto& account : untouched)
            EXPECT_TRUE(left.erase(account)) << account << " went";
        if (c.kept) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(left.begin()->contains(".provider.key:openai.")) << *left.begin();
            EXPECT_EQ(drafts.read().drafts, kept.drafts) << "the kept key went";
        }
        drafts.write({}, DraftStore::nextTicket());
    }
}

// The studio's drafts are written in one transaction with the record of
// kept work that the next start's note reads, as typed and at a Discard: a
// write that fails for the one (a full disk) or is cut short keeps neither,
// so no start brings an edit back unnamed, nor names one it does not bring.
TEST(DraftsTest, TheStudiosDraftsAreWrittenWithTheRecordTheNoteReads) {
    const struct {
        const char* label;
        std::function<void(Started&, std::function<void()> written)> write;
        bool keeps;
    } cases[] = {
        {"as typed",
         [](Started& app, std::function<void()> written) {
             UnsavedWork(app.model(), app.services(), app.window.get())
                 .writeAsTyped([written](auto) { written(); }, true);
         },
         true},
        {"at a Discard",
         [](Started& app, std::function<void()> written) {
             UnsavedWork(app.model(), app.services(), app.window.get()).discardAll(written);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Started app;
        fixtures::storeWorkflow(app.services(), "tidy", "Tidy downloads");
        const auto database = *app.services().store().url();
        // Whether the studio keeps the edit, and whether the note is to name it.
        const auto state = [&] {
            ui::backgroundPool().waitForDone(30000);
            const bool stored =
                app.services()
                    .store()
                    .get<JSONValue>(features::workflow::WorkflowStudioModel::kStoredDraftsCollection,
                                    features::workflow::WorkflowStudioModel::kStoredDraftsID)
                    .has_value();
            const auto names = kept(app).names;
            const bool named = std::ranges::any_of(
                names, [](const std::string& name) { return name.contains("Tidy downloads"); });
            return std::pair{stored, named};
        };
        if (!c.keeps) {
            ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "kept with its name"));
            ASSERT_NO_FATAL_FAILURE(writtenAsTyped(app));
            ASSERT_EQ(state(), std::pair(true, true));
        }
        // Refused before the edit: the writer that follows the typing meets it too.
        refuseDraftWrites(database);
        if (c.keeps) {
            ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "kept with its name"));
        }
        bool written = false;
        c.write(app, [&] { written = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 60000));
        EXPECT_EQ(state(), std::pair(!c.keeps, !c.keeps)) << "the studio's drafts were written without the record";
        refuseDraftWrites(database, nullptr);
        written = false;
        c.write(app, [&] { written = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 60000));
        EXPECT_EQ(state(), std::pair(c.keeps, c.keeps));
    }
}

// The records of an earlier version, as it wrote them: typed drafts, keys
// (their text in the keyring) and what an end could not keep.
struct EarlierDraft {
    std::string key;
    std::optional<std::string> text;
    std::string noun;
    std::string name;
};
TARQ_CODABLE(EarlierDraft, key, text, noun, name);
struct EarlierDrafts {
    std::vector<EarlierDraft> drafts;
};
TARQ_CODABLE(EarlierDrafts, drafts);
struct EarlierNote {
    std::string name;
    std::string reason;
    std::string end;
    std::int64_t ticket = 0;
};
TARQ_CODABLE(EarlierNote, name, reason, end, ticket);
struct EarlierNotes {
    std::vector<EarlierNote> notes;
};
TARQ_CODABLE(EarlierNotes, notes);

// An earlier version named a provider's key by its field's label; every
// sentence now names it as its field does, and other fields keep their names.
TEST(DraftsTest, AKeyKeptByAnEarlierVersionIsNamedInTheWordsOfItsFieldNow) {
    const security::KeyringStore keychain(std::make_shared<platform::InMemorySecretStore>("tarq.test"));
    tarq::test::TempDir folder;
    persistence::TARQStore store(folder / "tarq.sqlite");
    store.put(EarlierDrafts{{{"settings.providers.openai.keyField", std::nullopt, "API key",
                              "the text typed in \u201cOpenAI API key\u201d"}}},
              "typedText", "secretDrafts");
    keychain.set("sk-kept-by-an-earlier-version", "draft.settings.providers.openai.keyField");
    store.put(EarlierDrafts{{{"workflows.name", "Kept name", "field", "the text typed in \u201cName\u201d"}}},
              "typedText", "drafts");
    store.put(EarlierNotes{{{"the text typed in \u201cAnthropic API key\u201d", "the keyring did not answer",
                             "an earlier end", 1}}},
              "typedText", "notKept");
    const auto read = DraftStore(store, keychain).read();
    std::set<std::string> names(read.names.begin(), read.names.end());
    EXPECT_EQ(names, (std::set<std::string>{"the OpenAI API key you entered", "the text typed in \u201cName\u201d"}));
    for (const auto& draft : read.drafts)
        EXPECT_EQ(draft.name, draft.secret ? "the OpenAI API key you entered" : "the text typed in \u201cName\u201d");
    EXPECT_EQ(read.drafts.size(), 2u);
    EXPECT_EQ(read.notKept, (std::vector<ui::NotKept>{{"the Anthropic API key you entered", "the keyring did not answer"}}));
}

} // namespace
} // namespace tarq::app
