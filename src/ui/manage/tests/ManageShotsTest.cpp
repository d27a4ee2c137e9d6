// Pictures of the kit's controls and the management kit, light and dark, to
// look at as their user would.
#include "ui/manage/BudgetEditor.h"
#include "ui/manage/CodeBlock.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageTabBar.h"
#include "ui/manage/ManageText.h"
#include "ui/manage/SettingRow.h"

#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/ConfirmDialog.h"
#include "ui/FlowLayout.h"
#include "ui/SegmentedControl.h"
#include "ui/Stepper.h"
#include "ui/SwitchToggle.h"
#include "ui/tests/Shots.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

// A column on the canvas, `width` wide, with room around it.
class Gallery : public QWidget {
public:
    explicit Gallery(int width) {
        setFixedWidth(width);
        column = new QVBoxLayout(this);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(18);
    }
    void add(QWidget* widget) { column->addWidget(widget); }
    void addCaption(const QString& text) { add(new FieldLabel(text)); }
    QVBoxLayout* column;
};

// A rounded surface, `width` wide, as the panes put rows and editors on.
class Surface : public QWidget {
public:
    Surface(QWidget* content, int width) {
        setFixedWidth(width);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::stroke().current(), 1));
        painter.setBrush(Theme::surface().current());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

QWidget* onSurface(QWidget* content, int width) {
    return new Surface(content, width);
}

void expectPictures(const std::string& name, QSize size) {
    for (const char* appearance : {"-light.png", "-dark.png"}) {
        const QImage image(
            QString::fromStdString((test::shotsFolder() / (name + appearance)).string()));
        EXPECT_EQ(image.size(), size) << name << appearance;
    }
}

TEST(ManageShotsTest, KitControls) {
    const QSize size(760, 560);
    test::renderBoth("kit-controls", size, [] {
        auto* gallery = new Gallery(720);
        gallery->addCaption("Flow of pills");
        auto* pills = new QWidget;
        auto* flow = new FlowLayout(pills, 6);
        for (const auto kind :
             {AuditEntry::Kind::toolAllowed, AuditEntry::Kind::toolDenied,
              AuditEntry::Kind::approvalRequested, AuditEntry::Kind::approvalGranted,
              AuditEntry::Kind::approvalDenied, AuditEntry::Kind::grantCreated,
              AuditEntry::Kind::grantRevoked, AuditEntry::Kind::toolExecuted,
              AuditEntry::Kind::toolFailed, AuditEntry::Kind::secretUsed,
              AuditEntry::Kind::emergencyStop, AuditEntry::Kind::skillInstalled,
              AuditEntry::Kind::skillRemoved, AuditEntry::Kind::policyViolation}) {
            const auto look = ManageText::auditKind(kind);
            flow->addWidget(new StatePill(look.label, look.symbol, look.color));
        }
        gallery->add(pills);

        gallery->addCaption("Switches");
        auto* switches = new QWidget;
        auto* row = new QHBoxLayout(switches);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(24);
        auto* on = new SwitchToggle("Notifications");
        on->setChecked(true);
        auto* disabled = new SwitchToggle("Background agent");
        disabled->setEnabled(false);
        row->addWidget(on);
        row->addWidget(new SwitchToggle("Send screen content"));
        row->addWidget(disabled);
        row->addStretch(1);
        gallery->add(switches);

        gallery->addCaption("Segmented control and stepper");
        auto* choices = new QWidget;
        auto* choiceRow = new QHBoxLayout(choices);
        choiceRow->setContentsMargins(0, 0, 0, 0);
        choiceRow->setSpacing(24);
        auto* appearance = new SegmentedControl({{"System", "appearance.system"},
                                                 {"Light", "appearance.light"},
                                                 {"Dark", "appearance.dark"}});
        appearance->setCurrentIndex(1);
        auto* retries = new Stepper("retries", 0, 5);
        retries->setValue(2);
        retries->setLabel("2 retries");
        choiceRow->addWidget(appearance);
        choiceRow->addWidget(retries);
        choiceRow->addStretch(1);
        gallery->add(choices);

        gallery->addCaption("Tab bar");
        auto* tabs =
            new ManageTabBar({{"desktop", "Linux permissions", "lock.shield", std::nullopt},
                              {"grants", "Grants", "key", 12},
                              {"approval", "Approval", "hand.raised", std::nullopt},
                              {"audit", "Audit", "list.bullet", 0}},
                             "permissions");
        tabs->setCurrentValue("grants");
        gallery->add(tabs);

        gallery->addCaption("Busy labels");
        auto* busy = new QWidget;
        auto* busyRow = new QHBoxLayout(busy);
        busyRow->setContentsMargins(0, 0, 0, 0);
        busyRow->setSpacing(24);
        auto* testing = new BusyLabel("Testing…", "bolt");
        testing->setBusy(true);
        busyRow->addWidget(testing);
        busyRow->addWidget(new BusyLabel("Test connection", "bolt"));
        busyRow->addStretch(1);
        gallery->add(busy);
        gallery->column->addStretch(1);
        gallery->setFixedHeight(520);
        return gallery;
    });
    expectPictures("kit-controls", size);
}

TEST(ManageShotsTest, ConfirmDialog) {
    const QSize size(560, 260);
    test::renderBoth("kit-confirm", size, [] {
        auto* dialog =
            new ConfirmDialog({"Delete “Morning report”?",
                               "Its 4 versions and 2 schedules are deleted too. Runs and "
                               "their receipts stay.",
                               "Delete", true, ConfirmDialog::DefaultButton::cancel});
        dialog->setFixedWidth(460);
        return dialog;
    });
    expectPictures("kit-confirm", size);
}

TEST(ManageShotsTest, SettingRowsWideAndNarrow) {
    const QSize size(760, 600);
    test::renderBoth("manage-rows", size, [] {
        auto* gallery = new Gallery(720);
        const auto rows = [](int width) {
            auto* box = new QWidget;
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(10);
            auto* agent = new SwitchToggle;
            agent->setChecked(true);
            layout->addWidget(
                new SettingRow("Background agent",
                               "Runs schedules and triggers while the window is closed.", agent));
            layout->addWidget(new SettingRow(
                "Default workspace", "Agents start in this folder unless a run names another one.",
                new SecondaryButton("Choose…")));
            layout->addWidget(new SettingRow("Keep run history", {},
                                             new StatePill("90 days", "clock", Theme::violet())));
            return onSurface(box, width);
        };
        gallery->addCaption("Wide");
        gallery->add(rows(680));
        gallery->addCaption("Narrow");
        gallery->add(rows(300));
        gallery->column->addStretch(1);
        gallery->setFixedHeight(560);
        return gallery;
    });
    expectPictures("manage-rows", size);
}

TEST(ManageShotsTest, BudgetCellsWideAndNarrow) {
    const QSize size(760, 760);
    test::renderBoth("manage-budget", size, [] {
        auto* gallery = new Gallery(720);
        gallery->addCaption("Wide");
        auto* wide = new BudgetEditor("settings.providers.budget");
        wide->setBudget(Budget::standard());
        gallery->add(onSurface(wide, 680));
        gallery->addCaption("Narrow");
        auto* narrow = new BudgetEditor("agents.editor.budget");
        narrow->setBudget(Budget::quick());
        gallery->add(onSurface(narrow, 300));
        gallery->column->addStretch(1);
        gallery->setFixedHeight(720);
        return gallery;
    });
    expectPictures("manage-budget", size);
}

TEST(ManageShotsTest, TextsAndCode) {
    const QSize size(760, 520);
    test::renderBoth("manage-code", size, [] {
        auto* gallery = new Gallery(720);
        gallery->add(new FieldLabel("Diagnostics report"));
        gallery->add(new Explanation(
            "The report holds no keys or tokens: every line passes the redactor before it is "
            "shown. Copy it by selecting the text."));
        gallery->add(
            new CodeBlock("TARQ OS Automation 1.0 (Linux x86_64)\n"
                          "Data folder: /home/ada/.local/share/TARQ Automation\n"
                          "Providers: anthropic (key in the login keyring), openai (no key)\n"
                          "Tools: 84 registered, 3 skills; the longest line of the report goes on "
                          "past the right edge and scrolls sideways\n"
                          "Scheduler: active, lease held by app-4711",
                          120));
        gallery->add(new FieldLabel("Script"));
        auto* editor = new CodeEditor(120);
        editor->setPlainText(
            "import json, sys\nargs = json.load(sys.stdin)\nprint(json.dumps({\"ok\": True}))\n");
        gallery->add(editor);
        gallery->column->addStretch(1);
        gallery->setFixedHeight(480);
        return gallery;
    });
    expectPictures("manage-code", size);
}

} // namespace
} // namespace tarq::ui
