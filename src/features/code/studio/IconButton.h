#pragma once

#include "ui/Theme.h"

#include <QToolButton>

#include <functional>
#include <string>

namespace tarq::features::code {

// A toolbar button of the code studio: a symbol at 12 pixels, medium weight,
// in a borderless 24 by 22 frame; the label is its tooltip and accessible
// name, the identifier (when given) its objectName. Redraws its symbol when
// the appearance changes. Main thread only.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    IconButton(std::string symbol, const QString& label, const QString& identifier,
               std::function<void()> action, QWidget* parent = nullptr);

    const std::string& symbol() const noexcept { return m_symbol; }
    // The same look for a button made elsewhere (a menu button).
    static void style(QToolButton* button, const std::string& symbol, const QString& label);

private:
    std::string m_symbol;
};

} // namespace tarq::features::code
