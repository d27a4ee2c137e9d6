#include "features/recorder/WatchAndLearnView.h"

#include "features/recorder/WatchLists.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/FlowLayout.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/manage/ManagePage.h"

#include "core/Coding.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarq::features::recorder {

TARQ_CODABLE(ReviewedAction, action, redacted, variable);

namespace {

using Phase = WatchModel::Phase;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// The phases drawn by one builder.
int group(Phase phase) {
    switch (phase) {
    case Phase::idle:
        return 0;
    case Phase::recording:
    case Phase::paused:
        return 1;
    case Phase::review:
        return 2;
    case Phase::proposal:
        return 3;
    }
    std::unreachable();
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A rounded panel filled with a colour at an opacity, optionally bordered.
class TintedPanel : public QFrame {
public:
    TintedPanel(ui::ThemeColor color, double fill, double border, int radius, QWidget* parent = nullptr)
        : QFrame(parent), m_color(std::move(color)), m_fill(fill), m_border(border), m_radius(radius) {
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_color.current();
        fill.setAlphaF(m_fill);
        const QRectF area = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath path;
        path.addRoundedRect(area, m_radius, m_radius);
        painter.fillPath(path, fill);
        if (m_border > 0) {
            QColor stroke = m_color.current();
            stroke.setAlphaF(m_border);
            painter.setPen(QPen(stroke, 1.5));
            painter.drawPath(path);
        }
    }

private:
    ui::ThemeColor m_color;
    double m_fill;
    double m_border;
    int m_radius;
};

// One application to choose: check box, icon, name and identifier on a
// rounded tile; checked tiles on the accent's soft tint.
class AppTile : public QPushButton {
public:
    AppTile(const RunningAppInfo& app, QWidget* parent) : QPushButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setObjectName(fromStd("watch.app." + app.bundleID));
        setAccessibleName(fromStd(app.name));
        setAccessibleDescription(fromStd(app.bundleID));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        m_check = new QLabel(this);
        row->addWidget(m_check);
        const QIcon icon = RunningAppInfo::icon(app.bundleID);
        if (!icon.isNull()) {
            auto* image = new QLabel(this);
            image->setPixmap(icon.pixmap(22, 22));
            image->setFixedSize(22, 22);
            row->addWidget(image);
        }
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* name = new ui::ThemedLabel(fromStd(app.name), ui::Theme::Font::bodyStrong(), ui::Theme::text(), this);
        names->addWidget(name);
        m_id = new ui::ThemedLabel({}, ui::Theme::Font::monoSmall(), ui::Theme::textTertiary(), this);
        m_fullID = fromStd(app.bundleID);
        names->addWidget(m_id);
        row->addLayout(names, 1);
        for (QWidget* child : findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
            // A button's children would draw in its button-text colour.
            child->setForegroundRole(QPalette::WindowText);
        }
        connect(this, &QPushButton::toggled, this, [this] { refresh(); });
        connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] { refresh(); });
        ui::repaintOnAppearanceChange(this);
        refresh();
    }

    QSize sizeHint() const override { return {230, QPushButton::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, layout()->minimumSize().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), ui::Theme::Radius::m, ui::Theme::Radius::m);
        painter.fillPath(path, (isChecked() ? ui::Theme::accentSoft() : ui::Theme::surfaceRaised()).current());
        if (hasFocus()) {
            painter.setPen(QPen(ui::Theme::violet().current(), 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ui::Theme::Radius::m, ui::Theme::Radius::m);
        }
    }
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        refresh();
    }

private:
    void refresh() {
        const bool on = isChecked();
        m_check->setPixmap(ui::Icons::pixmap(on ? "checkmark.square.fill" : "square",
                                             (on ? ui::Theme::violet() : ui::Theme::textTertiary()).current(),
                                             16, devicePixelRatioF()));
        m_id->setText(QFontMetrics(m_id->font()).elidedText(m_fullID, Qt::ElideMiddle, std::max(40, m_id->width())));
        update();
    }

    QLabel* m_check;
    ui::ThemedLabel* m_id;
    QString m_fullID;
};

// The tiles in as many columns as fit, each at least 230 wide.
class TileGrid : public QWidget {
public:
    explicit TileGrid(QWidget* parent = nullptr) : QWidget(parent) { m_flow = new ui::FlowLayout(this, 8, 8); }
    ui::FlowLayout* flow() const { return m_flow; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int width = event->size().width();
        const int columns = std::max(1, (width + 8) / (230 + 8));
        const int tile = std::max(1, (width - 8 * (columns - 1)) / columns);
        for (int i = 0; i < m_flow->count(); ++i) {
            if (QWidget* widget = m_flow->itemAt(i)->widget())
                widget->setFixedWidth(tile);
        }
    }

private:
    ui::FlowLayout* m_flow;
};

ui::ThemedLabel* caption(const QString& text, const ui::ThemeColor& color = ui::Theme::textTertiary()) {
    auto* label = new ui::ThemedLabel(text, ui::Theme::Font::caption(), color);
    label->setWordWrap(true);
    return label;
}

} // namespace

// ---- the screen

WatchAndLearnView::WatchAndLearnView(ui::AppModel& app, WatchModel& model, QWidget* parent)
    : QWidget(parent), m_app(app), m_model(model) {
    setObjectName("watch.screen");
    // The review's fields hand their text to the model, whose review a Quit counts and keeps whole.
    ui::typed::markCountedElsewhere(this);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);

    connect(&m_model, &WatchModel::phaseChanged, this, [this] {
        if (group(m_model.phase()) != group(m_built))
            rebuild();
        else if (group(m_model.phase()) == 1)
            syncRecording();
    });
    connect(&m_model, &WatchModel::errorChanged, this, &WatchAndLearnView::showError);
    connect(&m_model, &WatchModel::appsChanged, this, [this] {
        if (m_model.phase() == Phase::idle)
            rebuild();
        else if (group(m_model.phase()) == 1)
            syncRecording();
    });
    connect(&m_model, &WatchModel::selectedChanged, this, [this] {
        if (m_model.phase() == Phase::idle)
            syncIdle();
    });
    connect(&m_model, &WatchModel::accessibilityChanged, this, [this] {
        if (m_model.phase() == Phase::idle)
            syncIdle();
    });
    connect(&m_model, &WatchModel::actionsChanged, this, [this] {
        if (group(m_model.phase()) == 1)
            syncRecording();
    });
    connect(&m_model, &WatchModel::limitationsChanged, this, &WatchAndLearnView::syncLimitations);
    connect(&m_model, &WatchModel::itemsChanged, this, [this] {
        if (m_model.phase() == Phase::review)
            syncReview();
    });
    connect(&m_model, &WatchModel::itemChanged, this, [this](const std::string& id) {
        if (m_model.phase() != Phase::review || !m_reviewRows)
            return;
        for (const auto& item : m_model.items()) {
            if (item.action.id == id)
                m_reviewRows->change(item);
        }
    });
    connect(&m_model, &WatchModel::workflowNameChanged, this, [this] {
        if (m_name && m_name->text().toStdString() != m_model.workflowName())
            m_name->setText(fromStd(m_model.workflowName()));
    });
    connect(&m_model, &WatchModel::busyChanged, this, [this] {
        if (m_model.phase() == Phase::review && m_propose)
            m_propose->setBusy(m_model.proposing());
        else if (m_model.phase() == Phase::proposal)
            rebuild();
    });
    connect(&m_model, &WatchModel::savedChanged, this, [this] {
        if (m_model.phase() == Phase::proposal)
            rebuild();
    });
    // Coming back from the desktop's settings may have changed the list or the permission.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_model.phase() == Phase::idle)
            m_model.refreshApps();
    });
    rebuild();
}

WatchAndLearnView::~WatchAndLearnView() = default;

void WatchAndLearnView::openSample(WatchModel& model, std::vector<desktop::RecordedAction> actions,
                                   bool showProposal) {
    model.setWorkflowName("Sample · Rename a note");
    model.beginReview(std::move(actions), true);
    if (showProposal)
        model.propose();
}

QWidget* WatchAndLearnView::page(QWidget* content, bool fillsHeight) {
    auto* header = new ui::PageHeader(
        tr("Watch & Learn"),
        tr("Show TARQ a repetitive task once; it proposes a workflow you review before anything is saved."));
    auto* errors = new QWidget;
    m_errorSlot = new QVBoxLayout(errors);
    m_errorSlot->setContentsMargins(0, 0, 0, 0);
    auto* managed = new ui::ManagePage;
    managed->addWidget(header);
    managed->addWidget(errors);
    managed->addWidget(content);
    if (fillsHeight) {
        // The content takes the height left, and the page scrolls only where
        // even its least height does not fit (a large scale).
        managed->column()->setStretchFactor(content, 1);
        managed->column()->setStretch(managed->column()->count() - 1, 0);
    }
    themeScrollBars(managed);
    return managed;
}

void WatchAndLearnView::rebuild() {
    m_tiles = m_accessibilityWarning = nullptr;
    m_start = nullptr;
    m_startCaption = m_recordingTitle = m_recordingApps = m_nothingYet = m_reviewCount = m_allRemoved = nullptr;
    m_dotSlot = m_limitationSlot = nullptr;
    m_pause = nullptr;
    m_liveList = nullptr;
    m_live = nullptr;
    m_reviewList = nullptr;
    m_reviewRows = nullptr;
    m_reviewColumn = nullptr;
    m_reviewCard = m_reviewSpacer = nullptr;
    m_name = nullptr;
    m_propose = nullptr;
    if (m_page) {
        m_root->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
    }
    m_built = m_model.phase();
    switch (group(m_built)) {
    case 0:
        m_page = page(idle(), false);
        syncIdle();
        break;
    case 1:
        m_page = page(recording(), false);
        syncRecording();
        break;
    case 2:
        m_page = page(review(), true);
        syncReview();
        break;
    case 3:
        m_page = page(proposal(), false);
        break;
    }
    m_root->addWidget(m_page);
    showError();
}

void WatchAndLearnView::showError() {
    if (!m_errorSlot)
        return;
    clear(m_errorSlot);
    const auto& error = m_model.error();
    m_errorSlot->parentWidget()->setVisible(error.has_value());
    if (!error)
        return;
    auto* banner = new ui::Banner(ui::BannerKind::error, fromStd(*error));
    banner->setObjectName("watch.error");
    m_errorSlot->addWidget(banner);
}

QWidget* WatchAndLearnView::consentLine(const std::string& symbol, const ui::ThemeColor& color,
                                        const QString& text) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = ui::symbolLabel(symbol, color, 15, line);
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new ui::ThemedLabel(text, ui::Theme::Font::body(), ui::Theme::text(), line);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    line->setAccessibleName(text);
    return line;
}

QWidget* WatchAndLearnView::idle() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::Theme::Space::l);

    auto* consent = new ui::Card;
    consent->setObjectName("watch.consent");
    consent->contentLayout()->setSpacing(10);
    consent->contentLayout()->addWidget(new ui::SectionHeader(tr("What a recording contains")));
    consent->contentLayout()->addWidget(consentLine(
        "checkmark.circle.fill", ui::Theme::success(),
        tr("Recorded, only in the applications you select: which app comes to the front, launches or "
           "quits; which control gets the focus (its role and title); that a value or a selection changed; "
           "which window opened or came forward. A chosen menu item is seen only through what it "
           "changed.")));
    consent->contentLayout()->addWidget(consentLine(
        "xmark.circle.fill", ui::Theme::danger(),
        tr("Never recorded: keystrokes, pointer positions, the screen, the content of secure fields, and "
           "anything in applications you did not select. Typed text is kept only as its length.")));
    consent->contentLayout()->addWidget(consentLine(
        "internaldrive", ui::Theme::violet(),
        tr("The recording stays in memory. It is written nowhere unless you approve the workflow proposed "
           "from it; discarding it leaves no trace.")));
    column->addWidget(consent);

    m_accessibilityWarning = new ui::Banner(
        ui::BannerKind::warning,
        tr("Accessibility is not granted, so a recording would contain only app switches, launches and "
           "quits. Grant it in Permissions to record focus, values, selections and windows."),
        tr("Open Permissions"), [this] {
            m_app.open(ui::NavigationTarget{ui::NavigationTarget::Section{ui::AppSection::permissions}});
        });
    m_accessibilityWarning->setObjectName("watch.accessibilityWarning");
    column->addWidget(m_accessibilityWarning);

    auto* refresh = new QPushButton(tr("Refresh"));
    refresh->setObjectName("watch.refreshApps");
    refresh->setFlat(true);
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setIcon(ui::Icons::icon("arrow.clockwise", ui::Theme::violet().current(), 13));
    ui::themeFlatButton(refresh, ui::Theme::violet());
    connect(refresh, &QPushButton::clicked, &m_model, &WatchModel::refreshApps);
    auto* apps = new ui::Card;
    apps->setObjectName("watch.apps");
    apps->contentLayout()->setSpacing(10);
    apps->contentLayout()->addWidget(
        new ui::SectionHeader(tr("Applications to watch"), tr("Nothing is selected for you."), refresh));
    if (m_model.apps().empty()) {
        const QString empty = m_model.unlistedWindows().empty()
                                  ? tr("No other application is running.")
                                  : tr("No application that can be recorded has a window open.");
        auto* none = caption(m_model.appsLoaded() ? empty : tr("Looking for running applications…"));
        none->setObjectName("watch.noApps");
        apps->contentLayout()->addWidget(none);
    } else {
        auto* grid = new TileGrid;
        grid->setObjectName("watch.appGrid");
        for (const auto& app : m_model.apps()) {
            auto* tile = new AppTile(app, grid);
            if (m_model.silentApps().contains(app.bundleID))
                tile->setAccessibleDescription(
                    tr("%1, shows nothing to record").arg(fromStd(app.bundleID)));
            grid->flow()->addWidget(tile);
            const std::string id = app.bundleID;
            // Toggled, not clicked: a screen reader toggles the tile without a click.
            connect(tile, &QPushButton::toggled, this, [this, id](bool on) { m_model.setSelected(id, on); });
        }
        m_tiles = grid;
        apps->contentLayout()->addWidget(grid);
        QStringList silent;
        for (const auto& app : m_model.apps()) {
            if (m_model.silentApps().contains(app.bundleID))
                silent.push_back(fromStd(app.name));
        }
        if (!silent.isEmpty()) {
            auto* note = caption(tr("%1 shows nothing to record: it offers no accessibility interface, so a "
                                    "recording of it holds only its switches to the front.", nullptr,
                                    int(silent.size()))
                                     .arg(QLocale().createSeparatedList(silent)),
                                 ui::Theme::textSecondary());
            note->setObjectName("watch.silentApps");
            apps->contentLayout()->addWidget(note);
        }
    }
    if (!m_model.unlistedWindows().empty()) {
        QStringList names;
        for (const auto& name : m_model.unlistedWindows())
            names.push_back(fromStd(name));
        auto* unlisted = caption(tr("Also open, but not offered: %1. Only an application that a desktop "
                                    "entry tells apart from every other, by its window, the entry it was "
                                    "started from or its command line, can be recorded.")
                                     .arg(QLocale().createSeparatedList(names)),
                                 ui::Theme::textTertiary());
        unlisted->setObjectName("watch.unlistedApps");
        apps->contentLayout()->addWidget(unlisted);
    }
    column->addWidget(apps);

    auto* startRow = new QHBoxLayout;
    startRow->setSpacing(ui::Theme::Space::m);
    auto* start = new ui::PrimaryButton(tr("Start recording"));
    start->setSymbol("record.circle");
    start->setObjectName("watch.start");
    connect(start, &QPushButton::clicked, &m_model, &WatchModel::start);
    m_start = start;
    startRow->addWidget(start, 0, Qt::AlignVCenter);
    m_startCaption = caption({}, ui::Theme::textSecondary());
    m_startCaption->setObjectName("watch.startCaption");
    startRow->addWidget(m_startCaption, 1, Qt::AlignVCenter);
    column->addLayout(startRow);
    return content;
}

void WatchAndLearnView::syncIdle() {
    if (!m_start)
        return;
    const bool none = m_model.selected().empty();
    m_start->setEnabled(!none);
    m_startCaption->setText(none ? tr("Select at least one application.")
                                 : tr("By starting, you agree to record the events described above in the "
                                      "selected applications until you press Stop."));
    m_accessibilityWarning->setVisible(!m_model.accessibilityGranted());
    if (!m_tiles)
        return;
    for (auto* tile : m_tiles->findChildren<AppTile*>()) {
        const std::string id = tile->objectName().mid(QStringLiteral("watch.app.").size()).toStdString();
        const QSignalBlocker quiet(tile);
        tile->setChecked(m_model.selected().contains(id));
    }
}

QWidget* WatchAndLearnView::limitationBox() {
    if (m_model.limitations().empty())
        return nullptr;
    auto* box = new TintedPanel(ui::Theme::warning(), 0.08, 0, ui::Theme::Radius::m);
    box->setObjectName("watch.limitations");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    column->addWidget(new ui::ThemedLabel(tr("What this recording cannot see"), ui::Theme::Font::captionStrong(),
                                          ui::Theme::textSecondary()));
    for (const auto& text : m_model.limitations()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(ui::symbolLabel("eye.slash", ui::Theme::textSecondary(), 12, box), 0, Qt::AlignTop);
        line->addWidget(caption(fromStd(text), ui::Theme::textSecondary()), 1);
        column->addLayout(line);
    }
    return box;
}

void WatchAndLearnView::syncLimitations() {
    if (!m_limitationSlot)
        return;
    clear(m_limitationSlot);
    QWidget* box = limitationBox();
    if (box)
        m_limitationSlot->addWidget(box);
    // An empty slot would still take the column's spacing.
    m_limitationSlot->parentWidget()->setVisible(box != nullptr);
}

QWidget* WatchAndLearnView::recording() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::Theme::Space::l);

    auto* strip = new TintedPanel(ui::Theme::danger(), 0.1, 0.5, ui::Theme::Radius::l);
    strip->setObjectName("watch.strip");
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(ui::Theme::Space::m);
    m_dotSlot = new QVBoxLayout;
    row->addLayout(m_dotSlot);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_recordingTitle = new ui::ThemedLabel({}, ui::Theme::Font::heading(), ui::Theme::danger(), strip);
    m_recordingTitle->setObjectName("watch.recordingTitle");
    titles->addWidget(m_recordingTitle);
    m_recordingApps = new ui::ThemedLabel({}, ui::Theme::Font::caption(), ui::Theme::textSecondary(), strip);
    m_recordingApps->setObjectName("watch.recordingApps");
    m_recordingApps->setWordWrap(true);
    titles->addWidget(m_recordingApps);
    row->addLayout(titles, 1);
    m_pause = new ui::SecondaryButton({}, ui::Theme::text(), strip);
    m_pause->setObjectName("watch.pause");
    connect(m_pause, &QPushButton::clicked, this, [this] {
        if (m_model.phase() == Phase::paused)
            m_model.resume();
        else
            m_model.pause();
    });
    row->addWidget(m_pause);
    auto* stop = new ui::SecondaryButton(tr("Stop"), ui::Theme::danger(), strip);
    stop->setSymbol("stop.fill");
    stop->setObjectName("watch.stop");
    stop->setToolTip(tr("Stop (Ctrl+.)"));
    connect(stop, &QPushButton::clicked, &m_model, &WatchModel::stop);
    row->addWidget(stop);
    // Lives with the strip, so the shortcut works only while the strip shows.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), strip);
    shortcut->setObjectName("watch.stopShortcut");
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, &m_model, &WatchModel::stop);
    column->addWidget(strip);

    auto* limitations = new QWidget;
    m_limitationSlot = new QVBoxLayout(limitations);
    m_limitationSlot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(limitations);
    syncLimitations();

    auto* card = new ui::Card;
    card->setObjectName("watch.live");
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addWidget(
        new ui::SectionHeader(tr("Recorded so far"), tr("Newest last. Do the task once, at a normal pace.")));
    m_nothingYet = caption(tr("Nothing yet. Switch to one of the selected applications and begin."));
    m_nothingYet->setObjectName("watch.nothingYet");
    card->contentLayout()->addWidget(m_nothingYet);
    m_live = new LiveActionModel(card);
    m_liveList = new QListView(card);
    m_liveList->setObjectName("watch.liveList");
    m_liveList->setModel(m_live);
    m_liveList->setItemDelegate(new LiveActionDelegate(m_liveList));
    m_liveList->setFrameShape(QFrame::NoFrame);
    m_liveList->setSelectionMode(QAbstractItemView::NoSelection);
    m_liveList->setFocusPolicy(Qt::NoFocus);
    m_liveList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_liveList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_liveList->setResizeMode(QListView::Adjust);
    m_liveList->setUniformItemSizes(false);
    m_liveList->viewport()->setAutoFillBackground(false);
    QPalette clear = m_liveList->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_liveList->setPalette(clear);
    m_liveList->setMinimumHeight(360);
    themeScrollBars(m_liveList);
    card->contentLayout()->addWidget(m_liveList);
    column->addWidget(card);
    return content;
}

void WatchAndLearnView::syncRecording() {
    if (!m_recordingTitle)
        return;
    const bool paused = m_model.phase() == Phase::paused;
    clear(m_dotSlot);
    auto* dot = new ui::PulseDot(ui::Theme::danger(), !paused);
    dot->setObjectName(paused ? "watch.dot.still" : "watch.dot.pulsing");
    m_dotSlot->addWidget(dot);
    m_recordingTitle->setText(paused ? tr("Recording paused") : tr("Recording"));
    QStringList names;
    for (const auto& app : m_model.apps()) {
        if (m_model.selected().contains(app.bundleID))
            names << fromStd(app.name);
    }
    m_recordingApps->setText(names.join(QStringLiteral(", ")));
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    m_pause->setSymbol(paused ? "play.fill" : "pause.fill");

    QScrollBar* bar = m_liveList->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum() - 4;
    m_live->update(m_model.actions());
    const bool any = m_live->rowCount() > 0;
    m_nothingYet->setVisible(!any);
    m_liveList->setVisible(any);
    if (atEnd)
        m_liveList->scrollToBottom();
}

// ---- the section

namespace {

// Stops a recording under way when its window is closed (a window kept
// alive in the tray is hidden, not destroyed).
class CloseWatcher : public QObject {
public:
    CloseWatcher(WatchModel* model, QObject* window) : QObject(model), m_model(model) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close &&
            (m_model->phase() == Phase::recording || m_model->phase() == Phase::paused))
            m_model->discard();
        return false;
    }

private:
    WatchModel* m_model;
};

constexpr auto kReviewOwner = "watch:review";

// A review as it was left, kept for the next start. A redacted action's
// title and value are not written: the workflow made from it never shows them.
struct KeptReview {
    std::vector<desktop::RecordedAction> actions;
    std::vector<ReviewedAction> items;
    std::string workflowName;
    bool sample = false;
};
TARQ_CODABLE(KeptReview, actions, items, workflowName, sample);

// One answer to Save all: `done` once the review is saved as the workflow it
// proposes, or with false at the first refusal (errors in the proposal, a
// failed save), which the screen shows.
void saveReview(WatchModel& model, std::function<void(bool saved)> done) {
    const ui::OnceAnswer once(std::move(done));
    const auto& answer = once.answer;
    const auto& connections = once.connections;
    const auto saveProposal = [&model, answer] {
        if (!model.canSave())
            return answer(false);
        model.save();
    };
    connections->push_back(QObject::connect(&model, &WatchModel::savedChanged, &model, [&model, answer] {
        if (model.savedWorkflowID())
            answer(true);
    }));
    connections->push_back(QObject::connect(&model, &WatchModel::errorChanged, &model, [&model, answer] {
        if (model.error())
            answer(false);
    }));
    if (model.phase() == Phase::proposal)
        return saveProposal();
    connections->push_back(QObject::connect(&model, &WatchModel::phaseChanged, &model, [&model, saveProposal] {
        if (model.phase() == Phase::proposal)
            saveProposal();
    }));
    model.propose();
}

// A recording under review is unsaved work: a Quit names it and Save all
// saves it as the workflow its review proposes; an end that cannot ask keeps
// it, and the next start opens its review again.
void followQuit(WatchModel& model, ui::AppModel& app) {
    const auto unsaved = [&model] {
        return model.isUnderReview() ? QStringLiteral("a Watch & Learn recording under review") : QString();
    };
    auto* kept = new ui::KeptForm(&model, {"recording", unsaved, [&model] {
                                               KeptReview review{model.actions(), model.items(), model.workflowName(),
                                                                  model.isSample()};
                                               std::set<std::string> hidden;
                                               for (auto& item : review.items)
                                                   if (item.redacted) {
                                                       hidden.insert(item.action.id);
                                                       item.action.title.reset();
                                                       item.action.value.reset();
                                                   }
                                               for (auto& action : review.actions)
                                                   if (hidden.contains(action.id)) {
                                                       action.title.reset();
                                                       action.value.reset();
                                                   }
                                               return QString::fromStdString(encode(review).serialized());
                                           }});
    kept->setOwner(kReviewOwner);
    ui::UnsavedForm::Options options;
    options.noun = "recording";
    options.unsaved = unsaved;
    options.save = [&model](std::function<void(bool saved)> done) { saveReview(model, std::move(done)); };
    options.show = [&app] { app.setSection(ui::AppSection::learn); };
    new ui::UnsavedForm(&model, std::move(options));
}

// Opens the review an earlier end kept, unless another one began here.
void takeBack(WatchModel& model) {
    ui::KeptForm* kept = nullptr;
    for (QObject* child : model.children())
        if (auto* form = dynamic_cast<ui::KeptForm*>(child))
            kept = form;
    if (!kept || model.phase() != Phase::idle)
        return;
    const auto text = kept->takeBack();
    if (!text)
        return;
    try {
        auto review = decode<KeptReview>(JSONValue::parse(text->toStdString()));
        model.resumeReview(std::move(review.actions), std::move(review.items), std::move(review.workflowName),
                           review.sample);
    } catch (const std::exception&) {
        // Written by another version: nothing to review.
    }
}

} // namespace

QWidget* makeLearnSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent,
                          RecorderFactory factory) {
    QWidget* window = parent ? parent->window() : nullptr;
    auto* model = window ? window->findChild<WatchModel*>("watch.model", Qt::FindDirectChildrenOnly) : nullptr;
    if (!model) {
        model = new WatchModel(services, std::move(factory), window);
        model->setObjectName("watch.model");
        if (window)
            new CloseWatcher(model, window);
        followQuit(*model, app);
    }
    takeBack(*model);
    auto* screen = new WatchAndLearnView(app, *model, parent);
    if (!window)
        model->setParent(screen);
    if (model->phase() == Phase::idle)
        model->refreshApps();
    return screen;
}

} // namespace tarq::features::recorder
