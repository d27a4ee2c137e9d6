#include "features/dashboard/DashboardView.h"

#include "features/dashboard/DashboardFigures.h"
#include "features/dashboard/DashboardWidgets.h"
#include "features/runs/RecoverySheet.h"
#include "features/runs/RunWidgets.h"
#include "features/scheduler/FormColors.h"
#include "features/scheduler/TriggerDescriber.h"

#include "ui/AppModel.h"
#include "ui/PlaceRequests.h"
#include "ui/AttentionStack.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Divider.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/SegmentedControl.h"
#include "ui/TabOrder.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageLabels.h"

#include "services/TARQServices.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::dashboard {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
}

ui::ThemedLabel* label(const QString& text, const QFont& font, const ui::ThemeColor& color, QWidget* parent) {
    return new ui::ThemedLabel(text, font, color, parent);
}

// A label on one line that elides its end instead of widening its parent.
ui::ThemedLabel* oneLine(const QString& text, const QFont& font, const ui::ThemeColor& color, QWidget* parent) {
    auto* line = label(text, font, color, parent);
    line->setMinimumWidth(40);
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->setToolTip(text);
    const QFontMetrics metrics(font);
    line->setMaximumHeight(metrics.height() + 2);
    line->setText(text);
    return line;
}

ui::ThemedLabel* wrapping(const QString& text, const QFont& font, const ui::ThemeColor& color, QWidget* parent) {
    auto* words = label(text, font, color, parent);
    words->setWordWrap(true);
    return words;
}

// A card of the grid: 16 px around a column with 8 px spacing.
ui::Card* gridCard(const char* name, QWidget* parent) {
    auto* card = new ui::Card(nullptr, Theme::Space::l, parent);
    card->setObjectName(name);
    card->contentLayout()->setSpacing(Theme::Space::s);
    card->contentLayout()->setAlignment(Qt::AlignTop);
    return card;
}

QHBoxLayout* row(QWidget* host, int spacing) {
    auto* line = new QHBoxLayout(host);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    return line;
}

// A label with a leading symbol, both in `color`.
QWidget* symbolText(const std::string& symbol, const QString& text, const QFont& font, const ui::ThemeColor& color,
                    QWidget* parent) {
    auto* host = new QWidget(parent);
    auto* line = row(host, Theme::Space::xs);
    line->addWidget(ui::symbolLabel(symbol, color, 12, host));
    line->addWidget(label(text, font, color, host));
    return host;
}

// The label of a RowButton. A button gives its children the Button background
// role, so their labels would draw in ButtonText, a colour the theme does
// not set; the Window role keeps them in their own.
QWidget* rowLabel(QWidget* parent) {
    auto* label = new QWidget(parent);
    label->setBackgroundRole(QPalette::Window);
    return label;
}

void open(ui::AppModel& app, ui::AppSection section) { app.open({ui::NavigationTarget::Section{section}}); }

} // namespace

DashboardView::DashboardView(ui::AppModel& app, services::TARQServices& services, DashboardSources sources,
                             QWidget* parent)
    : QWidget(parent), m_app(app), m_services(services), m_data(new DashboardModel(std::move(sources), this)) {
    setObjectName("dashboard");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("dashboard.scroll");
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    scheduler::applyFormColors(m_scroll->verticalScrollBar());
    outer->addWidget(m_scroll);

    auto* content = new QWidget();
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(content);
    column->setObjectName("dashboard.column");
    column->setMaximumWidth(1500 + 2 * Theme::Space::xl);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    auto* sections = new QVBoxLayout(column);
    sections->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl, Theme::Space::xl);
    sections->setSpacing(Theme::Space::xl);

    auto* header = new QWidget(column);
    m_headerSlot = new QVBoxLayout(header);
    m_headerSlot->setContentsMargins(0, 0, 0, 0);
    sections->addWidget(header);

    m_attention = new QWidget(column);
    m_attention->setObjectName("dashboard.attention");
    auto* attention = new QVBoxLayout(m_attention);
    attention->setContentsMargins(0, 0, 0, 0);
    attention->setSpacing(Theme::Space::m);
    attention->addWidget(new ui::SectionHeader("Needs your attention",
                                               QStringLiteral("Runs wait here until you answer; nothing is approved on its own."),
                                               nullptr, m_attention));
    attention->addWidget(new ui::AttentionStack(m_app, std::nullopt, m_attention));
    m_attentionRuns = new QVBoxLayout();
    m_attentionRuns->setSpacing(Theme::Space::m);
    attention->addLayout(m_attentionRuns);
    sections->addWidget(m_attention);

    auto* placeholder = new AdaptiveGrid(190, Theme::Space::m, column);
    placeholder->setObjectName("dashboard.loading");
    std::vector<QWidget*> skeletons;
    for (int i = 0; i < 5; ++i) {
        auto* card = new ui::Card(nullptr, Theme::Space::l);
        card->contentLayout()->setSpacing(Theme::Space::m);
        card->contentLayout()->addWidget(new ui::SkeletonLine(90, 12, card), 0, Qt::AlignLeft);
        card->contentLayout()->addWidget(new ui::SkeletonLine(60, 22, card), 0, Qt::AlignLeft);
        card->contentLayout()->addWidget(new ui::SkeletonLine(120, 12, card), 0, Qt::AlignLeft);
        skeletons.push_back(card);
    }
    placeholder->setItems(skeletons);
    m_placeholder = placeholder;
    sections->addWidget(m_placeholder);

    m_firstRun = new QWidget(column);
    m_firstRunSlot = new QVBoxLayout(m_firstRun);
    m_firstRunSlot->setContentsMargins(0, 0, 0, 0);
    sections->addWidget(m_firstRun);

    m_live = new QWidget(column);
    auto* live = new QVBoxLayout(m_live);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(Theme::Space::xl);
    auto* active = new QWidget(m_live);
    m_activeSlot = new QVBoxLayout(active);
    m_activeSlot->setContentsMargins(0, 0, 0, 0);
    live->addWidget(active);
    m_tiles = new AdaptiveGrid(190, Theme::Space::m, m_live);
    m_tiles->setObjectName("dashboard.metrics");
    live->addWidget(m_tiles);
    QWidget* charts = chartCard(m_live);
    QWidget* spend = spendCard(m_live);
    m_chartRow = new SwitchingRow(520 + Theme::Space::l + 300, Theme::Space::l, [charts, spend](bool sideBySide) {
        // The row switches at 836, so the chart card is 520 wide at least
        // without a minimum that would stop the window from narrowing.
        if (sideBySide) {
            spend->setFixedWidth(300);
        } else {
            spend->setMinimumWidth(0);
            spend->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }, m_live);
    m_chartRow->setObjectName("dashboard.chartRow");
    charts->setParent(m_chartRow);
    spend->setParent(m_chartRow);
    m_chartRow->box()->addWidget(charts, 1, Qt::AlignTop);
    m_chartRow->box()->addWidget(spend, 0, Qt::AlignTop);
    live->addWidget(m_chartRow);
    sections->addWidget(m_live);

    m_cards = new AdaptiveGrid(380, Theme::Space::l, column);
    m_cards->setObjectName("dashboard.cards");
    m_cards->setReadByColumns(true);
    sections->addWidget(m_cards);
    sections->addStretch(1);

    m_scroll->setWidget(content);
    // setWidget switched it on; under the window's style sheet its fill would
    // keep the palette it was polished with, so the board's canvas shows through.
    content->setAutoFillBackground(false);

    connect(m_data, &DashboardModel::changed, this, &DashboardView::rebuild);
    connect(m_data, &DashboardModel::providerTestChanged, this, &DashboardView::rebuildCards);
    connect(&m_app, &ui::AppModel::revisionChanged, this, [this] {
        if (isVisible())
            m_data->load();
    });
    for (auto signal : {&ui::AppModel::activeRunsChanged, &ui::AppModel::pendingApprovalsChanged,
                        &ui::AppModel::pendingInteractionsChanged, &ui::AppModel::settingsChanged,
                        &ui::AppModel::configuredProvidersChanged})
        connect(&m_app, signal, this, &DashboardView::rebuild);
    rebuild();
}

QString DashboardView::title(DesktopPermission permission) { return permissionTitle(permission); }

QString DashboardView::statusText(DesktopPermission permission, desktop::PermissionStatus status) {
    return permissionStatusText(permission, status);
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_data->load();
}

void DashboardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas().current());
}

PeriodMetrics DashboardView::metrics() const {
    return PeriodMetrics::aggregate(m_data->days(), m_data->periodRuns(), m_period, &m_data->recoveries(),
                                    &m_app.activeRuns());
}

bool DashboardView::hasNoRuns() const {
    return m_data->loaded() && m_data->recent().empty() && m_app.activeRuns().empty();
}

void DashboardView::setPeriod(DashboardPeriod period) {
    if (period == m_period)
        return;
    m_period = period;
    if (auto* picker = findChild<ui::SegmentedControl*>("dashboard.period")) {
        const QSignalBlocker block(picker);
        const auto* at = std::find(std::begin(kDashboardPeriods), std::end(kDashboardPeriods), period);
        picker->setCurrentIndex(static_cast<int>(at - std::begin(kDashboardPeriods)));
    }
    updateFigures();
}

void DashboardView::rebuild() {
    const int scrolled = m_scroll->verticalScrollBar()->value();
    rebuildHeader();
    rebuildAttention();
    const bool loaded = m_data->loaded();
    const bool noRuns = hasNoRuns();
    m_placeholder->setVisible(!loaded);
    m_firstRun->setVisible(noRuns);
    m_live->setVisible(loaded && !noRuns);
    clear(m_firstRunSlot);
    if (noRuns)
        m_firstRunSlot->addWidget(firstRun(m_firstRun));
    clear(m_activeSlot);
    const bool active = !m_app.activeRuns().empty();
    // Hidden when empty, so it takes no spacing of its own.
    m_activeSlot->parentWidget()->setVisible(active);
    if (active)
        m_activeSlot->addWidget(activeSection(m_activeSlot->parentWidget()));
    updateFigures();
    rebuildCards();
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

void DashboardView::chainTabOrder() {
    // Parts rebuilt after a load are made after the rest: Tab reads them
    // where they are drawn, top to bottom.
    ui::chainTabOrderAsLaidOut(m_scroll->widget());
}

void DashboardView::rebuildHeader() {
    clear(m_headerSlot);
    QWidget* picker = nullptr;
    if (!hasNoRuns()) {
        std::vector<ui::SegmentedControl::Segment> segments;
        for (const auto period : kDashboardPeriods)
            segments.push_back({periodTitle(period), QStringLiteral("dashboard.period.%1").arg(dayCount(period))});
        auto* control = new ui::SegmentedControl(segments);
        control->setObjectName("dashboard.period");
        control->setAccessibleName("Period");
        const auto* at = std::find(std::begin(kDashboardPeriods), std::end(kDashboardPeriods), m_period);
        control->setCurrentIndex(static_cast<int>(at - std::begin(kDashboardPeriods)));
        control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(control, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
            if (index >= 0 && index < static_cast<int>(std::size(kDashboardPeriods)))
                setPeriod(kDashboardPeriods[index]);
        });
        picker = control;
    }
    auto* header = new ui::PageHeader("Dashboard", QStringLiteral("What is running, what needs you, and what it cost."),
                                      picker, m_headerSlot->parentWidget());
    m_headerSlot->addWidget(header);
}

void DashboardView::rebuildAttention() {
    clear(m_attentionRuns);
    const bool waiting = !m_app.pendingApprovals().empty() || !m_app.pendingInteractions().empty();
    m_attention->setVisible(waiting || !m_data->attention().empty());
    for (const auto& run : m_data->attention())
        m_attentionRuns->addWidget(attentionCard(run, m_attention));
}

void DashboardView::updateFigures() {
    std::vector<QWidget*> tiles;
    static const char* const names[] = {"runs", "successRate", "tokens", "cost", "averageDuration"};
    const auto texts = tileTexts(metrics(), m_data->periodRunsCapped());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& text = texts[i];
        auto* tile = new ui::MetricTile(text.title, text.value, text.detail, text.symbol, text.tint);
        tile->setObjectName(QStringLiteral("dashboard.metrics.%1").arg(names[i]));
        tiles.push_back(tile);
    }
    m_tiles->setItems(tiles);

    const auto days = chartDays(m_data->days(), m_period);
    m_runsChart->setDays(days);
    m_costChart->setDays(days);
    static_cast<QLabel*>(m_daysText)->setText(QStringLiteral("Last %1 days").arg(days.size()));
    m_noCost->setVisible(hasNoCost(days));
    const auto spend = spendFigures(m_data->days(), m_data->periodRuns(), m_app.settings().dailySpendLimitUSD);
    auto* meter = static_cast<runs::LabeledMeter*>(m_spendMeter);
    meter->set(spend.valueText, spend.fraction, std::nullopt);
    meter->setAccessibleDescription(spend.valueText + ", " + spend.detail);
    m_spendDetail->setText(spend.detail);
    m_spendDetail->setColor(runs::meterDetailColor(spend.fraction));
}

void DashboardView::recover(const RunRecord& run) {
    if (m_recovery)
        return;
    auto* sheet = new runs::RecoverySheet(run, runs::RecoveryServices::over(m_app, m_services), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_recovery = sheet;
    sheet->open();
}

QWidget* DashboardView::attentionCard(const RunRecord& run, QWidget* parent) {
    auto* card = new ui::Card(nullptr, Theme::Space::m, parent);
    card->setObjectName("dashboard.attention.run");
    auto* body = new QWidget(card);
    auto* line = row(body, Theme::Space::m);
    auto* words = new QWidget(body);
    auto* column = new QVBoxLayout(words);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::xs);
    auto* top = new QWidget(words);
    auto* topLine = row(top, Theme::Space::s);
    topLine->addWidget(new ui::StatusBadge(run.status, false, top));
    topLine->addWidget(oneLine(qs(run.title), Theme::Font::bodyStrong(), Theme::text(), top), 1);
    column->addWidget(top);
    auto* text = wrapping(attentionText(run, m_app.pendingApprovals(), m_services.processStart()), Theme::Font::caption(), Theme::textSecondary(), words);
    text->setObjectName("dashboard.attention.text");
    column->addWidget(text);
    line->addWidget(words, 1);
    line->addSpacing(Theme::Space::s);
    if (run.status == RunStatus::recoveryRequired) {
        auto* recover = new ui::PrimaryButton("Recover", body);
        recover->setObjectName("dashboard.attention.recover");
        recover->setAccessibleName("Recover " + qs(run.title));
        connect(recover, &QPushButton::clicked, this, [this, run] { this->recover(run); });
        line->addWidget(recover);
    } else if (run.status == RunStatus::blockedPermission) {
        auto* permissions = new ui::SecondaryButton("Open Permissions", Theme::text(), body);
        permissions->setObjectName("dashboard.attention.permissions");
        connect(permissions, &QPushButton::clicked, this, [this] { open(m_app, ui::AppSection::permissions); });
        line->addWidget(permissions);
    }
    auto* openRun = new ui::SecondaryButton("Open run", Theme::text(), body);
    openRun->setObjectName("dashboard.attention.open");
    // One per card: the run's title tells them apart.
    openRun->setAccessibleName("Open run " + qs(run.title));
    connect(openRun, &QPushButton::clicked, this, [this, id = run.id] { m_app.open({ui::NavigationTarget::Run{id}}); });
    line->addWidget(openRun);
    card->contentLayout()->addWidget(body);
    return card;
}

QWidget* DashboardView::activeSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName("dashboard.active");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::m);
    column->addWidget(new ui::SectionHeader("Active runs", QStringLiteral("%1 in flight").arg(m_app.activeRuns().size()),
                                            nullptr, section));
    auto* card = new ui::Card(nullptr, Theme::Space::s, section);
    card->contentLayout()->setSpacing(0);
    for (const auto& run : m_app.activeRuns()) {
        auto* line = new QWidget(card);
        line->setObjectName("dashboard.active.row");
        auto* layout = row(line, Theme::Space::m);
        layout->setContentsMargins(Theme::Space::xs, 0, Theme::Space::xs, 0);
        auto* labelRow = rowLabel(line);
        auto* inner = row(labelRow, Theme::Space::m);
        inner->addWidget(new ui::StatusBadge(run.status, false, labelRow));
        inner->addWidget(oneLine(qs(run.title), Theme::Font::bodyStrong(), Theme::text(), labelRow), 1);
        inner->addSpacing(Theme::Space::s);
        if (run.model) {
            inner->addWidget(new ui::ProviderGlyph(run.model->provider, 18, labelRow));
            inner->addWidget(label(qs(run.model->model), Theme::Font::caption(), Theme::textSecondary(), labelRow));
        }
        auto* elapsed = new runs::ElapsedText(run, labelRow);
        elapsed->setFont(Theme::Font::monoSmall());
        elapsed->setMinimumWidth(70);
        elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        inner->addWidget(elapsed);
        auto* button = new runs::RowButton(labelRow, [this, id = run.id] { m_app.open({ui::NavigationTarget::Run{id}}); }, line);
        button->setObjectName("dashboard.active.open");
        button->setAccessibleName(QStringLiteral("Open %1").arg(qs(run.title)));
        layout->addWidget(button, 1);
        if (m_data->activeHere().contains(run.id)) {
            auto* stop = new ui::SecondaryButton("Stop", Theme::danger(), line);
            stop->setSymbol("stop.fill");
            stop->setObjectName("dashboard.active.stop");
            stop->setAccessibleName(QStringLiteral("Stop %1").arg(qs(run.title)));
            connect(stop, &QPushButton::clicked, this, [this, id = run.id] { m_app.cancel(id); });
            layout->addWidget(stop);
        } else {
            auto* background = label("Background agent", Theme::Font::caption(), Theme::textTertiary(), line);
            background->setObjectName("dashboard.active.background");
            background->setToolTip("This run belongs to another TARQ process and cannot be stopped from this window.");
            layout->addWidget(background);
        }
        card->contentLayout()->addWidget(line);
    }
    column->addWidget(card);
    return section;
}

QWidget* DashboardView::chartCard(QWidget* parent) {
    auto* card = new ui::Card(nullptr, Theme::Space::l, parent);
    card->setObjectName("dashboard.activity");
    card->contentLayout()->setSpacing(Theme::Space::m);
    auto* days = label("", Theme::Font::caption(), Theme::textSecondary(), card);
    days->setObjectName("dashboard.activity.days");
    m_daysText = days;
    card->contentLayout()->addWidget(new runs::CardTitle("Runs per day", "chart.bar", days, card));
    auto* runsPart = new QWidget(card);
    auto* runsColumn = new QVBoxLayout(runsPart);
    runsColumn->setContentsMargins(0, 0, 0, 0);
    runsColumn->setSpacing(Theme::Space::s);
    runsColumn->addWidget(new OutcomeLegend(runsPart), 0, Qt::AlignLeft);
    m_runsChart = new RunsChart(runsPart);
    runsColumn->addWidget(m_runsChart);
    card->contentLayout()->addWidget(runsPart);
    auto* costTitle = new QWidget(card);
    auto* costLine = row(costTitle, Theme::Space::s);
    costLine->addWidget(label("Cost per day", Theme::Font::captionStrong(), Theme::textSecondary(), costTitle));
    costLine->addStretch(1);
    auto* noCost = label("No cost recorded in this period", Theme::Font::caption(), Theme::textTertiary(), costTitle);
    noCost->setObjectName("dashboard.activity.noCost");
    m_noCost = noCost;
    costLine->addWidget(noCost);
    card->contentLayout()->addWidget(costTitle);
    m_costChart = new CostChart(card);
    card->contentLayout()->addWidget(m_costChart);
    return card;
}

QWidget* DashboardView::spendCard(QWidget* parent) {
    auto* card = new ui::Card(nullptr, Theme::Space::l, parent);
    card->setObjectName("dashboard.spend");
    card->contentLayout()->setSpacing(Theme::Space::m);
    card->contentLayout()->addWidget(new runs::CardTitle("Daily spend", "gauge.with.dots.needle.50percent", nullptr, card));
    auto* meter = new runs::LabeledMeter("Spent today against your limit", "", 0, std::nullopt, card);
    meter->setObjectName("dashboard.spendMeter");
    m_spendMeter = meter;
    auto* measured = new QWidget(card);
    auto* measuredColumn = new QVBoxLayout(measured);
    measuredColumn->setContentsMargins(0, 0, 0, 0);
    measuredColumn->setSpacing(Theme::Space::xs + 2);
    measuredColumn->addWidget(meter);
    // The meter draws its detail on one line; in a 300-pixel card the limit
    // sentences need two, so the detail wraps below it in the meter's colours.
    auto* detail = wrapping("", Theme::Font::caption(), Theme::textTertiary(), measured);
    detail->setObjectName("dashboard.spendMeter.detail");
    m_spendDetail = detail;
    measuredColumn->addWidget(detail);
    card->contentLayout()->addWidget(measured);
    card->contentLayout()->addWidget(wrapping("The limit is checked before every run that calls a model.",
                                              Theme::Font::caption(), Theme::textTertiary(), card));
    auto* link = linkButton(
        "Change the limit in Settings", [this] { ui::PlaceRequests::openSpendingLimit(m_app); },
        card);
    link->setObjectName("dashboard.spend.settings");
    card->contentLayout()->addWidget(link, 0, Qt::AlignLeft);
    return card;
}

void DashboardView::rebuildCards() {
    m_cards->setVisible(m_data->loaded());
    if (!m_data->loaded())
        return chainTabOrder();
    std::vector<QWidget*> cards;
    if (!hasNoRuns())
        cards.push_back(recentRunsCard(m_cards));
    cards.push_back(workflowsCard(m_cards));
    cards.push_back(upcomingCard(m_cards));
    cards.push_back(providersCard(m_cards));
    cards.push_back(permissionsCard(m_cards));
    m_cards->setItems(cards);
    chainTabOrder();
}

QWidget* DashboardView::recentRunsCard(QWidget* parent) {
    auto* card = gridCard("dashboard.recent", parent);
    auto* all = linkButton("All runs", [this] { open(m_app, ui::AppSection::runs); }, card);
    all->setObjectName("dashboard.recent.all");
    card->contentLayout()->addWidget(new runs::CardTitle("Recent runs", "clock.arrow.circlepath", all, card));
    for (const auto& run : m_data->recent()) {
        auto* line = new runs::RunLine(run, true);
        auto* button = new runs::RowButton(line,
                                           [this, id = run.id] { m_app.open({ui::NavigationTarget::Run{id}}); }, card);
        button->setObjectName("dashboard.recentRun");
        button->setAccessibleName(line->accessibleName());
        card->contentLayout()->addWidget(button);
    }
    return card;
}

QWidget* DashboardView::workflowsCard(QWidget* parent) {
    auto* card = gridCard("dashboard.workflows", parent);
    auto* studio = linkButton("Workflow Studio", [this] { open(m_app, ui::AppSection::workflows); }, card);
    card->contentLayout()->addWidget(
        new runs::CardTitle("Recent workflows", "point.3.connected.trianglepath.dotted", studio, card));
    if (m_data->workflows().empty())
        card->contentLayout()->addWidget(emptyLine("No workflow yet. Start from a template in Workflow Studio.", card));
    for (const auto& workflow : m_data->workflows()) {
        auto* line = rowLabel(card);
        auto* layout = row(line, Theme::Space::s);
        auto* symbol = ui::symbolLabel("doc.text", Theme::textSecondary(), 14, line);
        symbol->setFixedWidth(18);
        layout->addWidget(symbol);
        layout->addWidget(oneLine(qs(workflow.name), Theme::Font::bodyStrong(), Theme::text(), line), 1);
        layout->addWidget(new ui::Pill(QStringLiteral("v%1").arg(workflow.currentVersion), {}, Theme::textSecondary(), line));
        layout->addSpacing(Theme::Space::s);
        layout->addWidget(label(QStringLiteral("Edited %1").arg(qs(ui::Format::relative(workflow.updatedAt))),
                                Theme::Font::caption(), Theme::textSecondary(), line));
        auto* button = new runs::RowButton(line, [this, id = workflow.id] {
            m_app.open({ui::NavigationTarget::Workflow{id}});
        }, card);
        button->setObjectName("dashboard.workflow");
        button->setAccessibleName(QStringLiteral("Open %1").arg(qs(workflow.name)));
        card->contentLayout()->addWidget(button);
    }
    return card;
}

QWidget* DashboardView::upcomingCard(QWidget* parent) {
    auto* card = gridCard("dashboard.upcoming", parent);
    auto* link = linkButton("Scheduler", [this] { open(m_app, ui::AppSection::scheduler); }, card);
    card->contentLayout()->addWidget(new runs::CardTitle("Next scheduled runs", "calendar.badge.clock", link, card));
    if (m_data->upcoming().empty())
        card->contentLayout()->addWidget(emptyLine("Nothing is scheduled. Enable a schedule in the Scheduler.", card));
    const auto locale = scheduler::TriggerDescriber::appLocale();
    for (const auto& [schedule, fireAt] : m_data->upcoming()) {
        auto* line = rowLabel(card);
        auto* layout = row(line, Theme::Space::s);
        auto* symbol = ui::symbolLabel(scheduler::TriggerDescriber::symbol(schedule.trigger), Theme::textSecondary(), 14, line);
        symbol->setFixedWidth(18);
        layout->addWidget(symbol);
        auto* words = new QWidget(line);
        auto* column = new QVBoxLayout(words);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        column->addWidget(oneLine(qs(schedule.name), Theme::Font::bodyStrong(), Theme::text(), words));
        column->addWidget(oneLine(qs(scheduler::TriggerDescriber::describe(schedule.trigger, locale)),
                                  Theme::Font::caption(), Theme::textSecondary(), words));
        layout->addWidget(words, 1);
        layout->addSpacing(Theme::Space::s);
        auto* when = new QWidget(line);
        auto* whenColumn = new QVBoxLayout(when);
        whenColumn->setContentsMargins(0, 0, 0, 0);
        whenColumn->setSpacing(1);
        whenColumn->addWidget(label(qs(ui::Format::dateTime(fireAt)), Theme::Font::caption(), Theme::text(), when), 0,
                              Qt::AlignRight);
        whenColumn->addWidget(label(qs(ui::Format::relative(fireAt)), Theme::Font::caption(), Theme::textTertiary(), when),
                              0, Qt::AlignRight);
        layout->addWidget(when);
        auto* button = new runs::RowButton(line, [this, id = schedule.id] { ui::PlaceRequests::openSchedule(m_app, id); }, card);
        button->setObjectName("dashboard.upcoming.row");
        // The trigger tells apart two schedules of one name, as the row shows it.
        button->setAccessibleName(qs(schedule.name) + ", " +
                                  qs(scheduler::TriggerDescriber::describe(schedule.trigger, locale)) + ", " +
                                  qs(ui::Format::dateTime(fireAt)));
        card->contentLayout()->addWidget(button);
    }
    return card;
}

QWidget* DashboardView::providersCard(QWidget* parent) {
    auto* card = gridCard("dashboard.providers", parent);
    auto* manage = linkButton("Manage keys", [this] { ui::PlaceRequests::openProviders(m_app); }, card);
    card->contentLayout()->addWidget(new runs::CardTitle("Providers", "key", manage, card));
    const auto& configured = m_app.configuredProviders();
    for (const auto& provider : ProviderID::all()) {
        auto* line = new QWidget(card);
        line->setObjectName(QStringLiteral("dashboard.providers.%1").arg(qs(provider.rawValue)));
        auto* layout = row(line, Theme::Space::s);
        layout->setContentsMargins(Theme::Space::s, 3, Theme::Space::s, 3);
        layout->addWidget(new ui::ProviderGlyph(provider, 22, line));
        layout->addWidget(label(qs(provider.displayName()), Theme::Font::bodyStrong(), Theme::text(), line));
        layout->addStretch(1);
        const bool saved =
            std::find(configured.begin(), configured.end(), provider) != configured.end();
        // The one reading of the key that the sidebar and the Providers pane show too.
        if (m_app.keyState(provider).presence == services::KeyPresence::unreadable)
            layout->addWidget(symbolText("exclamationmark.triangle.fill", "Cannot read key now",
                                         Theme::Font::caption(), Theme::warning(), line));
        else if (saved && m_app.isKeyRefused(provider))
            layout->addWidget(symbolText("exclamationmark.triangle.fill", "Key refused",
                                         Theme::Font::caption(), Theme::danger(), line));
        else
            layout->addWidget(saved ? symbolText("checkmark.circle.fill", "Key saved",
                                                 Theme::Font::caption(), Theme::success(), line)
                                    : symbolText("minus.circle", "No key", Theme::Font::caption(),
                                                 Theme::textTertiary(), line));
        card->contentLayout()->addWidget(line);
    }
    card->contentLayout()->addWidget(new ui::Divider(Qt::Horizontal, card));
    const auto& model = m_app.settings().defaultModel;
    if (!model || model->model.empty()) {
        card->contentLayout()->addWidget(
            emptyLine("No default model is chosen yet. Add a key and pick one in Settings.", card));
        return card;
    }
    auto* line = new QWidget(card);
    auto* layout = row(line, Theme::Space::s);
    layout->setContentsMargins(Theme::Space::s, 0, Theme::Space::s, 0);
    auto* words = new QWidget(line);
    auto* column = new QVBoxLayout(words);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(label("Default model", Theme::Font::caption(), Theme::textSecondary(), words));
    auto* name = oneLine(qs(model->displayString()), Theme::Font::monoSmall(), Theme::text(), words);
    name->setObjectName("dashboard.providers.model");
    column->addWidget(name);
    layout->addWidget(words, 1);
    if (m_data->testing())
        layout->addWidget(new ui::BusySpinner(line));
    auto* test = new ui::SecondaryButton("Test", Theme::text(), line);
    test->setObjectName("dashboard.providers.test");
    test->setToolTip("Sends one tiny request (at most 8 output tokens) to check the key and the model.");
    test->setEnabled(!m_data->testing());
    connect(test, &QPushButton::clicked, this, [this, chosen = *model] {
        m_data->testProvider(m_services.providers(), chosen);
    });
    layout->addWidget(test);
    card->contentLayout()->addWidget(line);
    if (const auto banner = testBanner(m_data->providerTest(), model)) {
        auto* strip = new ui::Banner(banner->kind, banner->text, std::nullopt, nullptr, card);
        strip->setObjectName("dashboard.providers.banner");
        card->contentLayout()->addWidget(strip);
    }
    return card;
}

QWidget* DashboardView::permissionsCard(QWidget* parent) {
    auto* card = gridCard("dashboard.permissions", parent);
    auto* link = linkButton("Permissions", [this] { open(m_app, ui::AppSection::permissions); }, card);
    card->contentLayout()->addWidget(new runs::CardTitle("Linux permissions", "lock.shield", link, card));
    for (const auto permission : {DesktopPermission::accessibility, DesktopPermission::screenRecording,
                                  DesktopPermission::appleEvents, DesktopPermission::fullDiskAccess,
                                  DesktopPermission::notifications}) {
        const auto found = m_data->permissions().find(permission);
        const auto status = found == m_data->permissions().end() ? desktop::PermissionStatus::unknown : found->second;
        auto* line = new QWidget(card);
        line->setObjectName(QStringLiteral("dashboard.permission.%1").arg(qs(enumName(permission))));
        auto* layout = row(line, Theme::Space::s);
        layout->setContentsMargins(Theme::Space::s, 3, Theme::Space::s, 3);
        auto* symbol = ui::symbolLabel(permissionSymbol(permission), Theme::textSecondary(), 14, line);
        symbol->setFixedWidth(18);
        layout->addWidget(symbol);
        layout->addWidget(label(title(permission), Theme::Font::body(), Theme::text(), line));
        layout->addStretch(1);
        auto* state = symbolText(statusSymbol(status), statusText(permission, status), Theme::Font::caption(),
                                 statusColor(status), line);
        state->setObjectName("dashboard.permission.status");
        layout->addWidget(state);
        line->setAccessibleName(title(permission) + ", " + statusText(permission, status));
        card->contentLayout()->addWidget(line);
    }
    auto* note = wrapping(permissionsNote(), Theme::Font::caption(), Theme::textTertiary(), card);
    note->setContentsMargins(Theme::Space::s, 0, Theme::Space::s, 0);
    note->setObjectName("dashboard.permissions.note");
    card->contentLayout()->addWidget(note);
    return card;
}

QWidget* DashboardView::firstRun(QWidget* parent) {
    auto* card = new ui::Card(nullptr, Theme::Space::xl, parent);
    card->setObjectName("dashboard.firstRun");
    auto* column = card->contentLayout();
    column->setSpacing(Theme::Space::l);
    column->addWidget(new SparkleBadge(card), 0, Qt::AlignHCenter);
    column->addWidget(label("Nothing has run yet", Theme::Font::title(), Theme::text(), card), 0, Qt::AlignHCenter);
    auto* message = wrapping("Give TARQ a first job. Every run will show up here with its status, cost and proof of "
                             "what it did.",
                             Theme::Font::body(), Theme::textSecondary(), card);
    message->setAlignment(Qt::AlignHCenter);
    message->setMaximumWidth(460);
    message->setObjectName("dashboard.firstRun.message");
    // Centred by stretches, not by alignment, so that its lines wrap to the width.
    auto* messageRow = new QHBoxLayout();
    messageRow->addStretch(1);
    messageRow->addWidget(message, 100);
    messageRow->addStretch(1);
    column->addLayout(messageRow);

    const auto [providerTitle, providerDetail] = providerStarter(m_app.configuredProviders().size());
    struct Starter {
        const char* symbol;
        QString title;
        QString detail;
        const char* id;
        ui::AppSection section;
    };
    const Starter starters[] = {
        {"bubble.left.and.text.bubble.right", "Ask the agent", "Describe a task in your own words and watch it work.",
         "dashboard.start.chat", ui::AppSection::chat},
        {"square.grid.2x2", "Browse templates", "Start from a ready-made workflow and adapt it.",
         "dashboard.start.templates", ui::AppSection::workflows},
        {"key", providerTitle, providerDetail, "dashboard.start.provider", ui::AppSection::settings},
    };
    std::vector<QWidget*> buttons;
    auto* holder = new SwitchingRow(700, Theme::Space::m, nullptr, card);
    holder->setObjectName("dashboard.starters");
    holder->setMaximumWidth(1000);
    for (const auto& starter : starters) {
        auto* button = new StarterButton(starter.symbol, starter.title, starter.detail, holder);
        button->setObjectName(starter.id);
        // Browse templates shows them: the studio with its gallery open.
        connect(button, &QAbstractButton::clicked, this, [this, section = starter.section, id = starter.id] {
            if (std::string_view(id) == "dashboard.start.templates")
                return ui::PlaceRequests::browseTemplates(m_app);
            open(m_app, section);
        });
        holder->box()->addWidget(button, 1, Qt::AlignTop);
    }
    auto* centred = new QHBoxLayout();
    centred->addStretch(1);
    centred->addWidget(holder, 100);
    centred->addStretch(1);
    column->addLayout(centred);
    return card;
}

QWidget* makeDashboardSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent) {
    return new DashboardView(app, services, DashboardSources::over(services), parent);
}

} // namespace tarq::features::dashboard
