#include "ui/WholeText.h"

#include <QLineEdit>

#include <limits>

namespace tarq::ui {

void holdWholeText(QLineEdit& field) {
    field.setMaxLength(std::numeric_limits<int>::max());
}

QLineEdit* wholeTextLine(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    holdWholeText(*field);
    return field;
}

} // namespace tarq::ui
