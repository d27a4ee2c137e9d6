#pragma once

#include "ui/Buttons.h"

#include <string>

namespace tarq::features::permissions {

// A kit button that shows it is working: while busy its symbol becomes the
// dashed circle and it cannot be pressed; afterwards its own symbol and its
// enabled state come back. Main thread only.
template <class Button> class BusyButton : public Button {
public:
    template <class... Args>
    BusyButton(const QString& title, std::string symbol, Args&&... args)
        : Button(title, std::forward<Args>(args)...), m_symbol(std::move(symbol)) {
        Button::setSymbol(m_symbol);
    }

    void setBusy(bool busy) {
        m_busy = busy;
        Button::setSymbol(busy ? std::string("circle.dotted") : m_symbol);
        Button::setEnabled(m_allowed && !busy);
    }
    bool isBusy() const noexcept { return m_busy; }
    // Enabled when allowed and not busy.
    void setAllowed(bool allowed) {
        m_allowed = allowed;
        Button::setEnabled(allowed && !m_busy);
    }

private:
    std::string m_symbol;
    bool m_busy = false;
    bool m_allowed = true;
};

using BusySecondaryButton = BusyButton<ui::SecondaryButton>;
using BusyPrimaryButton = BusyButton<ui::PrimaryButton>;

} // namespace tarq::features::permissions
