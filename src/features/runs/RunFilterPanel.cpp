#include "features/runs/RunFilterPanel.h"

#include "features/runs/RunsListModel.h"

#include "core/Coding.h"

#include "ui/Buttons.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/SegmentedControl.h"
#include "ui/StatusStyle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tarq::features::runs {

namespace {

constexpr int kChipIcon = 10;
constexpr int kChipGap = 4;

Date dateOf(const QDateTime& time) {
    return Date::fromUnixMilliseconds(static_cast<double>(time.toMSecsSinceEpoch()));
}

QDateTime qtDateOf(Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixMilliseconds())));
}

template <class T> void toggle(std::set<T>& set, const T& value) {
    if (!set.erase(value))
        set.insert(value);
}

} // namespace

FilterChip::FilterChip(const QString& label, QWidget* parent) : QToolButton(parent) {
    setText(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    ui::repaintOnAppearanceChange(this);
}

QSize FilterChip::sizeHint() const {
    const QFontMetrics metrics(ui::Theme::Font::caption());
    return {8 + kChipIcon + kChipGap + metrics.horizontalAdvance(text()) + 1 + 8,
            std::max(metrics.height(), kChipIcon) + 8};
}

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setBrush((on ? ui::Theme::accentSoft() : ui::Theme::surfaceSunken()).current());
    painter.setPen(QPen(on ? ui::Theme::violet().withOpacity(0.5) : ui::Theme::stroke().current(),
                        1));
    painter.drawRoundedRect(box, radius, radius);
    const QColor color = (on ? ui::Theme::violet() : ui::Theme::textSecondary()).current();
    painter.drawPixmap(QRect(8, (height() - kChipIcon) / 2, kChipIcon, kChipIcon),
                       ui::Icons::pixmap(on ? "checkmark.circle.fill" : "circle", color,
                                         kChipIcon, devicePixelRatioF()));
    painter.setFont(ui::Theme::Font::caption());
    painter.setPen(color);
    painter.drawText(QRect(8 + kChipIcon + kChipGap, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::Theme::violet().current(), 1.5));
        painter.drawRoundedRect(box, radius, radius);
    }
}

RunFilterPanel::RunFilterPanel(RunsListModel& list, QWidget* parent, bool popup)
    : QFrame(parent, popup ? Qt::Popup : Qt::Widget), m_list(list) {
    setObjectName(QStringLiteral("runs.filterPanel"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    const auto addChip = [this](QLayout* layout, const QString& label, const QString& name,
                                std::function<void(RunFilter&)> flip,
                                std::function<bool()> isOn) {
        auto* chip = new FilterChip(label, this);
        chip->setObjectName(name);
        layout->addWidget(chip);
        connect(chip, &QToolButton::clicked, this, [this, flip = std::move(flip)] {
            RunFilter filter = m_list.filter();
            flip(filter);
            m_list.setFilter(std::move(filter));
        });
        m_chips.emplace_back(chip, std::move(isOn));
    };

    auto* statusBox = new QWidget(this);
    auto* statusFlow = new ui::FlowLayout(statusBox, 6);
    for (const auto status : statuses)
        addChip(statusFlow, ui::StatusStyle::of(status).label,
                QStringLiteral("runs.filter.status.%1").arg(QString::fromStdString(std::string(enumName(status)))),
                [status](RunFilter& filter) { toggle(filter.statuses, status); },
                [this, status] { return m_list.filter().statuses.contains(status); });
    column->addWidget(group(QStringLiteral("Status"), statusBox));

    auto* kindBox = new QWidget(this);
    auto* kindRow = new QHBoxLayout(kindBox);
    kindRow->setContentsMargins(0, 0, 0, 0);
    kindRow->setSpacing(6);
    for (const auto kind : RunKind::known) {
        const std::string value(kind);
        addChip(kindRow, RunKind::title(kind),
                QStringLiteral("runs.filter.kind.%1").arg(QString::fromStdString(value)),
                [value](RunFilter& filter) { toggle(filter.kinds, value); },
                [this, value] { return m_list.filter().kinds.contains(value); });
    }
    kindRow->addStretch(1);
    column->addWidget(group(QStringLiteral("Kind"), kindBox));

    auto* triggerBox = new QWidget(this);
    auto* triggerFlow = new ui::FlowLayout(triggerBox, 6);
    for (const auto trigger : TriggerGroups::allCases)
        addChip(triggerFlow, TriggerGroups::title(trigger),
                QStringLiteral("runs.filter.trigger.%1")
                    .arg(QString::fromStdString(std::string(TriggerGroups::id(trigger)))),
                [trigger](RunFilter& filter) { toggle(filter.triggers, trigger); },
                [this, trigger] { return m_list.filter().triggers.contains(trigger); });
    column->addWidget(group(QStringLiteral("Started by"), triggerBox));

    // The pickers start at the beginning of the day a week ago and now; the
    // bounds already in the filter take their place.
    auto* dates = new QWidget(this);
    auto* dateRows = new QVBoxLayout(dates);
    dateRows->setContentsMargins(0, 0, 0, 0);
    dateRows->setSpacing(6);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime weekAgo(now.addSecs(-604800).date().startOfDay());
    const auto dateRow = [&](const QString& label, const QString& name, QCheckBox*& check,
                             QDateTimeEdit*& edit, QDateTime initial) {
        auto* row = new QHBoxLayout();
        check = new QCheckBox(label, dates);
        check->setObjectName(name + QStringLiteral("Enabled"));
        check->setMinimumWidth(64);
        edit = new QDateTimeEdit(initial, dates);
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QString::fromStdString(ui::Format::pickerFormat()));
        edit->setEnabled(false);
        ui::themeTextField(edit);
        row->addWidget(check);
        row->addWidget(edit, 1);
        dateRows->addLayout(row);
    };
    dateRow(QStringLiteral("From"), QStringLiteral("runs.filter.from"), m_useFrom, m_from, weekAgo);
    dateRow(QStringLiteral("Until"), QStringLiteral("runs.filter.to"), m_useTo, m_to, now);
    if (const auto& from = m_list.filter().from) {
        m_from->setDateTime(qtDateOf(*from));
        m_useFrom->setChecked(true);
        m_from->setEnabled(true);
    }
    if (const auto& to = m_list.filter().to) {
        m_to->setDateTime(qtDateOf(*to));
        m_useTo->setChecked(true);
        m_to->setEnabled(true);
    }
    const auto bindBound = [this](QCheckBox* check, QDateTimeEdit* edit,
                                  std::optional<Date> RunFilter::*bound) {
        const auto write = [this, check, edit, bound] {
            edit->setEnabled(check->isChecked());
            RunFilter filter = m_list.filter();
            filter.*bound = check->isChecked() ? std::optional(dateOf(edit->dateTime()))
                                               : std::nullopt;
            m_list.setFilter(std::move(filter));
        };
        connect(check, &QCheckBox::toggled, this, write);
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [check, write] {
            if (check->isChecked())
                write();
        });
    };
    bindBound(m_useFrom, m_from, &RunFilter::from);
    bindBound(m_useTo, m_to, &RunFilter::to);
    column->addWidget(group(QStringLiteral("Started between"), dates));

    m_order = new ui::SegmentedControl(
        {{QStringLiteral("Newest first"), QStringLiteral("runs.sort.newest")},
         {QStringLiteral("Oldest first"), QStringLiteral("runs.sort.oldest")}},
        this);
    m_order->setObjectName(QStringLiteral("runs.sort"));
    m_order->setAccessibleName(QStringLiteral("Order by start time"));
    connect(m_order, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        RunFilter filter = m_list.filter();
        filter.newestFirst = index == 0;
        m_list.setFilter(std::move(filter));
    });
    column->addWidget(group(QStringLiteral("Order"), m_order));

    auto* clearRow = new QHBoxLayout();
    clearRow->addStretch(1);
    m_clear = new ui::SecondaryButton(QStringLiteral("Clear filters"), ui::Theme::text(), this);
    m_clear->setObjectName(QStringLiteral("runs.filter.clear"));
    connect(m_clear, &QPushButton::clicked, this, &RunFilterPanel::clearFilters);
    clearRow->addWidget(m_clear);
    column->addLayout(clearRow);

    connect(&m_list, &RunsListModel::filterChanged, this, [this] {
        sync();
        if (isVisible())
            m_list.reload();
    });
    sync();
}

QSize RunFilterPanel::sizeHint() const { return {kWidth, heightForWidth(kWidth)}; }

QWidget* RunFilterPanel::group(const QString& title, QWidget* content) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new ui::ThemedLabel(title, ui::Theme::Font::captionStrong(),
                                          ui::Theme::textSecondary(), box));
    column->addWidget(content);
    return box;
}

void RunFilterPanel::sync() {
    for (const auto& [chip, isOn] : m_chips)
        chip->setChecked(isOn());
    const RunFilter& filter = m_list.filter();
    const QSignalBlocker blocker(m_order);
    m_order->setCurrentIndex(filter.newestFirst ? 0 : 1);
    m_clear->setEnabled(filter.isActive() || !filter.newestFirst);
}

void RunFilterPanel::clearFilters() {
    RunFilter cleared;
    cleared.search = m_list.filter().search;
    {
        // The bounds go with the rest in one write below.
        const QSignalBlocker fromBlocker(m_useFrom);
        const QSignalBlocker toBlocker(m_useTo);
        m_useFrom->setChecked(false);
        m_useTo->setChecked(false);
        m_from->setEnabled(false);
        m_to->setEnabled(false);
    }
    m_list.setFilter(std::move(cleared));
}

void RunFilterPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::Theme::surfaceRaised().current());
    painter.setPen(ui::Theme::strokeStrong().current());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace tarq::features::runs
