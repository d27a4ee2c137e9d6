// Every text a person meets in a started application, read from the widgets
// and from the accessibility tree of each section, settings pane, tab and
// sheet, over the sample data: nothing may name the platform this build does
// not run on, and every count must agree with the noun after it.
#include "app/BackgroundAgentRegistration.h"
#include "app/RootView.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "features/code/engine/CompletionEngine.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/permissions/OnboardingWizard.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/PlaceRequests.h"
#include "ui/PreviewEnvironment.h"
#include "ui/SegmentedControl.h"
#include "ui/manage/ManageTabBar.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include "services/RunManager.h"
#include "services/WorkflowService.h"

#include "persistence/TARQStore.h"

#include "desktop/ScriptError.h"

#include "core/ToolError.h"
#include "core/UUID.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tarq::app {
namespace {

using fixtures::child;
using fixtures::eventually;
using fixtures::settle;
using fixtures::shownDialog;

// A text and where it was read.
struct Seen {
    QString text;
    std::string where;
};

// Words that would tell a Linux user something false, as whole words where
// they are words.
const std::vector<QRegularExpression>& falseWords() {
    static const std::vector<QRegularExpression> words{
        QRegularExpression(R"(\bMac\b)"),        QRegularExpression(R"(\bmacOS\b)"),
        QRegularExpression(R"(\bFinder\b)"),     QRegularExpression(R"(\bKeychain\b)"),
        QRegularExpression(R"(\bApple Events\b)"), QRegularExpression(R"(\bbundle identifiers?\b)"),
        QRegularExpression(R"(com\.apple\.)"),    QRegularExpression(R"(\bbundle ids?\b)", QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(R"(\blaunch agents?\b)"),
    };
    return words;
}

// Nouns the screens count, singular and plural.
const std::map<QString, QString>& countedNouns() {
    static const std::map<QString, QString> nouns = [] {
        std::map<QString, QString> made;
        for (const char* noun :
             {"run", "tool call", "call", "warning", "error", "step", "record", "line", "event", "node",
              "connection", "day", "minute", "hour", "time", "case", "check", "token", "skill", "grant",
              "schedule", "workflow", "version", "value", "approval", "file", "item", "character", "kind",
              "agent", "test", "result", "turn", "action", "folder", "app", "application", "permission",
              "session", "draft", "finding", "problem", "conversation", "receipt", "artifact", "tool"})
            made[noun] = QString(noun) + "s";
        made["entry"] = "entries";
        made["match"] = "matches";
        made["memory"] = "memories";
        return made;
    }();
    return nouns;
}

// Why the text is wrong, or nothing.
std::optional<std::string> fault(const QString& text) {
    for (const auto& word : falseWords()) {
        if (const auto match = word.match(text); match.hasMatch())
            return "names another platform: \"" + match.captured().toStdString() + "\"";
    }
    if (text.contains("(s)"))
        return "a count in \"(s)\" form";
    static const QRegularExpression count(R"((?<![\w.,:/-])(\d[\d,]*) ([a-z]+(?: [a-z]+)?))");
    for (auto it = count.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const QString digits = match.captured(1);
        const QStringList words = match.captured(2).split(' ');
        for (qsizetype length = words.size(); length >= 1; --length) {
            const QString noun = words.mid(0, length).join(' ');
            bool plural = false;
            bool known = countedNouns().contains(noun);
            if (!known) {
                for (const auto& [one, many] : countedNouns()) {
                    if (many == noun) {
                        known = true;
                        plural = true;
                        break;
                    }
                }
            }
            if (!known)
                continue;
            bool isNumber = false;
            const long long value = QString(digits).remove(',').toLongLong(&isNumber);
            if (!isNumber)
                break;
            if ((value == 1) == plural)
                return "\"" + match.captured(0).toStdString() + "\" disagrees";
            if (value >= 1000 && !digits.contains(','))
                return "\"" + match.captured(0).toStdString() + "\" has no thousands separator";
            break;
        }
    }
    return std::nullopt;
}

QString plain(const QString& text) {
    if (Qt::mightBeRichText(text))
        return QTextDocumentFragment::fromHtml(text).toPlainText();
    return text;
}

void read(QWidget* root, const std::string& where, std::vector<Seen>& seen) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const auto add = [&](const QString& text) {
            if (!text.trimmed().isEmpty())
                seen.push_back({plain(text), where + " › " + widget->objectName().toStdString()});
        };
        add(widget->toolTip());
        add(widget->accessibleName());
        add(widget->accessibleDescription());
        add(widget->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(widget))
            add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            add(button->text());
        if (auto* capsule = qobject_cast<ui::CapsuleLabel*>(widget))
            add(capsule->text());
        if (auto* line = qobject_cast<QLineEdit*>(widget))
            add(line->placeholderText());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
            add(edit->placeholderText());
        if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
            add(edit->placeholderText());
            if (edit->isReadOnly())
                add(edit->toPlainText());
        }
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int index = 0; index < combo->count(); ++index)
                add(combo->itemText(index));
        }
        for (QAction* action : widget->actions()) {
            add(action->text());
            add(action->toolTip());
        }
        if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget)) {
            add(node->text(QAccessible::Name));
            add(node->text(QAccessible::Description));
        }
    }
}

// Reads the screen, then each tab of every tab bar on it.
void readWithTabs(QWidget& screen, const std::string& where, std::vector<Seen>& seen) {
    settle();
    read(&screen, where, seen);
    for (auto* found : screen.findChildren<ui::ManageTabBar*>()) {
        const QPointer<ui::ManageTabBar> bar(found);
        QStringList values;
        for (auto* tab : bar->findChildren<ui::ManageTab*>())
            values << tab->item().value;
        for (const QString& value : values) {
            auto* tab = bar ? bar->tab(value) : nullptr;
            if (!tab)
                continue;
            QTest::mouseClick(tab, Qt::LeftButton);
            settle();
            read(&screen, where + " › " + value.toStdString(), seen);
        }
    }
}

TEST(TruthfulWordsTest, CatchesWhatItLooksFor) {
    struct Row {
        const char* text;
        bool faulty;
    } rows[] = {
        {"Show in File Manager", false},       {"Reveal in Finder", true},
        {"only in your login keyring", false},  {"only in your login Keychain", true},
        {"Quit TARQ on this Mac", true},        {"Machine learning", false},
        {"com.apple.Safari", true},             {"org.gnome.Nautilus", false},
        {"Enter a bundle identifier", true},    {"1 tool call", false},
        {"1 tool calls", true},                 {"2 tool call", true},
        {"0 runs", false},                      {"1 runs", true},
        {"2,000 records", false},               {"2000 records", true},
        {"2000 record(s)", true},               {"1 warning", false},
        {"3 of 4 checks", false},               {"Tier 1 · Reversible write", false},
        {"1 entries verified", true},           {"250 ms", false},
        {"Every 5 minutes", false},             {"1.5 days", false},
        {"applescript.run", false},             {"Last 30 days", false},
        {"control bundle ids", true},           {"window:<desktop-file id>", false},
        {"the launch agent is not bundled", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fault(row.text).has_value(), row.faulty) << row.text;
}

TEST(TruthfulWordsTest, NoScreenSaysSomethingFalseOrMiscounts) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    const services::TARQPaths paths{temp / "data"};
    tarq::test::LoopbackHTTPServer vendor;
    vendor.serveRoutes({{"/v1/models", [](const auto&) {
                             return tarq::test::ScriptedResponse::json(200, R"({"data":[{"id":"gpt-words"}]})");
                         }}});
    auto panels = std::make_shared<ui::ScriptedFilePanels>();
    fixtures::Start app(paths, "tarq-words-" + randomUUIDString(), vendor.url("/v1"), panels, {1280, 800});
    std::vector<Seen> seen;

    // The first-run wizard, every step.
    QDialog* wizard = nullptr;
    ASSERT_TRUE(eventually([&] { return (wizard = shownDialog("onboarding")) != nullptr; }));
    using features::permissions::OnboardingWizard;
    auto* steps = qobject_cast<OnboardingWizard*>(wizard);
    ASSERT_NE(steps, nullptr);
    for (int step = 0; step < OnboardingWizard::kSteps; ++step) {
        settle();
        ASSERT_EQ(steps->step(), step) << "the wizard reached its step " << step;
        read(wizard, "wizard step " + std::to_string(step), seen);
        if (step + 1 == OnboardingWizard::kSteps)
            break;
        auto* next = wizard->findChild<QAbstractButton*>("onboarding.continue");
        ASSERT_TRUE(next && next->isVisible() && next->isEnabled()) << "Continue from step " << step;
        next->click();
    }
    auto* finish = wizard->findChild<QAbstractButton*>("onboarding.finish");
    ASSERT_TRUE(finish && finish->isVisible()) << "the last step finishes";
    finish->click();
    app.model->setShowOnboarding(false);
    ASSERT_TRUE(eventually([] { return shownDialog("onboarding") == nullptr; }));

    // The samples: runs with events and receipts, workflows, grants.
    auto& container = *app.container;
    ui::PreviewEnvironment::seed(container.store(), container.policy(), container.runs(), &container.workflows());
    app.model->refreshShared();
    settle();

    RootView& root = *app.root;
    for (const ui::AppSection section : ui::kAllSections) {
        app.model->setSection(section);
        ASSERT_NE(root.screen(), nullptr);
        readWithTabs(*root.screen(), std::string(ui::rawValue(section)), seen);
    }
    for (const char* pane : {"providers", "general", "privacy", "storage", "diagnostics", "updates"}) {
        ui::PlaceRequests::openSettings(*app.model, {pane, std::nullopt});
        settle();
        read(root.screen(), std::string("settings › ") + pane, seen);
    }
    auto& code = features::code::codeStudioModelFor(*app.model);
    app.model->setSection(ui::AppSection::code);
    for (const auto tab : {features::code::CodeStudioModel::Tab::workflows, features::code::CodeStudioModel::Tab::scripts}) {
        code.setTab(tab);
        settle();
        read(root.screen(), "code › tab " + std::to_string(static_cast<int>(tab)), seen);
    }
    // The Scripts tab in each language, with its templates' titles.
    for (const auto language : features::code::allWorkbenchLanguages()) {
        code.scripts().setLanguage(language);
        settle();
        read(root.screen(), "code › scripts › " + std::string(features::code::rawValue(language)), seen);
    }
    // What the editor's completion says of each key, the background agent's
    // status when this program cannot be found, and a refused script.
    using features::code::CompletionEngine;
    const auto hints = [&](const std::vector<CompletionEngine::Entry>& entries) {
        for (const auto& [name, hint] : entries)
            seen.push_back({QString::fromStdU16String(std::u16string(hint)),
                            "completion › " + QString::fromStdU16String(std::u16string(name)).toStdString()});
    };
    for (const auto* table : {&CompletionEngine::kindFields(), &CompletionEngine::mappingKeys()})
        for (const auto& [parent, entries] : *table)
            hints(entries);
    for (const auto* entries : {&CompletionEngine::stepKinds(), &CompletionEngine::commonStepFields(),
                                &CompletionEngine::expressionRootDocs(), &CompletionEngine::stepResultMembers()})
        hints(*entries);
    const auto agent = BackgroundAgentRegistration::make(platform::AutostartEntry("words", "Words", std::nullopt, {}));
    seen.push_back({QString::fromStdString(agent->statusText()), "background agent"});
    const auto refused = tarq::test::thrown<ToolError>([] {
        desktop::scriptFailure({"refused", -1743}, {"org.gnome.Nautilus"},
                               [](const auto& id) { return id; });
    });
    ASSERT_TRUE(refused) << "a refused script is reported by what it throws";
    seen.push_back({QString::fromStdString(refused->what()), "refused script"});

    // A run's detail, tab by tab.
    app.model->open({ui::NavigationTarget::Run{"sample-0"}});
    settle();
    int tabIndex = 0;
    for (const char* tab : {"timeline", "receipt", "usage", "console"}) {
        auto* tabs = child<ui::SegmentedControl>(root.screen(), "runs.detail.tabs");
        auto* button = child<QAbstractButton>(root.screen(), QString("runs.detail.tab.") + tab);
        ASSERT_TRUE(tabs && button) << "the run's detail shows its tab " << tab;
        button->click();
        settle();
        ASSERT_EQ(tabs->currentIndex(), tabIndex++) << "the run's detail shows its tab " << tab;
        read(root.screen(), std::string("run detail › ") + tab, seen);
    }

    // A schedule in its editor.
    fixtures::storeWorkflow(container, "words-weekly");
    fixtures::storeSchedule(container, "words-schedule", "words-weekly", "Every Monday", "0 9 * * 1");
    app.model->refreshShared();
    ui::PlaceRequests::openSchedule(*app.model, "words-schedule");
    settle();
    read(root.screen(), "schedule editor", seen);
    for (auto* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window != &root && window != root.window())
            read(window, "sheet " + window->objectName().toStdString(), seen);
    }

    ASSERT_GT(seen.size(), 500u) << "the screens were read";
    std::set<std::string> reported;
    for (const auto& text : seen) {
        if (const auto why = fault(text.text); why && reported.insert(text.text.toStdString()).second)
            ADD_FAILURE() << text.where << ": " << *why << " in \"" << text.text.toStdString() << "\"";
    }
}

} // namespace
} // namespace tarq::app
