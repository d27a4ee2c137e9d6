#include "ui/manage/NumberFields.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarq::ui {

namespace {

constexpr int kFieldWidth = 84;

// Text that may still become a number: nothing yet, or a sign alone.
bool isStartOfNumber(const QString& text, const QLocale& locale) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || trimmed == locale.negativeSign() ||
           trimmed == locale.positiveSign();
}

// `value` with at most `decimals` places and no trailing zeros.
QString shortest(const QLocale& locale, double value, int decimals) {
    QString text = locale.toString(value, 'f', decimals);
    const QString point = locale.decimalPoint();
    if (decimals > 0 && text.contains(point)) {
        while (text.endsWith(locale.zeroDigit()))
            text.chop(locale.zeroDigit().size());
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

QLocale withoutGroups(QLocale locale) {
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

// The field's colours follow the appearance through its palette, which every
// style draws the text box and its arrows with.
void themeField(QAbstractSpinBox* field) {
    const auto apply = [field] {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, Theme::surface().current());
        // Styles draw the field's outline a shade darker than Window: a light
        // Window keeps the outline visible on a dark surface too.
        const bool dark = AppearanceState::shared().isDark();
        palette.setColor(QPalette::Window,
                         dark ? QColor(112, 112, 124) : Theme::surface().current());
        palette.setColor(QPalette::Button, Theme::surfaceRaised().current());
        palette.setColor(QPalette::Text, Theme::text().current());
        palette.setColor(QPalette::WindowText, Theme::text().current());
        palette.setColor(QPalette::ButtonText, Theme::text().current());
        palette.setColor(QPalette::Highlight, Theme::violet().current());
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Disabled, QPalette::Text, Theme::textTertiary().current());
        field->setPalette(palette);
    };
    apply();
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, field, apply);
}

void shapeField(QAbstractSpinBox* field, const QString& identifier) {
    field->setObjectName(identifier);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setKeyboardTracking(true);
    field->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    field->setFont(Theme::Font::body());
    field->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    themeField(field);
}

// The note of a typed amount moved into [lowest, highest]; none when it fit.
template <class T>
std::optional<QString> noteFor(T typed, T kept, const QString& typedText, const QString& keptText) {
    if (typed == kept)
        return std::nullopt;
    return typed < kept ? QObject::tr("Raised to %1, the lowest allowed (you typed %2).")
                              .arg(keptText, typedText)
                        : QObject::tr("Lowered to %1, the highest allowed (you typed %2).")
                              .arg(keptText, typedText);
}

// Tells each commit's note once: a later commit of another amount that moved
// nothing clears it, while one that changed nothing (Return, then leaving the
// field) leaves the note standing.
template <class Field> void tellCommits(Field* field, std::optional<QString>& note) {
    auto lastCommitted = std::make_shared<std::optional<QString>>();
    QObject::connect(field, &QAbstractSpinBox::editingFinished, field, [field, &note, lastCommitted] {
        const bool unchanged = *lastCommitted == field->text();
        *lastCommitted = field->text();
        if (!note && unchanged)
            return;
        const QString told = note.value_or(QString());
        note.reset();
        Q_EMIT field->committed(told);
    });
}

void fixWidth(QAbstractSpinBox* field) {
    // The text is at least 84 wide; the arrows come beside it.
    field->setFixedWidth(std::max(field->sizeHint().width(), kFieldWidth + 20));
}

} // namespace

IntField::IntField(int minimum, int maximum, int step, const QString& identifier, QWidget* parent)
    : QSpinBox(parent) {
    setRange(minimum, maximum);
    setSingleStep(step);
    shapeField(this, identifier);
    fixWidth(this);
    tellCommits(this, m_note);
}

// The range is read, not typed: its numbers keep the locale's digit groups.
QString IntField::rangeText() const {
    return tr("%1 to %2").arg(locale().toString(minimum()), locale().toString(maximum()));
}

QValidator::State IntField::validate(QString& input, int&) const {
    if (isStartOfNumber(input, locale()))
        return QValidator::Intermediate;
    bool ok = false;
    const qlonglong number = locale().toLongLong(input.trimmed(), &ok);
    if (!ok)
        return QValidator::Invalid;
    return number >= minimum() && number <= maximum() ? QValidator::Acceptable
                                                      : QValidator::Intermediate;
}

void IntField::fixup(QString& input) const {
    bool ok = false;
    const QString typed = input.trimmed();
    const qlonglong number = locale().toLongLong(typed, &ok);
    if (!ok)
        return;
    const qlonglong kept = std::clamp<qlonglong>(number, minimum(), maximum());
    input = textFromValue(static_cast<int>(kept));
    // Read beside the range, so in its number form ("3,650"), not the field's.
    m_note = noteFor(number, kept, typed, locale().toString(kept));
}

int IntField::valueFromText(const QString& text) const {
    bool ok = false;
    const qlonglong number = locale().toLongLong(text.trimmed(), &ok);
    return ok ? static_cast<int>(std::clamp<qlonglong>(number, minimum(), maximum())) : value();
}

QString IntField::textFromValue(int value) const {
    return withoutGroups(locale()).toString(value);
}

DoubleField::DoubleField(double minimum, double maximum, double step, int fraction,
                         const QString& identifier, QWidget* parent)
    : QDoubleSpinBox(parent) {
    setDecimals(std::max(0, fraction));
    setRange(minimum, maximum);
    setSingleStep(step);
    shapeField(this, identifier);
    fixWidth(this);
    tellCommits(this, m_note);
}

QString DoubleField::rangeText() const {
    return tr("%1 to %2")
        .arg(shortest(locale(), minimum(), decimals()), shortest(locale(), maximum(), decimals()));
}

QValidator::State DoubleField::validate(QString& input, int&) const {
    const QLocale locale = this->locale();
    if (isStartOfNumber(input, locale))
        return QValidator::Intermediate;
    QString text = input.trimmed();
    const QString point = locale.decimalPoint();
    const bool endsInPoint = text.endsWith(point);
    if (endsInPoint) {
        if (decimals() == 0)
            return QValidator::Invalid;
        text.chop(point.size());
    }
    bool ok = false;
    const double number = locale.toDouble(text, &ok);
    if (!ok)
        return QValidator::Invalid;
    const qsizetype at = text.indexOf(point);
    if (at >= 0 && text.size() - at - point.size() > decimals())
        return QValidator::Invalid; // more decimals than the field keeps
    if (endsInPoint)
        return QValidator::Intermediate;
    return number >= minimum() && number <= maximum() ? QValidator::Acceptable
                                                      : QValidator::Intermediate;
}

void DoubleField::fixup(QString& input) const {
    QString text = input.trimmed();
    if (text.endsWith(locale().decimalPoint()))
        text.chop(locale().decimalPoint().size());
    bool ok = false;
    const double number = locale().toDouble(text, &ok);
    if (!ok)
        return;
    const double kept = std::clamp(number, minimum(), maximum());
    input = textFromValue(kept);
    m_note = noteFor(number, kept, text, shortest(locale(), kept, decimals()));
}

double DoubleField::valueFromText(const QString& text) const {
    bool ok = false;
    const double number = locale().toDouble(text.trimmed(), &ok);
    return ok ? std::clamp(number, minimum(), maximum()) : value();
}

QString DoubleField::textFromValue(double value) const {
    return shortest(withoutGroups(locale()), value, decimals());
}

namespace {

// The range beside the unit, in the field's description, and the note of the
// last commit under the row.
template <class Field>
void showRange(Field* field, const QString& unit, QWidget* box, QHBoxLayout* line,
               QVBoxLayout* column) {
    const QString range = field->rangeText();
    auto* rangeLabel = new ThemedLabel(range, Theme::Font::caption(), Theme::textTertiary(), box);
    rangeLabel->setObjectName(field->objectName() + ".range");
    line->addWidget(rangeLabel);
    const QString description = unit.isEmpty() ? QObject::tr("From %1.").arg(range)
                                               : QObject::tr("From %1 %2.").arg(range, unit);
    field->setAccessibleDescription(description);
    auto* note = new ThemedLabel(QString(), Theme::Font::caption(), Theme::warning(), box);
    note->setObjectName(field->objectName() + ".note");
    note->setWordWrap(true);
    note->hide();
    column->addWidget(note);
    QObject::connect(field, &Field::committed, note,
                     [field, note, description](const QString& told) {
                         note->setText(told);
                         note->setVisible(!told.isEmpty());
                         field->setAccessibleDescription(told.isEmpty() ? description
                                                                        : description + " " + told);
                     });
}

} // namespace

QWidget* withUnit(QWidget* field, const QString& unit, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    column->addLayout(line);
    line->addWidget(field);
    if (!unit.isEmpty())
        line->addWidget(new ThemedLabel(unit, Theme::Font::caption(), Theme::textSecondary(), box));
    if (auto* whole = qobject_cast<IntField*>(field))
        showRange(whole, unit, box, line, column);
    else if (auto* decimal = qobject_cast<DoubleField*>(field))
        showRange(decimal, unit, box, line, column);
    line->addStretch(1);
    return box;
}

} // namespace tarq::ui
