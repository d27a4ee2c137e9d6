#pragma once

#include "ui/Theme.h"

#include <QFrame>

#include <optional>
#include <string>

class QVBoxLayout;

namespace tarq::ui {

class ThemedLabel;

// A rounded panel on the surface colour with a hairline border; its content
// is padded on every side and stretched to the full width. Main thread only.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* content = nullptr, int padding = 16, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const noexcept { return m_layout; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* m_layout;
};

// A titled number in a card: symbol and title, the value in the metric font
// (shrinking to 60 % before it is cut), and an optional detail line.
class MetricTile : public Card {
    Q_OBJECT
public:
    MetricTile(const QString& title, const QString& value, std::optional<QString> detail,
               const std::string& symbol, const ThemeColor& tint = Theme::violet(),
               QWidget* parent = nullptr);

    void setValue(const QString& value);
    // The pixel size the value is drawn at for the current width.
    int valuePixelSize() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void fitValue();
    ThemedLabel* m_value;
    QString m_fullValue;
};

// A caption-sized key in a 110-pixel column and its selectable value.
class KeyValueRow : public QWidget {
    Q_OBJECT
public:
    KeyValueRow(const QString& key, const QString& value, bool mono = false,
                QWidget* parent = nullptr);
};

} // namespace tarq::ui
