#pragma once

#include "ui/Theme.h"

#include <QPushButton>

namespace tarq::ui {

// The main action: white text on the accent gradient; dims while pressed,
// 0.4 opacity when disabled, a slight shrink while pressed. Main thread only.
class PrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // What paintEvent draws with, for the current state.
    double backgroundOpacity() const;
    double scale() const { return isDown() && isEnabled() ? 0.98 : 1.0; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A quieter action: text in `tint` on the raised surface with a strong border;
// pressing dims only the background. No scaling.
class SecondaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit SecondaryButton(const QString& text, const ThemeColor& tint = Theme::text(),
                             QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    double textOpacity() const { return isEnabled() ? 1.0 : 0.4; }
    double backgroundOpacity() const { return isDown() ? 0.6 : 1.0; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeColor m_tint;
};

} // namespace tarq::ui
