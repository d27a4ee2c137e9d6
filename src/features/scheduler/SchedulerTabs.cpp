// The scheduler screen's tab contents: the schedule cards, the seven-day
// agenda and the queue.

#include "features/scheduler/SchedulerView.h"

#include "features/scheduler/EditorControls.h"
#include "features/scheduler/QueueWording.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Counted.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/PlaceRequests.h"
#include "ui/RunWords.h"
#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WrappingPair.h"
#include "ui/manage/ManageLabels.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <cmath>

namespace tarq::features::scheduler {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The trigger's symbol on a rounded square of its own colour.
// A flat button that shows as much of a long name as fits, ending in "…";
// its accessible name and tooltip hold the whole name.
class ElidedNameButton : public QPushButton {
public:
    ElidedNameButton(const QString& name, QWidget* parent)
        : QPushButton(name, parent), m_name(name) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAccessibleName(name);
    }
    QSize sizeHint() const override { return hintFor(m_name); }
    QSize minimumSizeHint() const override { return hintFor(QStringLiteral("…")); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        const int room = std::max(0, width() - (hintFor(QString()).width()));
        // The whole name when its true (fractional) width fits: the whole
        // pixels of elidedText would cut a name that just fits.
        setText(advance(m_name) <= room ? m_name
                                        : fontMetrics().elidedText(m_name, Qt::ElideRight, room));
    }

private:
    int advance(const QString& text) const {
        return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text)));
    }
    QSize hintFor(const QString& text) const {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text = text;
        const QSize content(advance(text), fontMetrics().height());
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
    }
    QString m_name;
};

class TriggerIcon : public QWidget {
public:
    TriggerIcon(std::string symbol, ui::ThemeColor color, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_color(std::move(color)) {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color.withOpacity(0.13));
        painter.drawRoundedRect(rect(), 8, 8);
        painter.drawPixmap(8, 8, ui::Icons::pixmap(m_symbol, m_color.current(), 16, devicePixelRatioF()));
    }

private:
    std::string m_symbol;
    ui::ThemeColor m_color;
};

// An agenda day: its name beside its items, or above them on a narrow
// screen, where the items need the day column's room for their times and
// names.
class DayRow : public QWidget {
public:
    static constexpr int kSideBySide = 640;

    explicit DayRow(QWidget* parent)
        : QWidget(parent), m_box(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        m_box->setContentsMargins(0, 0, 0, 0);
    }
    QBoxLayout* box() const { return m_box; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const auto direction =
            width() >= kSideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_box->direction() != direction) {
            m_box->setDirection(direction);
            m_box->setSpacing(direction == QBoxLayout::LeftToRight ? Theme::Space::l
                                                                   : Theme::Space::xs);
        }
    }

private:
    QBoxLayout* m_box;
};

// One labelled value of a card's details.
QWidget* detail(const QString& label, const QString& value, QWidget* parent) {
    auto* cell = new QWidget(parent);
    cell->setMinimumWidth(230);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, Theme::Space::l, 0);
    column->setSpacing(1);
    column->addWidget(new ui::ThemedLabel(label, Theme::Font::caption(), Theme::textSecondary(), cell));
    auto* text = new ui::ThemedLabel(value, Theme::Font::body(), Theme::text(), cell);
    text->setObjectName("scheduler.row.detail");
    column->addWidget(text);
    cell->setAccessibleName(label + ": " + value);
    return cell;
}

QString formatted(Date date, const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale::getDefault(), status);
    icu::UnicodeString out;
    format.format(date.unixMilliseconds(), out);
    std::string text;
    out.toUTF8String(text);
    return qs(text);
}

// A day-of-week pattern of the user's locale for the day column.
QString weekdayOf(Date date) {
    return formatted(date, "EEEE");
}

QString dayAndMonthOf(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status))
        return formatted(date, "d MMM");
    const icu::UnicodeString pattern = generator->getBestPattern("dMMM", status);
    std::string text;
    pattern.toUTF8String(text);
    return formatted(date, text.c_str());
}

struct BadgeLook {
    const char* label;
    const char* symbol;
    const ui::ThemeColor& color;
};

BadgeLook badgeLook(QueueItem::Status status) {
    switch (status) {
    case QueueItem::Status::pending:
        return {"Waiting", "clock", Theme::neutral()};
    case QueueItem::Status::running:
        return {"Running", "play.circle.fill", Theme::blue()};
    case QueueItem::Status::succeeded:
        return {"Succeeded", "checkmark.circle.fill", Theme::success()};
    case QueueItem::Status::failed:
        return {"Failed", "xmark.octagon.fill", Theme::danger()};
    case QueueItem::Status::skipped:
        return {"Skipped", "forward.end", Theme::neutral()};
    case QueueItem::Status::canceled:
        return {"Canceled", "stop.circle.fill", Theme::neutral()};
    case QueueItem::Status::waitingApproval:
        return {"Waiting for approval", "hand.raised.fill", Theme::violet()};
    }
    std::unreachable();
}

} // namespace

QWidget* queueStatusBadge(QueueItem::Status status, QWidget* parent) {
    const BadgeLook look = badgeLook(status);
    auto* frame = new QWidget(parent);
    // One column wide enough for the longest label, so the texts beside line up.
    static const int width = [] {
        const BadgeLook widest = badgeLook(QueueItem::Status::waitingApproval);
        return std::max(130, ui::Pill(widest.label, widest.symbol, widest.color).sizeHint().width());
    }();
    frame->setFixedWidth(width);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pill = new ui::Pill(look.label, look.symbol, look.color, frame);
    pill->setObjectName("scheduler.queue.status");
    layout->addWidget(pill);
    layout->addStretch(1);
    return frame;
}

QWidget* SchedulerView::scheduleCard(const Schedule& schedule, QWidget* parent) {
    const std::vector<std::string> problems = schedule.problems();
    const bool busy = m_model->busy().contains(schedule.id);
    const QString workflowName = qs(m_model->workflowName(schedule.workflowID));

    auto* card = new ui::Card(nullptr, Theme::Space::m, parent);
    card->setObjectName("scheduler.row");
    card->contentLayout()->setSpacing(Theme::Space::s);

    auto* header = new QWidget(card);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::m);
    row->addWidget(new TriggerIcon(TriggerDescriber::symbol(schedule.trigger),
                                   schedule.enabled ? Theme::violet() : Theme::textTertiary(), header),
                   0, Qt::AlignTop);

    auto* title = new QWidget(header);
    auto* titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(3);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(Theme::Space::s);
    auto* open = new ElidedNameButton(workflowName, title);
    open->setObjectName("scheduler.row.workflow");
    open->setFont(Theme::Font::heading());
    open->setToolTip(workflowName + "\nOpen the workflow");
    // Two schedules of one workflow show the same name; the trigger tells them apart.
    open->setAccessibleDescription(qs(TriggerDescriber::describe(schedule.trigger, TriggerDescriber::appLocale())));
    open->setCursor(Qt::PointingHandCursor);
    ui::themeFlatButton(open, Theme::text());
    const std::string workflowID = schedule.workflowID;
    connect(open, &QPushButton::clicked, this,
            [this, workflowID] { m_app.open({ui::NavigationTarget::Workflow{workflowID}}); });
    nameRow->addWidget(open);
    if (schedule.paused) {
        auto* pill = new ui::Pill("Paused", "pause.fill", Theme::warning(), title);
        pill->setObjectName("scheduler.row.paused");
        nameRow->addWidget(pill);
    }
    if (!schedule.enabled) {
        auto* pill = new ui::Pill("Off", "power", Theme::textSecondary(), title);
        pill->setObjectName("scheduler.row.off");
        nameRow->addWidget(pill);
    }
    nameRow->addStretch(1);
    titleColumn->addLayout(nameRow);
    auto* trigger = new ui::ThemedLabel(qs(TriggerDescriber::describe(schedule.trigger, TriggerDescriber::appLocale())),
                                        Theme::Font::body(), Theme::text(), title);
    trigger->setObjectName("scheduler.row.trigger");
    trigger->setWordWrap(true);
    trigger->setContentsMargins(4, 0, 0, 0); // under the workflow button's text
    titleColumn->addWidget(trigger);
    if (const auto limit = m_model->limits().find(schedule.id); limit != m_model->limits().end()) {
        auto* note = new ui::ThemedLabel(qs(limit->second), Theme::Font::caption(), Theme::textSecondary(), title);
        note->setObjectName("scheduler.row.limit");
        note->setWordWrap(true);
        note->setContentsMargins(4, 0, 0, 0);
        titleColumn->addWidget(note);
    }
    row->addWidget(title, 1);

    if (busy) {
        auto* spinner = new ui::BusySpinner(header);
        spinner->setObjectName("scheduler.row.busy");
        row->addWidget(spinner, 0, Qt::AlignTop);
    }
    auto* enabled = new ui::SwitchToggle({}, header);
    enabled->setObjectName("scheduler.enabled");
    enabled->setChecked(schedule.enabled);
    enabled->setEnabled(!busy);
    const QString scheduleName = qs(m_model->cardName(schedule.id));
    enabled->setAccessibleName("Enable the schedule for " + scheduleName);
    // The switch stores nothing: the reload shows what was written.
    connect(enabled, &QCheckBox::clicked, this, [this, enabled, schedule](bool on) {
        const QSignalBlocker block(enabled);
        enabled->setChecked(schedule.enabled);
        m_model->setEnabled(schedule, on, false);
    });
    row->addWidget(enabled, 0, Qt::AlignTop);

    auto* menuButton = new QToolButton(header);
    menuButton->setObjectName("scheduler.rowMenu");
    menuButton->setAccessibleName("Actions for " + scheduleName);
    menuButton->setIcon(ui::Icons::icon("ellipsis.circle", Theme::textSecondary().current(), 15));
    menuButton->setAutoRaise(true);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
    auto* menu = new QMenu(menuButton);
    menu->setObjectName("scheduler.rowMenu.menu");
    menu->addAction(ui::Icons::icon("pencil", Theme::text().current(), 14), "Edit…", this,
                    [this, schedule] { edit(schedule); })
        ->setObjectName("scheduler.rowMenu.edit");
    auto* pause = menu->addAction(ui::Icons::icon(schedule.paused ? "play" : "pause", Theme::text().current(), 14),
                                  schedule.paused ? "Resume" : "Pause", this,
                                  [this, schedule] { m_model->setPaused(schedule, !schedule.paused); });
    pause->setObjectName("scheduler.rowMenu.pause");
    // A schedule that is off fires nothing, so there is nothing to pause; one
    // paused and off can still be resumed.
    pause->setEnabled(schedule.enabled || schedule.paused);
    menu->addAction(ui::Icons::icon("play.circle", Theme::text().current(), 14), "Run the workflow now", this,
                    [this, workflowID] { runNow(workflowID); })
        ->setObjectName("scheduler.rowMenu.run");
    menuButton->setMenu(menu);
    row->addWidget(menuButton, 0, Qt::AlignTop);
    card->contentLayout()->addWidget(header);

    if (!problems.empty()) {
        std::string joined;
        for (const auto& problem : problems)
            joined += (joined.empty() ? "" : "; ") + problem;
        auto* banner = new ui::Banner(ui::BannerKind::error, qs(joined), std::nullopt, nullptr, card);
        banner->setObjectName("scheduler.row.problems");
        card->contentLayout()->addWidget(banner);
    }

    if (const auto waits = m_model->unanswered().find(schedule.id); waits != m_model->unanswered().end()) {
        auto* banner = new ui::Banner(
            ui::BannerKind::warning, qs(waits->second), QString("Review permissions…"),
            [this, workflowID, values = schedule.parameters.value_or(JSONValue::Object{})] {
                ui::PlaceRequests::reviewPermissions(m_app, workflowID, values);
            },
            card);
        banner->setObjectName("scheduler.row.unanswered");
        if (auto* review = banner->findChild<QAbstractButton*>())
            review->setAccessibleName("Review permissions for " + scheduleName);
        card->contentLayout()->addWidget(banner);
    }

    if (const auto unseen = m_model->unseen().find(schedule.id); unseen != m_model->unseen().end()) {
        auto* banner = new ui::Banner(ui::BannerKind::warning, qs(unseen->second), std::nullopt, nullptr, card);
        banner->setObjectName("scheduler.row.unseen");
        card->contentLayout()->addWidget(banner);
    }

    auto* details = new QWidget(card);
    details->setObjectName("scheduler.row.details");
    auto* flow = new ui::FlowLayout(details, 0, 4);
    flow->setContentsMargins(48, 0, 0, 0);
    const Date now = Date::now();
    flow->addWidget(detail("Next run", qs(SchedulerModel::nextText(schedule, m_model->next(), now)), details));
    flow->addWidget(detail("Last fired", qs(SchedulerModel::dateAndRelative(schedule.lastFiredAt, now)), details));
    flow->addWidget(detail("If a run is missed", qs(TriggerDescriber::describe(schedule.missedRunPolicy)), details));
    flow->addWidget(detail("If one is still running", qs(TriggerDescriber::describe(schedule.concurrency)), details));
    if (const auto values = m_model->values().find(schedule.id); values != m_model->values().end()) {
        auto* shown = detail("Runs with", qs(values->second), details);
        shown->setObjectName("scheduler.row.parameters");
        flow->addWidget(shown);
    }
    if (schedule.maxRetries >= 1)
        flow->addWidget(detail("Retries",
                               QString("%1, first after %2")
                                   .arg(schedule.maxRetries)
                                   .arg(qs(ui::Format::duration(schedule.retryBackoffSeconds))),
                               details));
    card->contentLayout()->addWidget(details);
    return card;
}

QWidget* SchedulerView::agendaTab(QWidget* parent) {
    auto* tab = new QWidget(parent);
    tab->setObjectName("scheduler.agenda");
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::m);
    const TimeZone local = TimeZone::current();
    column->addWidget(EditorControls::note(
        QString("Computed from each schedule's own time zone, daylight-saving changes included. Days are shown in "
                "this computer's time zone (%1).")
            .arg(qs(local.identifier())),
        Theme::textSecondary(), tab));
    if (!m_model->agendaTruncated().empty()) {
        std::string names;
        for (const auto& name : m_model->agendaTruncated())
            names += (names.empty() ? "" : ", ") + name;
        auto* banner = new ui::Banner(
            ui::BannerKind::info,
            QString("Very frequent schedules are counted up to %1 times a day: %2.")
                .arg(ui::number(AgendaBuilder::perScheduleCap))
                .arg(qs(names)),
            std::nullopt, nullptr, tab);
        banner->setObjectName("scheduler.agenda.truncated");
        column->addWidget(banner);
    }
    std::vector<const Schedule*> events;
    for (const Schedule& schedule : m_model->schedules())
        if (schedule.enabled && !schedule.paused && !::tarq::scheduler::isTimeBased(schedule.trigger))
            events.push_back(&schedule);
    const bool noItems = std::ranges::all_of(m_model->agenda(), [](const AgendaDay& day) { return day.items.empty(); });
    if (noItems && events.empty()) {
        auto* empty = new ui::EmptyState("calendar", "Nothing in the next 7 days",
                                         "No enabled schedule fires at a set time this week.", std::nullopt, nullptr,
                                         tab);
        empty->setObjectName("scheduler.agenda.empty");
        empty->setMinimumHeight(260);
        column->addWidget(empty);
        return tab;
    }

    const std::optional<Date> today = AgendaBuilder::startOfDay(Date::now(), local);
    for (const AgendaDay& day : m_model->agenda()) {
        auto* dayRow = new DayRow(tab);
        dayRow->setObjectName("scheduler.agenda.day");
        QBoxLayout* line = dayRow->box();
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(Theme::Space::l);
        auto* dayColumn = new QWidget(dayRow);
        dayColumn->setFixedWidth(110);
        auto* dayLayout = new QVBoxLayout(dayColumn);
        dayLayout->setContentsMargins(0, 0, 0, 0);
        dayLayout->setSpacing(1);
        dayLayout->addWidget(new ui::ThemedLabel(weekdayOf(day.start), Theme::Font::bodyStrong(), Theme::text(), dayColumn));
        dayLayout->addWidget(new ui::ThemedLabel(dayAndMonthOf(day.start), Theme::Font::caption(),
                                                 Theme::textSecondary(), dayColumn));
        if (today && *today == day.start) {
            auto* pill = new ui::Pill("Today", {}, Theme::violet(), dayColumn);
            pill->setObjectName("scheduler.agenda.today");
            dayLayout->addWidget(pill, 0, Qt::AlignLeft);
        }
        line->addWidget(dayColumn, 0, Qt::AlignTop | Qt::AlignLeft);

        auto* items = new QWidget(dayRow);
        auto* itemColumn = new QVBoxLayout(items);
        itemColumn->setContentsMargins(0, 0, 0, 0);
        itemColumn->setSpacing(6);
        if (day.items.empty()) {
            auto* nothing = new ui::ThemedLabel("Nothing scheduled", Theme::Font::caption(), Theme::textTertiary(), items);
            nothing->setContentsMargins(0, 4, 0, 4);
            itemColumn->addWidget(nothing);
        }
        for (const AgendaItem& item : day.items) {
            auto* frame = new QFrame(items);
            frame->setObjectName("scheduler.agenda.item");
            const auto paint = [frame] {
                frame->setStyleSheet(QString("QFrame#scheduler\\.agenda\\.item { background: %1; border: 1px solid %2;"
                                             " border-radius: 6px; }")
                                         .arg(Theme::surface().current().name(QColor::HexArgb),
                                              Theme::stroke().current().name(QColor::HexArgb)));
            };
            paint();
            auto* pair = new QVBoxLayout(frame);
            pair->setContentsMargins(Theme::Space::m, 6, Theme::Space::m, 6);
            // The zone goes below at the right when the times and the name
            // need the row, on a narrow screen.
            auto* lead = new QWidget(frame);
            auto* itemRow = new QHBoxLayout(lead);
            itemRow->setContentsMargins(0, 0, 0, 0);
            itemRow->setSpacing(Theme::Space::m);
            QStringList clocks;
            for (const Date time : item.times)
                clocks.push_back(qs(AgendaBuilder::clock(time, local)));
            QString times = clocks.join("  ");
            if (item.truncated)
                times += QString("  … more than %1").arg(ui::counted(item.total, "time", "times"));
            else if (static_cast<int>(item.times.size()) < item.total)
                times += QString("  … %1, last at %2").arg(ui::counted(item.total, "time", "times")).arg(qs(AgendaBuilder::clock(item.last, local)));
            // Whole where there is room, else shortened with the whole
            // times in its tooltip; at least a column wide.
            auto* timesLabel = new ui::ElidedLabel(times, Theme::Font::mono(), Theme::text(),
                                                   Qt::ElideRight, lead);
            timesLabel->setObjectName("scheduler.agenda.times");
            timesLabel->setContentsMargins(0, 0, 8, 0);
            timesLabel->setMinimumWidth(130);
            itemRow->addWidget(timesLabel);
            const QString shownName = qs(m_model->distinctName(item.scheduleID));
            auto* name = new ui::ElidedLabel(shownName, Theme::Font::body(), Theme::text(),
                                             Qt::ElideRight, lead);
            name->setToolTip(shownName);
            name->setObjectName("scheduler.agenda.name");
            // The name gives way when the times and the zone need the room.
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            name->setMinimumWidth(60);
            itemRow->addWidget(name, 1);
            if (const auto zone = AgendaBuilder::foreignZone(item, local)) {
                QStringList own;
                for (const Date time : item.times)
                    own.push_back(qs(AgendaBuilder::clock(time, *zone)));
                auto* pill = new ui::Pill(own.join(", ") + " " + qs(zone->identifier()), "globe",
                                          Theme::textSecondary(), frame);
                pill->setObjectName("scheduler.agenda.zone");
                // The zone goes below before the times shorten much.
                lead->setMinimumWidth(std::min(lead->sizeHint().width(), 320));
                auto* wrapping = new ui::WrappingPair(Theme::Space::m, 4);
                wrapping->addWidget(lead);
                wrapping->addWidget(pill);
                pair->addLayout(wrapping);
            } else {
                pair->addWidget(lead);
            }
            itemColumn->addWidget(frame);
        }
        line->addWidget(items, 1);
        column->addWidget(dayRow);
        auto* rule = new QFrame(tab);
        rule->setFixedHeight(1);
        rule->setStyleSheet(QString("background: %1;").arg(Theme::stroke().current().name(QColor::HexArgb)));
        column->addWidget(rule);
    }
    if (!events.empty()) {
        column->addWidget(new ui::ThemedLabel("Started by events, at no set time", Theme::Font::captionStrong(),
                                              Theme::textSecondary(), tab));
        for (const Schedule* schedule : events) {
            auto* eventRow = new QWidget(tab);
            eventRow->setObjectName("scheduler.agenda.event");
            auto* line = new QHBoxLayout(eventRow);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(Theme::Space::s);
            auto* icon = ui::symbolLabel(TriggerDescriber::symbol(schedule->trigger), Theme::textSecondary(), 14, eventRow);
            icon->setFixedWidth(18);
            line->addWidget(icon);
            // A long name shortens, the trigger wraps, on a narrow screen.
            auto* name = new ui::ElidedLabel(qs(schedule->name), Theme::Font::bodyStrong(),
                                             Theme::text(), Qt::ElideRight, eventRow);
            name->setObjectName("scheduler.agenda.event.name");
            line->addWidget(name);
            auto* trigger = new ui::ThemedLabel(
                qs(TriggerDescriber::describe(schedule->trigger, TriggerDescriber::appLocale())),
                Theme::Font::caption(), Theme::textSecondary(), eventRow);
            trigger->setWordWrap(true);
            line->addWidget(trigger, 1);
            column->addWidget(eventRow);
        }
    }
    return tab;
}

QWidget* SchedulerView::queueTab(QWidget* parent) {
    if (m_model->queue().empty()) {
        auto* empty = new ui::EmptyState("tray", "The queue is empty",
                                         "Scheduled runs appear here when they are due, with what happened to each.",
                                         std::nullopt, nullptr, parent);
        empty->setObjectName("scheduler.queue.empty");
        empty->setMinimumHeight(260);
        return empty;
    }
    auto* tab = new QWidget(parent);
    tab->setObjectName("scheduler.queue");
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::m);
    column->addWidget(EditorControls::note(
        "Newest first. Finished entries are kept for a while as a record of what the scheduler did.",
        Theme::textSecondary(), tab));
    int shown = 0;
    for (const QueueItem& item : m_model->queue()) {
        if (++shown > 200)
            break;
        auto* card = new ui::Card(nullptr, Theme::Space::m, tab);
        card->setObjectName("scheduler.queue.item");
        auto* line = new QWidget(card);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Theme::Space::m);
        row->addWidget(queueStatusBadge(item.status, line), 0, Qt::AlignTop);
        auto* text = new QWidget(line);
        auto* textColumn = new QVBoxLayout(text);
        textColumn->setContentsMargins(0, 0, 0, 0);
        textColumn->setSpacing(3);
        // A long name shortens, the due time wraps, on a narrow screen.
        auto* name =
            new ui::ElidedLabel(qs(m_model->distinctName(item.scheduleID)),
                                Theme::Font::bodyStrong(), Theme::text(), Qt::ElideRight, text);
        name->setObjectName("scheduler.queue.name");
        textColumn->addWidget(name);
        auto* due = new ui::ThemedLabel(QString("Due %1 · attempt %2")
                                            .arg(qs(ui::Format::dateTime(item.dueAt)))
                                            .arg(item.attempt),
                                        Theme::Font::caption(), Theme::textSecondary(), text);
        due->setWordWrap(true);
        textColumn->addWidget(due);
        if (!item.reason.empty()) {
            auto* reason =
                EditorControls::note(qs(QueueWording::reason(item)), Theme::textSecondary(), text);
            reason->setObjectName("scheduler.queue.reason");
            textColumn->addWidget(reason);
        }
        if (item.lastError && !item.lastError->empty()) {
            auto* error = new QWidget(text);
            auto* errorRow = new QHBoxLayout(error);
            errorRow->setContentsMargins(0, 0, 0, 0);
            errorRow->setSpacing(Theme::Space::xs);
            errorRow->addWidget(ui::symbolLabel("exclamationmark.triangle", Theme::danger(), 12, error), 0, Qt::AlignTop);
            auto* words = EditorControls::note(ui::runErrorText(*item.lastError), Theme::danger(), error);
            words->setObjectName("scheduler.queue.error");
            errorRow->addWidget(words, 1);
            textColumn->addWidget(error);
        }
        row->addWidget(text, 1);
        if (item.runID) {
            auto* open = new ui::SecondaryButton("Open run", Theme::text(), line);
            open->setObjectName("scheduler.queue.openRun");
            const std::string runID = *item.runID;
            connect(open, &QPushButton::clicked, this, [this, runID] { m_app.open({ui::NavigationTarget::Run{runID}}); });
            row->addWidget(open, 0, Qt::AlignTop);
        }
        card->contentLayout()->addWidget(line);
        column->addWidget(card);
    }
    return tab;
}

} // namespace tarq::features::scheduler
