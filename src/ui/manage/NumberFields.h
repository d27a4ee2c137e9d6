#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

namespace tarq::ui {

// A whole number that never leaves its range. Typed text out of range is
// allowed while typing and clamped when the field commits (500 typed into
// 1…200 becomes 200); text that is no number is refused. Shown in the
// widget's locale without group separators (5000000). Named `identifier`.
// Main thread only.
class IntField : public QSpinBox {
    Q_OBJECT
public:
    IntField(int minimum, int maximum, int step, const QString& identifier,
             QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;

protected:
    int valueFromText(const QString& text) const override;
    QString textFromValue(int value) const override;
};

// A decimal number that never leaves its range, with at most `fraction`
// decimals and no trailing zeros (0.25 shows as 0.25, 1 as 1), in the
// widget's locale (a decimal comma where the locale has one) without group
// separators. Typing follows IntField's rule. Named `identifier`.
class DoubleField : public QDoubleSpinBox {
    Q_OBJECT
public:
    DoubleField(double minimum, double maximum, double step, int fraction,
                const QString& identifier, QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
};

// The field with its unit, if any, in a caption at its right.
QWidget* withUnit(QWidget* field, const QString& unit, QWidget* parent = nullptr);

} // namespace tarq::ui
