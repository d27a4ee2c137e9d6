#include "features/settings/GeneralPane.h"

#include "features/settings/PaneParts.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/SegmentedControl.h"
#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"
#include "ui/manage/SettingBinding.h"
#include "ui/manage/SettingRow.h"

#include "core/Coding.h"
#include "core/PathResolver.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::settings {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The radio mark of a choice row.
class ChoiceMark : public QWidget {
public:
    explicit ChoiceMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        ui::repaintOnAppearanceChange(this);
    }
    bool selected = false;

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap mark = selected
                                 ? ui::Icons::pixmap("largecircle.fill.circle", ui::Theme::violet().current(), 16,
                                                     devicePixelRatioF())
                                 : ui::Icons::pixmap("circle", ui::Theme::textTertiary().current(), 16,
                                                     devicePixelRatioF());
        QPainter(this).drawPixmap(0, 0, 16, 16, mark);
    }
};

} // namespace

ChoiceRow::ChoiceRow(const QString& title, const QString& explanation, QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setAccessibleDescription(explanation);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(12);
    auto* mark = new ChoiceMark(this);
    m_mark = mark;
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* labels = new QVBoxLayout();
    labels->setSpacing(2);
    labels->addWidget(new ui::ThemedLabel(title, ui::Theme::Font::bodyStrong(), ui::Theme::text(), this));
    auto* detail = new ui::ThemedLabel(explanation, ui::Theme::Font::caption(), ui::Theme::textSecondary(), this);
    detail->setWordWrap(true);
    labels->addWidget(detail);
    row->addLayout(labels, 1);
}

void ChoiceRow::checkStateSet() {
    static_cast<ChoiceMark*>(m_mark)->selected = isChecked();
    m_mark->update();
}

void ChoiceRow::paintEvent(QPaintEvent*) {
    if (!underMouse() && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, ui::Theme::accentSoft().withOpacity(0.35));
}

const std::vector<ExecutionMode>& GeneralPane::modes() {
    static const std::vector<ExecutionMode> offered{ExecutionMode::quick, ExecutionMode::guided,
                                                    ExecutionMode::autonomous, ExecutionMode::review};
    return offered;
}

GeneralPane::GeneralPane(const SettingsServices& services, QWidget* parent)
    : ui::ManagePage(parent), m_services(services) {
    setObjectName("settings.general");
    addWidget(new ui::PageHeader(tr("General"),
                                 tr("How TARQ behaves by default. Every run can still choose differently."),
                                 nullptr, content()));
    addWidget(modeCard());
    addWidget(workspaceCard());
    addWidget(appearanceCard());
    addWidget(agentCard());
    column()->addStretch(1);
    connect(&m_services.app, &ui::AppModel::settingsChanged, this, &GeneralPane::refresh);
    refresh();
}

QWidget* GeneralPane::modeCard() {
    auto* card = paneCard(content());
    auto* column = card->contentLayout();
    column->addWidget(new ui::SectionHeader(tr("Default mode"),
                                            tr("Used when you start a run without choosing one."), nullptr, card));
    for (const auto mode : modes()) {
        auto* row = new ChoiceRow(ui::ManageText::modeTitle(mode), ui::ManageText::modeExplanation(mode), card);
        row->setObjectName(QStringLiteral("settings.mode.") + qs(enumName(mode)));
        connect(row, &QAbstractButton::clicked, this, [this, mode] {
            m_services.app.editSettings([mode](services::AppSettings& settings) { settings.defaultMode = mode; });
            m_services.app.saveSettings();
        });
        m_modeRows.push_back(row);
        column->addWidget(row);
    }
    return card;
}

QWidget* GeneralPane::workspaceCard() {
    auto* card = paneCard(content());
    auto* column = card->contentLayout();
    column->addWidget(new ui::SectionHeader(tr("Workspace"), std::nullopt, nullptr, card));
    auto* control = new QWidget(card);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_workspace = new ui::ThemedLabel(QString(), ui::Theme::Font::monoSmall(), ui::Theme::text(), control);
    m_workspace->setObjectName("settings.workspace.path");
    m_workspace->setMaximumWidth(260);
    m_workspace->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_workspace);
    auto* choose = new ui::SecondaryButton(tr("Choose…"), ui::Theme::text(), control);
    choose->setObjectName("settings.workspace.choose");
    choose->setAccessibleName(tr("Choose default workspace folder…"));
    row->addWidget(choose);
    auto* reset = linkButton(tr("Reset"), "settings.workspace.reset", ui::Theme::violet(), control);
    m_resetWorkspace = reset;
    row->addWidget(reset);
    column->addWidget(new ui::SettingRow(
        tr("Default workspace folder"),
        tr("New runs start here. A run can only touch this folder with the access you give it when you "
           "start it."),
        control, card));
    connect(choose, &QPushButton::clicked, this, &GeneralPane::chooseWorkspace);
    connect(reset, &QToolButton::clicked, this, [this] {
        m_services.app.editSettings([](services::AppSettings& settings) { settings.defaultWorkspace.reset(); });
        m_services.app.saveSettings();
    });
    return card;
}

QWidget* GeneralPane::appearanceCard() {
    auto* card = paneCard(content());
    auto* column = card->contentLayout();
    column->addWidget(new ui::SectionHeader(tr("Appearance and notifications"), std::nullopt, nullptr, card));
    auto* appearance = new ui::SegmentedControl(
        {{tr("System"), "settings.appearance.system"},
         {tr("Light"), "settings.appearance.light"},
         {tr("Dark"), "settings.appearance.dark"}},
        card);
    appearance->setObjectName("settings.appearance");
    appearance->setAccessibleName(tr("Appearance"));
    // Roomy segments: the row places its control at its size hint, which a
    // minimum on the whole control would leave behind, pushing "Dark" past the card's edge.
    for (int index = 0; index < appearance->count(); ++index)
        appearance->button(index)->setMinimumWidth(76);
    ui::bindSetting(*appearance, m_services.app,
                    ui::choiceOf(ui::setting(m_services.app, &services::AppSettings::appearance),
                                 std::vector<std::string>{"system", "light", "dark"}));
    column->addWidget(new ui::SettingRow(tr("Appearance"), tr("Applies to every window."), appearance, card));
    column->addWidget(new ui::Divider(Qt::Horizontal, card));
    auto* notifications = new ui::SwitchToggle(QString(), card);
    notifications->setObjectName("settings.notifications");
    notifications->setAccessibleName(tr("Notifications"));
    ui::bindSetting(*notifications, m_services.app,
                    ui::setting(m_services.app, &services::AppSettings::notificationsEnabled));
    column->addWidget(new ui::SettingRow(
        tr("Notifications"),
        tr("Tell me when a run finishes or waits for approval. Linux must also allow notifications for "
           "TARQ (see Permissions)."),
        notifications, card));
    return card;
}

QWidget* GeneralPane::agentCard() {
    auto* card = paneCard(content());
    auto* column = card->contentLayout();
    column->addWidget(new ui::SectionHeader(tr("Background agent"), std::nullopt, nullptr, card));
    auto* control = new QWidget(card);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_agentSpinner = new ui::BusySpinner(control);
    m_agentSpinner->setObjectName("settings.backgroundAgent.busy");
    row->addWidget(m_agentSpinner);
    m_agentSwitch = new ui::SwitchToggle(QString(), control);
    m_agentSwitch->setObjectName("settings.backgroundAgent");
    m_agentSwitch->setAccessibleName(tr("Background agent"));
    row->addWidget(m_agentSwitch);
    column->addWidget(
        new ui::SettingRow(tr("Run scheduled workflows when the window is closed"),
                           tr("A small helper, started at once and at every login, runs your "
                              "schedules and file watchers. It never approves "
                              "anything: a step that needs approval waits until you open TARQ. It "
                              "cannot run while the "
                              "computer is off or asleep, and it cannot operate app interfaces "
                              "while the screen is locked."),
                           control, card));
    if (m_services.backgroundAgent.status) {
        auto* status = new QWidget(card);
        auto* line = new QHBoxLayout(status);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(ui::symbolLabel("info.circle", ui::Theme::textTertiary(), 12, status));
        m_agentStatus = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textSecondary(), status);
        m_agentStatus->setObjectName("settings.backgroundAgent.status");
        m_agentStatus->setWordWrap(true);
        line->addWidget(m_agentStatus, 1);
        column->addWidget(status);
        // The agent may end or start without this window (a crash, a kill, the login item):
        // what the line says is read again while it shows.
        auto* watch = new QTimer(this);
        watch->setInterval(kAgentStatusEvery);
        connect(watch, &QTimer::timeout, this, [this] {
            if (m_agentStatus->isVisible() && !m_agentBusy)
                m_agentStatus->setText(QString::fromStdString(m_services.backgroundAgent.status()));
        });
        watch->start();
    } else {
        auto* banner = new ui::Banner(
            ui::BannerKind::info,
            tr("This build of the interface has no connection to the login-item registration, so the "
               "switch is disabled. The app registers the helper with the desktop; nothing is installed "
               "from here."),
            std::nullopt, nullptr, card);
        banner->setObjectName("settings.backgroundAgent.unavailable");
        column->addWidget(banner);
    }
    m_agentErrorSlot = new QVBoxLayout();
    m_agentErrorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_agentErrorSlot);
    // The switch shows the stored value; a click asks for a change instead of storing it.
    connect(m_agentSwitch, &QAbstractButton::clicked, this, [this](bool wanted) {
        {
            const QSignalBlocker blocker(m_agentSwitch);
            m_agentSwitch->setChecked(m_services.app.settings().backgroundAgentEnabled);
        }
        setAgent(wanted);
    });
    return card;
}

void GeneralPane::refresh() {
    const auto& settings = m_services.app.settings();
    for (std::size_t index = 0; index < m_modeRows.size(); ++index) {
        const QSignalBlocker blocker(m_modeRows[index]);
        m_modeRows[index]->setChecked(modes()[index] == settings.defaultMode);
    }
    const std::string path = PathResolver::shared().display(m_services.app.defaultWorkspace());
    m_workspace->setText(m_workspace->fontMetrics().elidedText(QString::fromStdString(path), Qt::ElideMiddle, 260));
    m_workspace->setToolTip(QString::fromStdString(path));
    m_resetWorkspace->setVisible(settings.defaultWorkspace.has_value());
    refreshAgent();
}

void GeneralPane::refreshAgent() {
    {
        const QSignalBlocker blocker(m_agentSwitch);
        m_agentSwitch->setChecked(m_services.app.settings().backgroundAgentEnabled);
    }
    const bool connected = static_cast<bool>(m_services.backgroundAgent.setEnabled);
    m_agentSwitch->setEnabled(connected && !m_agentBusy);
    m_agentSpinner->setVisible(m_agentBusy);
    if (m_agentStatus)
        m_agentStatus->setText(QString::fromStdString(m_services.backgroundAgent.status()));
    clearLayout(m_agentErrorSlot);
    if (m_agentError) {
        auto* banner = new ui::Banner(ui::BannerKind::error, *m_agentError, std::nullopt, nullptr, this);
        banner->setObjectName("settings.backgroundAgent.error");
        m_agentErrorSlot->addWidget(banner);
    }
}

void GeneralPane::chooseWorkspace() {
    ui::DialogFilePanels dialogs(this);
    ui::FilePanels& panels = m_services.panels ? *m_services.panels : dialogs;
    const auto chosen = panels.chooseFolder(tr("Choose the default workspace folder"),
                                            std::filesystem::path(m_services.app.defaultWorkspace()));
    if (!chosen)
        return;
    const std::string path = chosen->string();
    std::string resolved;
    try {
        resolved = PathResolver::resolveSymlinks(path);
    } catch (const std::exception& error) {
        m_services.app.report(error.what());
        return;
    }
    if (PathResolver::shared().isProtected(resolved)) {
        m_services.app.notice(tr("That folder is a protected location and cannot be a workspace."),
                              ui::BannerKind::error);
        return;
    }
    m_services.app.editSettings([&](services::AppSettings& settings) { settings.defaultWorkspace = path; });
    m_services.app.saveSettings();
}

void GeneralPane::setAgent(bool enabled) {
    if (!m_services.backgroundAgent.setEnabled || m_agentBusy)
        return;
    m_agentBusy = true;
    m_agentError.reset();
    refreshAgent();
    ui::AppModel* app = &m_services.app;
    QPointer<GeneralPane> pane(this);
    // The registration finishes and is stored even when the pane has gone.
    ui::runInBackground<bool>(
        app,
        [control = m_services.backgroundAgent, enabled] {
            control.setEnabled(enabled);
            return true;
        },
        [app, pane, enabled](std::expected<bool, std::string> done) {
            if (done) {
                app->editSettings([enabled](services::AppSettings& settings) {
                    settings.backgroundAgentEnabled = enabled;
                });
                app->saveSettings();
            }
            if (!pane)
                return;
            pane->m_agentBusy = false;
            if (!done)
                pane->m_agentError = ui::ManageText::describe(done.error());
            pane->refreshAgent();
        });
}

} // namespace tarq::features::settings
