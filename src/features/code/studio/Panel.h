#pragma once

#include "ui/Card.h"

#include <QVBoxLayout>

namespace tarq::features::code {

// The code studio's container: the kit's card (surface, 14-pixel corners,
// hairline border) with no inner padding, so its content takes the whole
// panel. Main thread only.
class Panel : public ui::Card {
public:
    explicit Panel(QWidget* content = nullptr, QWidget* parent = nullptr)
        : ui::Card(content, 1, parent) {
        contentLayout()->setSpacing(0);
    }
};

} // namespace tarq::features::code
