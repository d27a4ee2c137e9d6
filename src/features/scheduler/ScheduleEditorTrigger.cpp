// The trigger part of the schedule editor: the controls of each trigger kind,
// the cron builder with its zone picker, and the preview of the next firings.

#include "features/scheduler/ScheduleEditor.h"

#include "features/scheduler/EditorControls.h"

#include "ui/Buttons.h"
#include "ui/Counted.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/SegmentedControl.h"
#include "ui/Stepper.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/NumberFields.h"

#include "core/TimeZone.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <cmath>
#include <mutex>

namespace tarq::features::scheduler {

namespace Theme = ui::Theme;
using namespace EditorControls;

namespace {

QString fromICU(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The zone identifiers the picker offers, read once from ICU: every
// canonical place, then UTC.
const QStringList& zoneIdentifiers() {
    static const QStringList identifiers = [] {
        QStringList list;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::StringEnumeration> zones(icu::TimeZone::createTimeZoneIDEnumeration(
            UCAL_ZONE_TYPE_CANONICAL_LOCATION, nullptr, nullptr, status));
        if (U_SUCCESS(status) && zones) {
            while (const icu::UnicodeString* id = zones->snext(status)) {
                if (U_FAILURE(status))
                    break;
                list.push_back(fromICU(*id));
            }
        }
        list.push_back("UTC");
        return list;
    }();
    return identifiers;
}

// Weekday names of the user's locale; index 0 is Sunday.
std::vector<QString> weekdayNames(bool abbreviated) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(icu::Locale::getDefault(), status);
    int32_t count = 0;
    const icu::UnicodeString* names = abbreviated ? symbols.getShortWeekdays(count) : symbols.getWeekdays(count);
    std::vector<QString> out;
    for (int32_t i = 1; i < count && i <= 7; ++i) // ICU's array is 1-based
        out.push_back(fromICU(names[i]));
    if (out.size() != 7)
        out = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return out;
}

QStringList twoDigits(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.push_back(QString("%1").arg(i, 2, 10, QChar('0')));
    return list;
}

void styleChip(QToolButton* chip, bool selected) {
    const auto& color = selected ? Theme::violet() : Theme::textSecondary();
    chip->setStyleSheet(
        QString("QToolButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                " padding: 5px 8px; }")
            .arg(color.current().name(QColor::HexArgb),
                 (selected ? Theme::accentSoft() : Theme::surfaceSunken()).current().name(QColor::HexArgb),
                 (selected ? Theme::violet().withOpacity(0.5) : Theme::stroke().current()).name(QColor::HexArgb)));
    chip->setIcon(selected ? ui::Icons::icon("checkmark", color.current(), 8) : QIcon());
}

// The hours of the day as the person's clock writes them: "00" to "23", or
// "12 AM" to "11 PM".
QStringList hourTitles() {
    if (!ui::Format::prefersTwelveHourClock())
        return twoDigits(24);
    QStringList titles;
    for (int hour = 0; hour < 24; ++hour)
        titles.push_back(QStringLiteral("%1 %2").arg(hour % 12 == 0 ? 12 : hour % 12).arg(hour < 12 ? "AM" : "PM"));
    return titles;
}

} // namespace

QString ScheduleEditor::previewLine(Date date, const std::string& zone) {
    // The locale's own pattern for the fields, found once per locale.
    static std::mutex mutex;
    static std::string patternLocale;
    static icu::UnicodeString pattern;
    const icu::Locale locale = ui::Format::clockLocale();
    {
        const std::lock_guard lock(mutex);
        if (patternLocale != locale.getName()) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::DateTimePatternGenerator> generator(
                icu::DateTimePatternGenerator::createInstance(locale, status));
            pattern = U_SUCCESS(status) ? generator->getBestPattern("EEEdMMMyyyyjmmzzz", status)
                                        : icu::UnicodeString("EEE d MMM yyyy HH:mm zzz");
            patternLocale = locale.getName();
        }
    }
    const std::optional<TimeZone> named = zone.empty() ? std::nullopt : TimeZone::named(zone);
    const std::string identifier = named ? named->identifier() : TimeZone::current().identifier();
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(pattern, locale, status);
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
    icu::UnicodeString text;
    format.format(date.unixMilliseconds(), text);
    return fromICU(text);
}

QWidget* ScheduleEditor::buildTriggerControls() {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::s);
    const auto panel = [&](std::vector<QWidget*> widgets) {
        auto* part = new QWidget(box);
        auto* layout = new QVBoxLayout(part);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Theme::Space::s);
        for (QWidget* widget : widgets) {
            widget->setParent(part);
            layout->addWidget(widget);
        }
        column->addWidget(part);
        m_kindPanels.push_back(part);
    };

    // cron
    panel({buildCronBuilder()});

    // once
    m_onceAt = new QDateTimeEdit(box);
    m_onceAt->setObjectName("scheduler.editor.onceAt");
    m_onceAt->setAccessibleName("Date and time");
    m_onceAt->setCalendarPopup(true);
    m_onceAt->setDisplayFormat(QString::fromStdString(ui::Format::pickerFormat()));
    m_onceAt->setMaximumWidth(360);
    m_onceAt->setFont(Theme::Font::body());
    connect(m_onceAt, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& at) {
        const Date date = Date::fromUnixMilliseconds(static_cast<double>(at.toMSecsSinceEpoch()));
        m_model->edit([date](ScheduleDraft& draft) { draft.onceAt = date; });
    });
    panel({row({text("Date and time", box), m_onceAt}, box)});

    // interval
    m_intervalValue = field("Amount", "scheduler.editor.intervalValue", box);
    m_intervalValue->setAccessibleName("Every, amount");
    m_intervalValue->setFixedWidth(80);
    connect(m_intervalValue, &QLineEdit::textEdited, this,
            [this](const QString& typed) { m_model->editIntervalAmount(typed); });
    std::vector<QString> units;
    for (auto unit : {ScheduleDraft::IntervalUnit::seconds, ScheduleDraft::IntervalUnit::minutes,
                      ScheduleDraft::IntervalUnit::hours, ScheduleDraft::IntervalUnit::days})
        units.push_back(QString::fromUtf8(ScheduleDraft::title(unit).data()));
    m_intervalUnit = picker(units, 120, true, "scheduler.editor.intervalUnit", box);
    connect(m_intervalUnit, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_model->edit([index](ScheduleDraft& draft) {
            draft.intervalUnit = static_cast<ScheduleDraft::IntervalUnit>(index);
        });
    });
    m_intervalProblem = note({}, Theme::danger(), box);
    m_intervalProblem->setObjectName("scheduler.editor.intervalProblem");
    m_intervalProblem->hide();
    panel({row({text("Every", box), m_intervalValue, m_intervalUnit}, box), m_intervalProblem,
           note("Counted from when the schedule was created, in elapsed time: it does not shift with "
                "daylight saving.",
                Theme::textTertiary(), box)});

    // fileChange
    m_folder = field("Folder to watch", "scheduler.editor.folder", box);
    m_folder->setAccessibleName("Folder to watch");
    m_folder->setMinimumWidth(360);
    connect(m_folder, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_model->edit([&typed](ScheduleDraft& draft) { draft.path = typed.toStdString(); });
    });
    auto* chooseFolderButton = new ui::SecondaryButton("Choose…", Theme::text(), box);
    chooseFolderButton->setObjectName("scheduler.editor.chooseFolder");
    chooseFolderButton->setAccessibleName("Choose folder to watch…");
    chooseFolderButton->setAutoDefault(false);
    connect(chooseFolderButton, &QPushButton::clicked, this, &ScheduleEditor::chooseFolder);
    m_glob = field("Only files matching (for example *.pdf)", "scheduler.editor.glob", box);
    m_glob->setAccessibleName("Only files matching");
    m_glob->setMinimumWidth(300);
    connect(m_glob, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_model->edit([&typed](ScheduleDraft& draft) { draft.glob = typed.toStdString(); });
    });
    m_recursive = new QCheckBox("Include subfolders", box);
    m_recursive->setObjectName("scheduler.editor.recursive");
    m_recursive->setFont(Theme::Font::body());
    connect(m_recursive, &QCheckBox::toggled, this,
            [this](bool on) { m_model->edit([on](ScheduleDraft& draft) { draft.recursive = on; }); });
    // The kit's number field: letters cannot be typed, an amount beyond the
    // range is brought into it on commit and the note under the row says so.
    m_debounce = new ui::DoubleField(0, ScheduleDraft::kMaxDebounceSeconds, 1, 1, "scheduler.editor.debounce", box);
    m_debounce->setAccessibleName("Wait, seconds after the last change");
    // A field left empty keeps the last amount rather than dropping to none.
    m_debounce->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    connect(m_debounce, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { m_model->edit([value](ScheduleDraft& draft) { draft.debounce = value; }); });
    panel({row({m_folder, chooseFolderButton}, box), row({m_glob, m_recursive}, box),
           row({text("Wait", box), ui::withUnit(m_debounce, "seconds after the last change before starting", box)},
               box),
           note("Choosing a folder here does not grant access to it: the workflow's own permissions decide "
                "what it may read.",
                Theme::textTertiary(), box)});

    // login
    panel({note("Starts once each time you log in to this computer while TARQ or its background agent is "
                "running.",
                Theme::textSecondary(), box)});

    // appLaunch
    m_bundleID = field("Application id (for example org.gnome.Calculator)", "scheduler.editor.bundleID", box);
    m_bundleID->setAccessibleName("Application id");
    m_bundleID->setMinimumWidth(360);
    connect(m_bundleID, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_model->edit([&typed](ScheduleDraft& draft) { draft.bundleID = typed.toStdString(); });
    });
    auto* chooseAppButton = new ui::SecondaryButton("Choose app…", Theme::text(), box);
    chooseAppButton->setObjectName("scheduler.editor.chooseApp");
    chooseAppButton->setAutoDefault(false);
    connect(chooseAppButton, &QPushButton::clicked, this, &ScheduleEditor::chooseApp);
    panel({row({m_bundleID, chooseAppButton}, box)});

    // powerConnected, networkAvailable
    panel({note("Starts each time the power adapter is plugged in.", Theme::textSecondary(), box)});
    panel({note("Starts each time this computer goes from no network to a working connection.",
                Theme::textSecondary(), box)});
    return box;
}

QWidget* ScheduleEditor::buildCronBuilder() {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::s);

    m_cronMode = new ui::SegmentedControl({{"Simple", "scheduler.editor.cronMode.simple"},
                                           {"Cron expression", "scheduler.editor.cronMode.expression"}},
                                          box);
    m_cronMode->setObjectName("scheduler.editor.cronMode");
    m_cronMode->setAccessibleName("Write the schedule as: Simple or Cron expression");
    m_cronMode->setMaximumWidth(260);
    connect(m_cronMode, &ui::SegmentedControl::currentIndexChanged, this,
            [this](int index) { m_model->switchMode(index == 1); });
    column->addWidget(m_cronMode);

    m_rawPanel = new QWidget(box);
    auto* raw = new QVBoxLayout(m_rawPanel);
    raw->setContentsMargins(0, 0, 0, 0);
    raw->setSpacing(Theme::Space::xs);
    m_rawCron = field("minute hour day month weekday", "scheduler.editor.cron", m_rawPanel);
    m_rawCron->setAccessibleName("Cron expression");
    m_rawCron->setFont(Theme::Font::mono());
    m_rawCron->setMaximumWidth(360);
    connect(m_rawCron, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_model->edit([&typed](ScheduleDraft& draft) { draft.rawCron = typed.toStdString(); });
    });
    raw->addWidget(m_rawCron);
    raw->addWidget(note("Five fields: minute, hour, day of month, month, day of week. For example 0 9 * * MON-FRI.",
                        Theme::textTertiary(), m_rawPanel));
    column->addWidget(m_rawPanel);

    m_builderPanel = new QWidget(box);
    auto* builder = new QVBoxLayout(m_builderPanel);
    builder->setContentsMargins(0, 0, 0, 0);
    builder->setSpacing(Theme::Space::s);
    std::vector<QString> shapes;
    for (int shape = 0; shape <= static_cast<int>(ScheduleDraft::BuilderShape::monthly); ++shape)
        shapes.push_back(QString::fromUtf8(ScheduleDraft::title(static_cast<ScheduleDraft::BuilderShape>(shape)).data()));
    m_shape = picker(shapes, 360, false, "scheduler.editor.shape", m_builderPanel);
    connect(m_shape, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_model->edit([index](ScheduleDraft& draft) { draft.shape = static_cast<ScheduleDraft::BuilderShape>(index); });
    });
    builder->addWidget(m_shape);

    m_everyMinutes = new ui::Stepper("scheduler.editor.everyMinutes", 1, 59, 1, m_builderPanel);

    m_everyMinutes->setMaximumWidth(360);
    connect(m_everyMinutes, &ui::Stepper::valueChanged, this,
            [this](int value) { m_model->edit([value](ScheduleDraft& draft) { draft.everyMinutes = value; }); });
    builder->addWidget(m_everyMinutes);
    m_minuteOfHour = new ui::Stepper("scheduler.editor.minuteOfHour", 0, 59, 1, m_builderPanel);
    m_minuteOfHour->setMaximumWidth(360);
    connect(m_minuteOfHour, &ui::Stepper::valueChanged, this,
            [this](int value) { m_model->edit([value](ScheduleDraft& draft) { draft.minute = value; }); });
    builder->addWidget(m_minuteOfHour);
    m_dayOfMonth = new ui::Stepper("scheduler.editor.dayOfMonth", 1, 31, 1, m_builderPanel);
    m_dayOfMonth->setMaximumWidth(360);
    connect(m_dayOfMonth, &ui::Stepper::valueChanged, this,
            [this](int value) { m_model->edit([value](ScheduleDraft& draft) { draft.dayOfMonth = value; }); });
    builder->addWidget(m_dayOfMonth);
    m_monthNote = note("Months that have no such day are skipped.", Theme::textSecondary(), m_builderPanel);
    builder->addWidget(m_monthNote);

    // Monday first, Sunday last, whatever day the locale's week starts on.
    const std::vector<QString> shortNames = weekdayNames(true);
    const std::vector<QString> fullNames = weekdayNames(false);
    std::vector<QWidget*> chips;
    for (const int day : {1, 2, 3, 4, 5, 6, 0}) {
        auto* chip = new QToolButton(m_builderPanel);
        chip->setObjectName(QString("scheduler.editor.day.%1").arg(day));
        chip->setText(shortNames[static_cast<std::size_t>(day)]);
        chip->setAccessibleName(fullNames[static_cast<std::size_t>(day)]);
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setFont(Theme::Font::caption());
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QToolButton::clicked, this, [this, day] {
            m_model->edit([day](ScheduleDraft& draft) {
                if (!draft.weekdays.erase(day))
                    draft.weekdays.insert(day);
            });
        });
        m_dayChips.push_back(chip);
        chips.push_back(chip);
    }
    // The chips' colours are fixed in their style sheets; a new appearance restyles them.
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] {
        for (QToolButton* chip : m_dayChips)
            styleChip(chip, chip->isChecked());
    });
    m_chips = row(chips, m_builderPanel, Theme::Space::xs);
    builder->addWidget(m_chips);

    m_hour = picker({}, ui::Format::prefersTwelveHourClock() ? 90 : 70, true,
                    "scheduler.editor.hour", m_builderPanel);
    m_hour->addItems(hourTitles());
    m_minute = picker({}, 70, true, "scheduler.editor.minute", m_builderPanel);
    m_minute->addItems(twoDigits(60));
    connect(m_hour, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_model->edit([index](ScheduleDraft& draft) { draft.hour = index; }); });
    connect(m_minute, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_model->edit([index](ScheduleDraft& draft) { draft.minute = index; }); });
    m_timeOfDay = row({text("At", m_builderPanel), m_hour, text(":", m_builderPanel), m_minute}, m_builderPanel);
    builder->addWidget(m_timeOfDay);
    column->addWidget(m_builderPanel);

    m_timezone = picker({}, 420, false, "scheduler.editor.timezone", box);
    m_timezone->addItem(QString("This computer's time zone (%1)")
                            .arg(QString::fromStdString(TimeZone::current().identifier())),
                        QString());
    m_timezone->insertSeparator(1);
    for (const QString& id : zoneIdentifiers())
        m_timezone->addItem(id, id);
    connect(m_timezone, &QComboBox::currentIndexChanged, this, [this](int index) {
        const std::string zone = m_timezone->itemData(index).toString().toStdString();
        m_model->edit([&zone](ScheduleDraft& draft) { draft.timezone = zone; });
    });
    column->addWidget(row({text("Time zone", box), m_timezone}, box));

    m_cronError = new QWidget(box);
    auto* errorRow = new QHBoxLayout(m_cronError);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(Theme::Space::xs);
    errorRow->addWidget(ui::symbolLabel("xmark.octagon.fill", Theme::danger(), 12, m_cronError), 0, Qt::AlignTop);
    m_cronErrorText = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::danger(), m_cronError);
    m_cronErrorText->setWordWrap(true);
    m_cronErrorText->setObjectName("scheduler.editor.cronError");
    errorRow->addWidget(m_cronErrorText, 1);
    column->addWidget(m_cronError);

    m_previewBox = new QFrame(box);
    m_previewBox->setObjectName("scheduler.editor.cronPreview");
    m_previewBox->setMaximumWidth(420);
    const auto paintBox = [this] {
        m_previewBox->setStyleSheet(QString("QFrame#scheduler\\.editor\\.cronPreview { background: %1; border-radius: 6px; }")
                                        .arg(Theme::surfaceSunken().current().name(QColor::HexArgb)));
    };
    paintBox();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_previewBox, paintBox);
    auto* preview = new QVBoxLayout(m_previewBox);
    preview->setContentsMargins(Theme::Space::s, Theme::Space::s, Theme::Space::s, Theme::Space::s);
    preview->setSpacing(3);
    auto* valid = new QWidget(m_previewBox);
    auto* validRow = new QHBoxLayout(valid);
    validRow->setContentsMargins(0, 0, 0, 0);
    validRow->setSpacing(Theme::Space::xs);
    validRow->addWidget(ui::symbolLabel("checkmark.circle.fill", Theme::success(), 12, valid));
    auto* heading = new ui::ThemedLabel("Valid. Next 5 runs:", Theme::Font::caption(), Theme::success(), valid);
    heading->setObjectName("scheduler.editor.cronPreview.heading");
    validRow->addWidget(heading);
    validRow->addStretch(1);
    preview->addWidget(valid);
    for (int i = 0; i < 5; ++i) {
        auto* line = new ui::ThemedLabel({}, Theme::Font::monoSmall(), Theme::text(), m_previewBox);
        line->setObjectName(QString("scheduler.editor.cronPreview.line%1").arg(i));
        preview->addWidget(line);
        m_previewLines.push_back(line);
    }
    column->addWidget(m_previewBox);
    return box;
}

void ScheduleEditor::refreshTrigger() {
    const ScheduleDraft& draft = m_model->draft();
    for (std::size_t i = 0; i < m_kindPanels.size(); ++i)
        m_kindPanels[i]->setVisible(static_cast<int>(i) == static_cast<int>(draft.kind));
    switch (draft.kind) {
    case ScheduleDraft::Kind::cron:
        refreshCron();
        break;
    case ScheduleDraft::Kind::once: {
        const QSignalBlocker block(m_onceAt);
        m_onceAt->setDateTime(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(draft.onceAt.unixMilliseconds()))));
        break;
    }
    case ScheduleDraft::Kind::interval: {
        if (!m_intervalValue->hasFocus())
            m_intervalValue->setText(m_model->intervalEntry().value_or(numberText(draft.intervalValue)));
        const std::optional<QString> problem = m_model->intervalProblem();
        m_intervalProblem->setText(problem.value_or(QString()));
        m_intervalProblem->setVisible(problem.has_value());
        m_intervalValue->setAccessibleDescription(problem.value_or(QString()));
        const QSignalBlocker block(m_intervalUnit);
        m_intervalUnit->setCurrentIndex(static_cast<int>(draft.intervalUnit));
        break;
    }
    case ScheduleDraft::Kind::fileChange: {
        if (m_folder->text().toStdString() != draft.path)
            m_folder->setText(QString::fromStdString(draft.path));
        if (m_glob->text().toStdString() != draft.glob)
            m_glob->setText(QString::fromStdString(draft.glob));
        const QSignalBlocker block(m_recursive);
        m_recursive->setChecked(draft.recursive);
        if (!m_debounce->hasFocus()) {
            const QSignalBlocker block(m_debounce);
            m_debounce->setValue(draft.debounce);
        }
        break;
    }
    case ScheduleDraft::Kind::appLaunch:
        if (m_bundleID->text().toStdString() != draft.bundleID)
            m_bundleID->setText(QString::fromStdString(draft.bundleID));
        break;
    case ScheduleDraft::Kind::login:
    case ScheduleDraft::Kind::powerConnected:
    case ScheduleDraft::Kind::networkAvailable:
        break;
    }
}

void ScheduleEditor::refreshCron() {
    const ScheduleDraft& draft = m_model->draft();
    {
        const QSignalBlocker block(m_cronMode);
        m_cronMode->setCurrentIndex(draft.useRawCron ? 1 : 0);
    }
    m_rawPanel->setVisible(draft.useRawCron);
    m_builderPanel->setVisible(!draft.useRawCron);
    if (m_rawCron->text().toStdString() != draft.rawCron)
        m_rawCron->setText(QString::fromStdString(draft.rawCron));
    {
        const QSignalBlocker block(m_shape);
        m_shape->setCurrentIndex(static_cast<int>(draft.shape));
    }
    using Shape = ScheduleDraft::BuilderShape;
    m_everyMinutes->setVisible(draft.shape == Shape::minutes);
    m_minuteOfHour->setVisible(draft.shape == Shape::hourly);
    m_dayOfMonth->setVisible(draft.shape == Shape::monthly);
    m_monthNote->setVisible(draft.shape == Shape::monthly && draft.dayOfMonth >= 29);
    m_chips->setVisible(draft.shape == Shape::weekly);
    m_timeOfDay->setVisible(draft.shape != Shape::minutes && draft.shape != Shape::hourly);
    {
        const QSignalBlocker a(m_everyMinutes), b(m_minuteOfHour), c(m_dayOfMonth), d(m_hour), e(m_minute);
        m_everyMinutes->setValue(draft.everyMinutes);
        m_minuteOfHour->setValue(draft.minute);
        m_dayOfMonth->setValue(draft.dayOfMonth);
        m_hour->setCurrentIndex(draft.hour >= 0 && draft.hour < 24 ? draft.hour : -1);
        m_minute->setCurrentIndex(draft.minute >= 0 && draft.minute < 60 ? draft.minute : -1);
    }
    m_everyMinutes->setLabel((draft.everyMinutes == 1 ? QString("Every minute") : QString("Every %1 minutes").arg(ui::number(draft.everyMinutes))));
    m_minuteOfHour->setLabel(QString("At minute %1 of every hour").arg(draft.minute));
    m_dayOfMonth->setLabel(QString("On day %1 of the month").arg(draft.dayOfMonth));
    for (QToolButton* chip : m_dayChips) {
        const int day = chip->objectName().section('.', -1).toInt();
        const bool selected = draft.weekdays.contains(day);
        chip->setChecked(selected);
        styleChip(chip, selected);
    }
    {
        const QSignalBlocker block(m_timezone);
        int index = m_timezone->findData(QString::fromStdString(draft.timezone));
        if (index < 0) {
            // A stored zone the list does not offer is shown as it is.
            m_timezone->addItem(QString::fromStdString(draft.timezone), QString::fromStdString(draft.timezone));
            index = m_timezone->count() - 1;
        }
        m_timezone->setCurrentIndex(index);
    }
    refreshPreview();
}

void ScheduleEditor::refreshPreview() {
    const ScheduleDraft& draft = m_model->draft();
    const auto preview = draft.cronPreview(Date::now(), 5);
    m_previewBox->setVisible(preview.has_value());
    m_cronError->setVisible(!preview.has_value());
    if (!preview) {
        m_cronErrorText->setText(QString::fromStdString(preview.error().description));
        return;
    }
    for (std::size_t i = 0; i < m_previewLines.size(); ++i) {
        const bool shown = i < preview->size();
        m_previewLines[i]->setVisible(shown);
        m_previewLines[i]->setText(shown ? previewLine((*preview)[i], draft.timezone) : QString());
    }
}

void ScheduleEditor::chooseFolder() {
    const auto folder = m_context.panels->chooseFolder("Choose the folder to watch", std::nullopt);
    if (!folder)
        return;
    const std::string path = folder->string();
    m_model->edit([&path](ScheduleDraft& draft) { draft.path = path; });
}

void ScheduleEditor::chooseApp() {
    const auto entry = m_context.panels->chooseApplication();
    if (!entry || entry->id.empty())
        return;
    const std::string id = entry->id;
    m_model->edit([&id](ScheduleDraft& draft) { draft.bundleID = id; });
}

} // namespace tarq::features::scheduler
