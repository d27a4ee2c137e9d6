#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

#include <optional>

namespace tarq::ui {

// A whole number that never leaves its range. Typed text out of range is
// allowed while typing and clamped when the field commits (500 typed into
// 1…200 becomes 200); text that is no number is refused. Shown in the
// widget's locale without group separators (5000000). Named `identifier`.
// Every commit (Return, leaving the field) emits `committed` with the note
// that tells what was moved into range ("Lowered to 200, the highest
// allowed (you typed 500)."), or an empty one when nothing was; a commit
// that changed nothing since the last one (Return, then Tab) emits nothing,
// so the note stands. Main thread only.
class IntField : public QSpinBox {
    Q_OBJECT
public:
    IntField(int minimum, int maximum, int step, const QString& identifier,
             QWidget* parent = nullptr);

    // "1 to 200", in the field's own number form.
    QString rangeText() const;

    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;

Q_SIGNALS:
    void committed(const QString& note);

protected:
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;

private:
    mutable std::optional<QString> m_note; // set by fixup, told on commit
};

// A decimal number that never leaves its range, with at most `fraction`
// decimals and no trailing zeros (0.25 shows as 0.25, 1 as 1), in the
// widget's locale (a decimal comma where the locale has one) without group
// separators. Typing and `committed` follow IntField's rule. Named
// `identifier`.
class DoubleField : public QDoubleSpinBox {
    Q_OBJECT
public:
    DoubleField(double minimum, double maximum, double step, int fraction,
                const QString& identifier, QWidget* parent = nullptr);

    QString rangeText() const;

    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;

Q_SIGNALS:
    void committed(const QString& note);

private:
    mutable std::optional<QString> m_note;
};

// The field with its unit, if any, in a caption at its right. An IntField or
// DoubleField also gets its range beside the unit and in its accessible
// description, and under the row the note of its last commit (named
// objectName + ".note", hidden while there is none).
QWidget* withUnit(QWidget* field, const QString& unit, QWidget* parent = nullptr);

} // namespace tarq::ui
