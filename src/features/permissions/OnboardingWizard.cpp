#include "features/permissions/OnboardingWizard.h"

#include "features/permissions/BusyButton.h"
#include "features/permissions/PermissionRows.h"

#include "features/settings/RetentionPruner.h"

#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"
#include "ui/manage/SettingRow.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"

#include "core/PathResolver.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarq::features::permissions {

namespace {

constexpr std::array kPermissions{DesktopPermission::accessibility, DesktopPermission::screenRecording,
                                  DesktopPermission::appleEvents, DesktopPermission::fullDiskAccess,
                                  DesktopPermission::notifications};
constexpr std::array kModes{ExecutionMode::quick, ExecutionMode::guided, ExecutionMode::autonomous,
                            ExecutionMode::review};

ui::ThemedLabel* displayTitle(const QString& text) {
    auto* label = new ui::ThemedLabel(text, ui::Theme::Font::display(), ui::Theme::text());
    label->setWordWrap(true);
    return label;
}

// A whole rectangle that acts as one button: mode rows (plain) and starter
// tiles (on the surface, rounded, with a hairline border).
class ClickableFrame : public QAbstractButton {
public:
    enum class Look { plain, tile };
    explicit ClickableFrame(Look look) : m_look(look) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        ui::repaintOnAppearanceChange(this);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override {
        return layout() ? layout()->minimumSize() : QSize();
    }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return layout() ? layout()->totalHeightForWidth(width) : -1;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_look == Look::tile) {
            painter.setPen(QPen(ui::Theme::stroke().current(), 1));
            painter.setBrush(ui::Theme::surface().withOpacity(isDown() ? 0.7 : 1.0));
            painter.drawRoundedRect(shape, ui::Theme::Radius::l, ui::Theme::Radius::l);
        } else if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::Theme::surfaceRaised().current());
            painter.drawRoundedRect(shape, ui::Theme::Radius::s, ui::Theme::Radius::s);
        }
        if (hasFocus()) {
            painter.setPen(QPen(ui::Theme::violet().current(), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(shape, ui::Theme::Radius::s, ui::Theme::Radius::s);
        }
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    Look m_look;
};

// A container that prefers its layout's preferred size. A plain QWidget
// prefers the height its layout needs at the layout's preferred width: that
// lays each wrapped label inside out once more, at a width it is never shown
// at, and pushes the widths it is shown at out of the label's remembered
// heights. Nothing is placed by that height: rows and columns sit in layouts
// that place them by height for width, and a page's content is sized by its
// scroll area, whose preferred size (capped at 24 lines) only reaches the
// dialog's column, which leaves the header and footer their heights anyway.
class Box : public QWidget {
public:
    QSize sizeHint() const override {
        if (!layout())
            return QWidget::sizeHint();
        const QMargins margins = contentsMargins();
        return layout()->sizeHint() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
};

// A step's scroll area. It draws nothing that shows focus, yet takes focus
// (it is in the Tab order) when the window is first activated, which comes
// after the first paint: the repaint a focus change asks for would paint the
// step's background and scroll bar a second time.
class Page : public QScrollArea {
public:
    // The scroll area shows its bar from a queued call, posted when a resize
    // sets the bar's range. When that call comes after the window has asked
    // for its paint, the bar is painted twice, and the style paints it in many
    // fills that each wait on the thread pool. Delivered now, the call shows
    // the bar with the rest of the step, which is then painted once.
    void settleScrollBar() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }

protected:
    void focusInEvent(QFocusEvent*) override {}
    void focusOutEvent(QFocusEvent*) override {}
};

QWidget* line(const std::string& symbol, const QString& title, const QString& detail) {
    auto* row = new Box;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(symbolTile(symbol), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new ui::ThemedLabel(title, ui::Theme::Font::bodyStrong(), ui::Theme::text()));
    auto* detailLabel = new ui::ThemedLabel(detail, ui::Theme::Font::body(), ui::Theme::textSecondary());
    detailLabel->setWordWrap(true);
    texts->addWidget(detailLabel);
    layout->addLayout(texts, 1);
    row->setAccessibleName(title + ", " + detail);
    return row;
}

QWidget* check(bool ok, const QString& title, const QString& detail, const QString& name) {
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(ui::symbolLabel(ok ? "checkmark.circle.fill" : "exclamationmark.circle.fill",
                                      ok ? ui::Theme::success() : ui::Theme::warning(), 15, row),
                      0, Qt::AlignTop);
    auto* titleLabel = new ui::ThemedLabel(title, ui::Theme::Font::bodyStrong(), ui::Theme::text());
    titleLabel->setFixedWidth(120);
    layout->addWidget(titleLabel, 0, Qt::AlignTop);
    auto* detailLabel = new ui::ThemedLabel(detail, ui::Theme::Font::body(), ui::Theme::textSecondary());
    detailLabel->setObjectName(name + ".detail");
    detailLabel->setWordWrap(true);
    layout->addWidget(detailLabel, 1);
    row->setAccessibleName(title + ", " + detail);
    return row;
}

} // namespace

// Five capsules: the current step long and violet, the steps done dimmed
// violet, the rest in the stroke colour. Read as "Step n of 5".
class StepCapsules : public QWidget {
public:
    StepCapsules() {
        setObjectName("onboarding.capsules");
        setFixedSize(22 + 4 * 8 + 4 * 6, 8);
        ui::repaintOnAppearanceChange(this);
    }
    void setStep(int step) {
        m_step = step;
        setAccessibleName(OnboardingWizard::progressText(step));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        qreal x = 0;
        for (int index = 0; index < OnboardingWizard::kSteps; ++index) {
            const qreal width = index == m_step ? 22 : 8;
            QColor color = index == m_step ? ui::Theme::violet().current()
                           : index < m_step ? ui::Theme::violet().withOpacity(0.45)
                                            : ui::Theme::stroke().current();
            painter.setBrush(color);
            painter.drawRoundedRect(QRectF(x, 0, width, 8), 4, 4);
            x += width + 6;
        }
    }

private:
    int m_step = 0;
};

OnboardingWizard::OnboardingWizard(ui::AppModel& app, OnboardingServices services, int step,
                                   std::function<void()> onFinish, QWidget* parent)
    : QDialog(parent), m_app(app), m_services(std::move(services)),
      m_onFinish(std::move(onFinish)), m_step(clampStep(step)) {
    setObjectName("onboarding");
    setWindowTitle(tr("Welcome to TARQ OS Automation"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 520);
    // paintEvent fills every pixel with the opaque canvas: Qt need not fill
    // the window with its palette first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QSize size(760, 640);
    // Within a small window the sheet keeps to the window, down to its minimum.
    if (const QWidget* window = parent ? parent->window() : nullptr; window && window->isVisible())
        size = size.boundedTo(window->size() - QSize(40, 40)).expandedTo(minimumSize());
    resize(size);
    if (!m_services.panels)
        m_services.panels = std::make_shared<ui::DialogFilePanels>(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    m_pages = new QStackedWidget;
    for (const char* name : {"onboarding.step.welcome", "onboarding.step.provider", "onboarding.step.workspace",
                             "onboarding.step.permissions", "onboarding.step.done"})
        m_pages->addWidget(page(name));
    column->addWidget(m_pages, 1);
    column->addWidget(makeFooter());

    connect(&m_app, &ui::AppModel::settingsChanged, this, [this] {
        syncWorkspace();
        syncModes();
        rebuildDone();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive && m_readStarted)
                    refreshSnapshot();
            });
    syncStep();
}

OnboardingWizard::~OnboardingWizard() = default;

int OnboardingWizard::clampStep(int step) { return std::clamp(step, 0, kSteps - 1); }

QString OnboardingWizard::progressText(int step) {
    return tr("Step %1 of %2").arg(step + 1).arg(kSteps);
}

std::optional<QString> OnboardingWizard::workspaceRefusal(const std::filesystem::path& chosen) {
    std::string resolved;
    try {
        resolved = PathResolver::resolveSymlinks(chosen.lexically_normal().string());
    } catch (const std::exception&) {
        return tr("That folder cannot be used as a workspace.");
    }
    while (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    if (PathResolver::shared().isProtected(resolved))
        return tr("That folder is a protected location and cannot be a workspace.");
    if (resolved == "/")
        return tr("The whole disk cannot be granted. Choose a folder.");
    return std::nullopt;
}

void OnboardingWizard::setStep(int step) {
    m_step = clampStep(step);
    syncStep();
}

void OnboardingWizard::syncStep() {
    buildPage(m_step);
    m_pages->setCurrentIndex(m_step);
    m_capsules->setStep(m_step);
    m_progress->setText(progressText(m_step));
    m_back->setVisible(m_step >= 1);
    m_continue->setVisible(m_step <= 3);
    m_finish->setVisible(m_step > 3);
    QPushButton* main = m_step > 3 ? m_finish : m_continue;
    m_continue->setDefault(main == m_continue);
    m_finish->setDefault(main == m_finish);
    // Continue hides on the last step and would hand the focus to a starter
    // tile; the focus goes to Finish, the step's default.
    if (main == m_finish && isVisible())
        m_finish->setFocus(Qt::OtherFocusReason);
    if (isVisible())
        static_cast<Page*>(m_pages->currentWidget())->settleScrollBar();
}

void OnboardingWizard::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_step > 3)
        m_finish->setFocus(Qt::OtherFocusReason);
    static_cast<Page*>(m_pages->currentWidget())->settleScrollBar();
    if (m_readStarted)
        return;
    m_readStarted = true;
    refreshSnapshot();
}

void OnboardingWizard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::Theme::canvas().current());
}

void OnboardingWizard::refreshSnapshot() {
    const auto desktop = m_services.desktop;
    if (!desktop)
        return;
    ui::runInBackground<std::map<DesktopPermission, desktop::PermissionStatus>>(
        this, [desktop] { return desktop->snapshot(); },
        [this](std::expected<std::map<DesktopPermission, desktop::PermissionStatus>, std::string> read) {
            if (!read)
                return;
            m_snapshot = std::move(*read);
            scheduleRebuild();
        });
}

void OnboardingWizard::request(DesktopPermission permission) {
    const auto desktop = m_services.desktop;
    if (!desktop || m_requesting)
        return;
    m_requesting = permission;
    scheduleRebuild();
    ui::runInBackground<std::map<DesktopPermission, desktop::PermissionStatus>>(
        this,
        [desktop, permission] {
            desktop->request(permission);
            return desktop->snapshot();
        },
        [this](std::expected<std::map<DesktopPermission, desktop::PermissionStatus>, std::string> read) {
            if (read)
                m_snapshot = std::move(*read);
            m_requesting.reset();
            scheduleRebuild();
        });
}

void OnboardingWizard::complete(std::optional<ui::AppSection> open) {
    if (m_completed)
        return;
    m_completed = true;
    m_app.editSettings([](services::AppSettings& settings) { settings.onboardingCompleted = true; });
    m_app.saveSettings();
    m_app.setShowOnboarding(false);
    if (open)
        m_app.open({ui::NavigationTarget::Section{*open}});
    if (m_onFinish)
        m_onFinish();
    accept();
}

QWidget* OnboardingWizard::makeHeader() {
    auto* header = new QWidget;
    header->setObjectName("onboarding.header");
    header->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(12);
    row->addWidget(ui::symbolLabel("sparkles", ui::Theme::violet(), 18, header));
    row->addWidget(new ui::ThemedLabel(tr("Set up TARQ"), ui::Theme::Font::title(), ui::Theme::text()));
    row->addStretch(1);
    m_capsules = new StepCapsules;
    row->addWidget(m_capsules, 0, Qt::AlignVCenter);
    m_progress = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textSecondary());
    m_progress->setObjectName("onboarding.progress");
    row->addWidget(m_progress);
    const auto paint = [header] {
        QPalette palette = header->palette();
        palette.setColor(QPalette::Window, ui::Theme::surface().current());
        header->setPalette(palette);
    };
    paint();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, header, paint);
    auto* framed = new QWidget;
    auto* layout = new QVBoxLayout(framed);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    // A line filled from its palette: a style sheet would give this one line
    // a style of its own, made and polished as the wizard opens.
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, ui::Theme::stroke().current());
    divider->setPalette(line);
    layout->addWidget(divider);
    return framed;
}

QWidget* OnboardingWizard::makeFooter() {
    auto* footer = new QWidget;
    footer->setObjectName("onboarding.footer");
    footer->setAutoFillBackground(true);
    const auto paint = [footer] {
        QPalette palette = footer->palette();
        palette.setColor(QPalette::Window, ui::Theme::surface().current());
        footer->setPalette(palette);
    };
    paint();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, footer, paint);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(8);
    auto* skip = new QPushButton(tr("Skip setup"));
    skip->setObjectName("onboarding.skip");
    skip->setFlat(true);
    skip->setAutoDefault(false);
    skip->setCursor(Qt::PointingHandCursor);
    ui::themeFlatButton(skip, ui::Theme::violet());
    row->addWidget(skip);
    auto* note = new ui::ThemedLabel(tr("Everything here can be done later in Settings and Permissions."),
                                     ui::Theme::Font::caption(), ui::Theme::textTertiary());
    note->setWordWrap(true);
    row->addWidget(note, 1);
    m_back = new ui::SecondaryButton(tr("Back"));
    m_back->setObjectName("onboarding.back");
    m_back->setAutoDefault(false);
    m_continue = new ui::PrimaryButton(tr("Continue"));
    m_continue->setObjectName("onboarding.continue");
    m_finish = new ui::PrimaryButton(tr("Finish"));
    m_finish->setObjectName("onboarding.finish");
    row->addWidget(m_back);
    row->addWidget(m_continue);
    row->addWidget(m_finish);
    connect(skip, &QPushButton::clicked, this, [this] { complete(std::nullopt); });
    connect(m_back, &QPushButton::clicked, this, [this] { setStep(m_step - 1); });
    connect(m_continue, &QPushButton::clicked, this, [this] { setStep(m_step + 1); });
    connect(m_finish, &QPushButton::clicked, this, [this] { complete(std::nullopt); });
    return footer;
}

QWidget* OnboardingWizard::page(const QString& name) {
    auto* scroll = new Page;
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new Box;
    holder->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(24, 24, 24, 24);
    row->addStretch(1);
    row->addStretch(1);
    scroll->setWidget(holder);
    m_pageRows.push_back(row);
    return scroll;
}

// A step's content is made when the step is first shown: the wizard paints
// its first step without building (and laying out) the four others.
void OnboardingWizard::buildPage(int step) {
    if (m_built[static_cast<std::size_t>(step)])
        return;
    m_built[static_cast<std::size_t>(step)] = true;
    QWidget* content = nullptr;
    switch (step) {
    case 0:
        content = makeWelcome();
        break;
    case 1:
        content = makeProviderStep();
        break;
    case 2:
        content = makeWorkspaceStep();
        break;
    case 3:
        content = makePermissionsStep();
        break;
    default:
        content = makeDoneStep();
        break;
    }
    content->setMaximumWidth(760);
    m_pageRows[static_cast<std::size_t>(step)]->insertWidget(1, content, 100);
    switch (step) {
    case 2:
        syncWorkspace();
        syncModes();
        break;
    case 3:
        rebuildPermissions();
        break;
    case 4:
        rebuildDone();
        break;
    default:
        break;
    }
}

namespace {

QWidget* column(int spacing = 16) {
    auto* box = new Box;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

} // namespace

QWidget* OnboardingWizard::makeWelcome() {
    auto* box = column();
    auto* layout = box->layout();
    layout->addWidget(displayTitle(
        tr("You state the goal. TARQ does the authorized work and shows what happened.")));
    auto* card = new ui::Card;
    card->contentLayout()->setSpacing(12);
    card->contentLayout()->addWidget(line(
        "target", tr("Objective"),
        tr("You say what you want, in plain words, and choose the folder it may work in.")));
    card->contentLayout()->addWidget(
        line("list.bullet.clipboard", tr("Plan"),
             tr("TARQ looks first, then shows the steps it intends to take.")));
    card->contentLayout()->addWidget(line(
        "hand.raised", tr("Approval"),
        tr("Nothing consequential happens without a grant you gave or an approval you click.")));
    card->contentLayout()->addWidget(line("checkmark.seal", tr("Verified result"),
                                          tr("TARQ checks the outcome itself and gives you a "
                                             "receipt: what ran, what changed, what failed.")));
    layout->addWidget(card);
    layout->addWidget(
        new ui::Explanation(tr("TARQ runs on this computer. It has no account and no server of its own.")));
    static_cast<QVBoxLayout*>(layout)->addStretch(1);
    return box;
}

QWidget* OnboardingWizard::makeProviderStep() {
    auto* box = column();
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    layout->addWidget(displayTitle(tr("Connect a model provider")));
    layout->addWidget(new ui::Explanation(
        tr("TARQ uses your own account with a provider. The key is stored only in the login keyring "
           "of this computer, and requests go directly from this computer to that provider.")));
    if (m_services.makeProviderStep)
        layout->addWidget(m_services.makeProviderStep(m_app));
    layout->addStretch(1);
    return box;
}

QWidget* OnboardingWizard::makeWorkspaceStep() {
    auto* box = column();
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    layout->addWidget(displayTitle(tr("Where and how TARQ works")));

    auto* folder = new ui::Card;
    folder->contentLayout()->setSpacing(12);
    auto* control = new QWidget;
    auto* controlRow = new QHBoxLayout(control);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(8);
    m_workspacePath = new ui::ThemedLabel(QString(), ui::Theme::Font::monoSmall(), ui::Theme::text());
    m_workspacePath->setObjectName("onboarding.workspace.path");
    m_workspacePath->setMaximumWidth(240);
    m_workspacePath->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controlRow->addWidget(m_workspacePath);
    auto* choose = new ui::SecondaryButton(tr("Choose…"));
    choose->setObjectName("onboarding.workspace");
    choose->setAutoDefault(false);
    controlRow->addWidget(choose);
    folder->contentLayout()->addWidget(new ui::SettingRow(
        tr("Workspace folder"),
        tr("New runs start in this folder. Each run only gets the access to it that you choose "
           "when you start it."),
        control));
    m_workspaceNote = new ui::Explanation(
        tr("Until you choose one, TARQ uses its own scratch folder inside its data folder."));
    m_workspaceNote->setObjectName("onboarding.workspace.note");
    folder->contentLayout()->addWidget(m_workspaceNote);
    layout->addWidget(folder);
    connect(choose, &QPushButton::clicked, this, &OnboardingWizard::chooseWorkspace);

    auto* modes = new ui::Card;
    modes->contentLayout()->setSpacing(12);
    modes->contentLayout()->addWidget(new ui::SectionHeader(tr("Default mode")));
    for (const auto mode : kModes) {
        auto* row = new ClickableFrame(ClickableFrame::Look::plain);
        row->setObjectName(QStringLiteral("onboarding.mode.%1").arg(QString::fromUtf8(enumName(mode))));
        row->setCheckable(true);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(6, 6, 6, 6);
        rowLayout->setSpacing(12);
        auto* mark = new QLabel;
        mark->setObjectName("onboarding.mode.mark");
        mark->setFixedSize(16, 16);
        rowLayout->addWidget(mark, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new ui::ThemedLabel(ui::ManageText::modeTitle(mode),
                                             ui::Theme::Font::bodyStrong(), ui::Theme::text()));
        auto* explanation = new ui::ThemedLabel(ui::ManageText::modeExplanation(mode),
                                                ui::Theme::Font::caption(), ui::Theme::textSecondary());
        explanation->setWordWrap(true);
        texts->addWidget(explanation);
        rowLayout->addLayout(texts, 1);
        row->setAccessibleName(ui::ManageText::modeTitle(mode));
        connect(row, &QAbstractButton::clicked, this, [this, mode] {
            m_app.editSettings([mode](services::AppSettings& settings) { settings.defaultMode = mode; });
            m_app.saveSettings();
            syncModes();
        });
        modes->contentLayout()->addWidget(row);
        m_modeRows.emplace_back(mode, row);
    }
    layout->addWidget(modes);
    layout->addStretch(1);
    return box;
}

void OnboardingWizard::chooseWorkspace() {
    const auto chosen =
        m_services.panels->chooseFolder(tr("Choose the default workspace folder"), std::nullopt);
    if (!chosen)
        return;
    if (const auto refusal = workspaceRefusal(*chosen)) {
        m_app.notice(*refusal, ui::BannerKind::error);
        return;
    }
    const std::string path = chosen->string();
    m_app.editSettings([path](services::AppSettings& settings) { settings.defaultWorkspace = path; });
    m_app.saveSettings();
}

void OnboardingWizard::syncWorkspace() {
    if (!m_workspacePath)
        return;
    const QString shown = QString::fromStdString(PathResolver::shared().display(m_app.defaultWorkspace()));
    m_workspacePath->setText(
        m_workspacePath->fontMetrics().elidedText(shown, Qt::ElideMiddle, m_workspacePath->maximumWidth()));
    m_workspacePath->setToolTip(shown);
    const auto& stored = m_app.settings().defaultWorkspace;
    m_workspaceNote->setVisible(!stored || stored->empty());
}

void OnboardingWizard::syncModes() {
    const ExecutionMode current = m_app.settings().defaultMode;
    for (const auto& [mode, row] : m_modeRows) {
        const bool selected = mode == current;
        static_cast<QAbstractButton*>(row)->setChecked(selected);
        auto* mark = row->findChild<QLabel*>("onboarding.mode.mark");
        mark->setPixmap(ui::Icons::pixmap(selected ? "largecircle.fill.circle" : "circle",
                                          selected ? ui::Theme::violet().current()
                                                   : ui::Theme::textTertiary().current(),
                                          16, mark->devicePixelRatioF()));
    }
}

QWidget* OnboardingWizard::makePermissionsStep() {
    auto* box = column();
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    layout->addWidget(displayTitle(tr("Linux permissions")));
    layout->addWidget(new ui::Explanation(
        tr("Nothing is requested automatically. Working with files in folders you grant needs none "
           "of these; they matter only when you ask TARQ to operate other apps, capture the screen "
           "or notify you. You can do this later in Permissions.")));
    auto* card = new ui::Card;
    card->contentLayout()->setSpacing(0);
    auto* rows = new QWidget;
    m_permissionRows = new QVBoxLayout(rows);
    m_permissionRows->setContentsMargins(0, 0, 0, 0);
    m_permissionRows->setSpacing(0);
    card->contentLayout()->addWidget(rows);
    layout->addWidget(card);
    layout->addStretch(1);
    return box;
}

void OnboardingWizard::scheduleRebuild() {
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        rebuildPermissions();
    });
}

// The rows are made once and updated in place: a Request button made anew
// would take the keyboard focus from the person who pressed it.
void OnboardingWizard::rebuildPermissions() {
    if (!m_permissionRows)
        return;
    if (m_permissionStates.empty())
        buildPermissionRows();
    const bool hasAppBundle = m_services.desktop && m_services.desktop->hasAppBundle();
    for (PermissionRow& shown : m_permissionStates) {
        const auto found = m_snapshot.find(shown.permission);
        const auto status = found == m_snapshot.end() ? desktop::PermissionStatus::unknown : found->second;
        const auto look = ui::ManageText::permissionStatus(status);
        if (shown.pill->text() != look.label) {
            auto* pill = new ui::StatePill(look.label, look.symbol, look.color);
            pill->setObjectName("onboarding.permission.status");
            delete shown.titleRow->replaceWidget(shown.pill, pill);
            shown.pill->deleteLater();
            shown.pill = pill;
        }
        shown.request->setBusy(m_requesting == shown.permission);
        shown.request->setAllowed(!m_requesting);
        shown.request->setVisible(offersRequest(shown.permission, status, hasAppBundle));
    }
}

void OnboardingWizard::buildPermissionRows() {
    for (std::size_t index = 0; index < kPermissions.size(); ++index) {
        const auto permission = kPermissions[index];
        const QString name = QString::fromUtf8(enumName(permission));
        auto* row = new QWidget;
        row->setObjectName("onboarding.permission." + name);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 8, 0, 8);
        rowLayout->setSpacing(12);
        auto* symbol = ui::symbolLabel(permissionSymbol(permission), ui::Theme::violet(), 16, row);
        symbol->setFixedWidth(22);
        rowLayout->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(new ui::ThemedLabel(ui::ManageText::permissionTitle(permission),
                                                ui::Theme::Font::bodyStrong(), ui::Theme::text()));
        auto* pill = new ui::StatePill(QString(), std::string(), ui::Theme::neutral());
        titleRow->addWidget(pill);
        titleRow->addStretch(1);
        texts->addLayout(titleRow);
        auto* purpose = new ui::ThemedLabel(ui::ManageText::permissionPurpose(permission),
                                            ui::Theme::Font::caption(), ui::Theme::textSecondary());
        purpose->setWordWrap(true);
        texts->addWidget(purpose);
        rowLayout->addLayout(texts, 1);
        rowLayout->addSpacing(8);
        auto* requestButton = new BusySecondaryButton(tr("Request"), std::string());
        requestButton->setObjectName("onboarding.permission." + name + ".request");
        requestButton->setAutoDefault(false);
        connect(requestButton, &QPushButton::clicked, this, [this, permission] { request(permission); });
        rowLayout->addWidget(requestButton, 0, Qt::AlignTop);
        if (offersSettings(permission)) {
            auto* settings = new QPushButton(tr("Open Settings"));
            settings->setObjectName("onboarding.permission." + name + ".settings");
            settings->setFlat(true);
            settings->setAutoDefault(false);
            settings->setCursor(Qt::PointingHandCursor);
            ui::themeFlatButton(settings, ui::Theme::violet());
            connect(settings, &QPushButton::clicked, this, [this, permission] {
                if (!openPermissionSettings(permission)) {
                    m_app.notice(QString::fromStdString(desktop::DesktopPermissions::howToEnable(permission)),
                                 ui::BannerKind::info);
                }
            });
            rowLayout->addWidget(settings, 0, Qt::AlignTop);
        }
        m_permissionRows->addWidget(row);
        row->setVisible(true);
        m_permissionStates.push_back({permission, titleRow, pill, requestButton});
        if (index + 1 < kPermissions.size()) {
            auto* divider = new QFrame;
            divider->setFixedHeight(1);
            QColor color = ui::Theme::stroke().current();
            color.setAlphaF(color.alphaF() * 0.6);
            divider->setStyleSheet(QString("background: %1; border: none;").arg(color.name(QColor::HexArgb)));
            m_permissionRows->addWidget(divider);
            divider->setVisible(true);
        }
    }
}

QWidget* OnboardingWizard::makeDoneStep() {
    auto* box = column();
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    layout->addWidget(displayTitle(tr("You are set")));
    auto* card = new ui::Card;
    auto* checks = new QWidget;
    m_doneChecks = new QVBoxLayout(checks);
    m_doneChecks->setContentsMargins(0, 0, 0, 0);
    m_doneChecks->setSpacing(8);
    card->contentLayout()->addWidget(checks);
    layout->addWidget(card);
    layout->addWidget(new ui::ThemedLabel(tr("Try one of these"), ui::Theme::Font::heading(),
                                          ui::Theme::text()));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    struct Starter {
        const char* symbol;
        QString title;
        QString detail;
        const char* name;
        ui::AppSection section;
    };
    const std::array<Starter, 2> starters{{
        {"bubble.left.and.text.bubble.right", tr("Ask the agent"),
         tr("Describe a task in your own words and watch each step."), "onboarding.starter.agent",
         ui::AppSection::chat},
        {"point.3.connected.trianglepath.dotted", tr("Open the templates"),
         tr("Start from a tested workflow such as the system health report."),
         "onboarding.starter.templates", ui::AppSection::workflows},
    }};
    for (const auto& starter : starters) {
        auto* tile = new ClickableFrame(ClickableFrame::Look::tile);
        tile->setObjectName(starter.name);
        tile->setAccessibleName(starter.title);
        auto* tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(16, 16, 16, 16);
        tileLayout->setSpacing(8);
        tileLayout->addWidget(ui::symbolLabel(starter.symbol, ui::Theme::violet(), 20, tile));
        tileLayout->addWidget(new ui::ThemedLabel(starter.title, ui::Theme::Font::heading(), ui::Theme::text()));
        auto* detail = new ui::ThemedLabel(starter.detail, ui::Theme::Font::caption(), ui::Theme::textSecondary());
        detail->setWordWrap(true);
        tileLayout->addWidget(detail);
        tileLayout->addStretch(1);
        const auto section = starter.section;
        connect(tile, &QAbstractButton::clicked, this, [this, section] { complete(section); });
        tiles->addWidget(tile, 1);
    }
    layout->addLayout(tiles);
    layout->addStretch(1);
    return box;
}

void OnboardingWizard::rebuildDone() {
    if (!m_doneChecks)
        return;
    while (auto* item = m_doneChecks->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& settings = m_app.settings();
    const bool hasModel = settings.defaultModel && !settings.defaultModel->model.empty();
    m_doneChecks->addWidget(check(
        hasModel, tr("Default model"),
        hasModel ? QString::fromStdString(settings.defaultModel->displayString())
                 : tr("Not chosen. Agents cannot run until you choose one in Settings › Providers."),
        "onboarding.done.model"));
    m_doneChecks->addWidget(check(true, tr("Workspace"),
                                  QString::fromStdString(PathResolver::shared().display(m_app.defaultWorkspace())),
                                  "onboarding.done.workspace"));
    m_doneChecks->addWidget(check(true, tr("Default mode"),
                                  ui::ManageText::modeTitle(settings.defaultMode), "onboarding.done.mode"));
    const QString retention = features::settings::retentionSentence(settings) + ' ' +
                              tr("Change it in Settings › Storage & backup.");
    m_doneChecks->addWidget(check(true, tr("Run history"), retention, "onboarding.done.retention"));
    // Saying it here counts as the person having seen the setting, which
    // lets the daily deletion begin.
    if (!settings.retentionNoticeSeen) {
        m_app.editSettings([](services::AppSettings& edited) { edited.retentionNoticeSeen = true; });
        m_app.saveSettings();
    }
}

} // namespace tarq::features::permissions
