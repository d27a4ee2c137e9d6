// Every draft is one record of the registry with its state: typed, written
// (the store took it), confirmed (for a key, the keyring took it; for a
// script, the workbench was stored), until it ends and leaves the question.
#include "app/QuitGuard.h"
#include "app/tests/QuitFixture.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/engine/WorkflowSnippets.h"

#include "ui/drafts/DraftRegistry.h"
#include "ui/drafts/DraftStore.h"
#include "ui/drafts/UnsavedWork.h"
#include "ui/PlaceRequests.h"

#include "workflow/document/WorkflowCodec.h"

#include "tests/support/Missing.h"
#include "tests/support/PrivateKeyring.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace tarq::app {
namespace {

using ui::UnsavedWork;
using fixtures::shown;
using fixtures::typeAtEnd;
using ui::AppSection;
using ui::DraftKind;
using ui::DraftRecord;
using ui::DraftRegistry;
using ui::DraftState;

using App = fixtures::Started;

UnsavedWork workOf(App& app) { return UnsavedWork(app.model(), app.services(), app.window.get()); }

// The one open record of `kind`, if there is one.
std::optional<DraftRecord> recordOf(App& app, DraftKind kind) {
    const auto records = DraftRegistry::of(app.model()).records({&app.model(), app.window.get(), &app.services()});
    std::optional<DraftRecord> found;
    for (const auto& record : records)
        if (record.kind == kind) {
            EXPECT_FALSE(found) << "one record for one draft";
            found = record;
        }
    return found;
}

std::optional<DraftState> stateOf(App& app, DraftKind kind) {
    const auto record = recordOf(app, kind);
    return record ? std::optional(DraftRegistry::of(app.model()).stateOf(*record)) : std::nullopt;
}

// Writes what is kept as typed, and waits for it.
void writeAsTyped(App& app) {
    bool written = false;
    workOf(app).writeAsTyped([&](auto failure) {
        EXPECT_EQ(failure, std::nullopt);
        written = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 60000));
}

void storeWorkflow(App& app) {
    auto document = workflow::WorkflowCodec::parse(features::code::WorkflowSnippets::starter(),
                                                   workflow::WorkflowFormat::yaml);
    document.metadata.id = "tidy";
    app.services().workflows().save(workflow::WorkflowCodec::emit(document, workflow::WorkflowFormat::yaml),
                                    workflow::WorkflowFormat::yaml, "stored");
}

// Each writer's draft, from its first key to its end: typed once changed,
// written once the store took it (confirmed where the store is all it
// needs), typed again once changed after that, and gone from the question
// once discarded.
TEST(DraftRegistryTest, ADraftIsTypedWrittenConfirmedAndEnds) {
    const struct {
        const char* writer;
        DraftKind kind;
        void (*edit)(App&, int);
        DraftState written;
    } rows[] = {
        // A new conversation's message: a typed field of no document yet.
        {"the Agent box", DraftKind::typedField,
         [](App& app, int round) {
             app.model().setSection(AppSection::chat);
             QWidget* composer = shown(app, "chat.composer");
             ASSERT_TRUE(composer);
             typeAtEnd(composer, round == 0 ? "a message" : " and more");
         },
         DraftState::confirmed},
        {"the Workflow Studio", DraftKind::workflowStudio,
         [](App& app, int round) {
             if (round == 0)
                 storeWorkflow(app);
             app.editWorkflow("tidy", round == 0 ? "first" : "second");
         },
         DraftState::confirmed},
        {"the Code Studio", DraftKind::codeStudio,
         [](App& app, int round) {
             if (round == 0) {
                 storeWorkflow(app);
                 app.editCode("tidy", "# first\n");
             } else {
                 app.code().workflow().setText(app.code().workflow().text() + "# second\n");
             }
         },
         DraftState::confirmed},
        // Only storing the workbench confirms a buffer; the kept record holds a copy.
        {"the Scripts tab", DraftKind::script,
         [](App& app, int round) {
             if (round == 0)
                 return app.editScript("echo first");
             auto* editor = app.window->findChild<features::code::CodeEditorContainer*>("code.script.editor");
             ASSERT_TRUE(editor);
             QTest::keyClicks(editor->textView(), " second");
         },
         DraftState::written},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.writer);
        App app;
        ASSERT_NO_FATAL_FAILURE(row.edit(app, 0));
        ASSERT_EQ(stateOf(app, row.kind), DraftState::typed);
        const auto name = recordOf(app, row.kind)->name;
        EXPECT_TRUE(workOf(app).names().contains(name)) << name.toStdString();

        const auto mark = workOf(app).writes();
        ASSERT_NO_FATAL_FAILURE(writeAsTyped(app));
        EXPECT_EQ(stateOf(app, row.kind), row.written);
        EXPECT_EQ(workOf(app).isConfirmed(mark), row.written == DraftState::confirmed);

        ASSERT_NO_FATAL_FAILURE(row.edit(app, 1));
        EXPECT_EQ(stateOf(app, row.kind), DraftState::typed) << "changed after its write";
        EXPECT_FALSE(workOf(app).isConfirmed(mark));
        EXPECT_TRUE(workOf(app).changedSinceWritten());

        bool discarded = false;
        workOf(app).discardAll([&] { discarded = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return discarded; }, 60000));
        EXPECT_FALSE(recordOf(app, row.kind)) << "ended";
        EXPECT_TRUE(workOf(app).count().empty());
        EXPECT_FALSE(workOf(app).names().contains(name));
        EXPECT_FALSE(workOf(app).changedSinceWritten()) << "the discard's write took its end";
    }
}

// A key is kept only once the keyring holds it: while the keyring does not
// answer, the store's write leaves it written, not counted kept, and the
// next write the keyring answers confirms it.
TEST(DraftRegistryTest, AKeyTheKeyringDidNotConfirmStaysWritten) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        TARQ_MISSING("no Secret Service can be started here");
    tarq::test::PrivateKeyring keyring;
    App app;
    ui::PlaceRequests::openSettings(app.model(), {"providers"});
    auto* field = qobject_cast<QLineEdit*>(shown(app, "settings.providers.openai.keyField"));
    ASSERT_TRUE(field);
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(field, "sk-typed-and-not-saved-0123456789"));
    // Out of view, the key is held for its field: a draft of its own.
    app.model().setSection(AppSection::chat);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordOf(app, DraftKind::key).has_value(); }, 30000));
    ASSERT_EQ(stateOf(app, DraftKind::key), DraftState::typed);

    const auto mark = workOf(app).writes();
    ASSERT_EQ(kill(keyring.daemonPid(), SIGSTOP), 0);
    ui::DraftStore::endBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    bool written = false;
    workOf(app).writeAsTyped([&](auto) { written = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 60000));
    kill(keyring.daemonPid(), SIGCONT);
    ui::DraftStore::endBy(std::nullopt);
    EXPECT_EQ(stateOf(app, DraftKind::key), DraftState::written);
    EXPECT_FALSE(workOf(app).isConfirmed(mark)) << "counted kept, though the keyring holds no item for it";

    // Once the keyring answers again (its call left waiting comes back first), a write confirms it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            bool again = false;
            workOf(app).writeAsTyped([&](auto) { again = true; });
            return QTest::qWaitFor([&] { return again; }, 60000) &&
                   stateOf(app, DraftKind::key) == DraftState::confirmed;
        },
        60000));
    EXPECT_TRUE(workOf(app).isConfirmed(mark));
}

// What an end's keep confirmed counts as kept while it stays as it is: text
// typed after a cancelled logout is asked about at the next close, though
// the writes made as it is typed confirm it as well.
TEST(DraftRegistryTest, WhatAKeepKeptIsKeptOnlyAsItWas) {
    App app;
    app.model().setSection(AppSection::chat);
    QWidget* composer = shown(app, "chat.composer");
    ASSERT_TRUE(composer);
    ASSERT_NO_FATAL_FAILURE(typeAtEnd(composer, "a message"));
    EXPECT_FALSE(app.guard->mayClose());
    EXPECT_TRUE(app.guard->commitSession(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->mayClose(); }, 60000)) << "kept by the logout's keep";

    ASSERT_NO_FATAL_FAILURE(typeAtEnd(composer, " typed after it"));
    EXPECT_FALSE(app.guard->mayClose());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(app, DraftKind::typedField) == DraftState::confirmed; }, 60000))
        << "written as typed";
    EXPECT_FALSE(app.guard->mayClose()) << "closes without asking about what no keep kept";
}

// A writer that goes takes its drafts with it: they leave the question.
TEST(DraftRegistryTest, ASourceThatGoesTakesItsRecords) {
    App app;
    auto* writer = new QObject(&app.model());
    ui::DraftSource source;
    source.order = ui::DraftSource::Order::agents;
    source.drafts = [](const ui::DraftScope&) {
        return std::vector<DraftRecord>{
            {"agent.profile", "agent:a", DraftKind::agentProfile, "agent", "the agent “A”", false, "1"}};
    };
    DraftRegistry::of(app.model()).add(writer, source);
    EXPECT_EQ(workOf(app).count().agents, 1);
    EXPECT_TRUE(workOf(app).names().contains("the agent “A”"));
    delete writer;
    EXPECT_TRUE(workOf(app).count().empty());
    EXPECT_FALSE(workOf(app).names().contains("the agent “A”"));
}

} // namespace
} // namespace tarq::app
