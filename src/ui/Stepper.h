#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace tarq::ui {

// A whole number between bounds with − and + buttons around a label that the
// screen words on each change ("3 retries"); a button is disabled at its
// bound. Up and Down (and + and −) step it from the keyboard. It is named
// `name`, its children "<name>.decrement", "<name>.increment" and
// "<name>.label". A screen reader reads it as its caption and the words its
// label shows ("Retries: 3 retries"), or the words alone without a caption.
// Main thread only.
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(const QString& name, int minimum, int maximum, int step = 1, QWidget* parent = nullptr);

    int value() const noexcept { return m_value; }
    int minimum() const noexcept { return m_minimum; }
    int maximum() const noexcept { return m_maximum; }
    // Clamped into the bounds; emits valueChanged when the value changes.
    void setValue(int value);
    void setLabel(const QString& text);
    QString label() const;
    // What the number is, as a screen reader announces it before the label.
    void setCaption(const QString& caption);

Q_SIGNALS:
    void valueChanged(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void announce();

    int m_minimum;
    int m_maximum;
    int m_step;
    int m_value;
    QToolButton* m_decrement;
    QToolButton* m_increment;
    QLabel* m_label;
    QString m_caption;
};

} // namespace tarq::ui
