#pragma once

#include "ui/Format.h"

#include <QString>

#include <cstdint>

namespace tarq::ui {

// Format::counted for the screens: "1 tool call", "2,000 records".
inline QString counted(std::int64_t count, const char* one, const char* many) {
    return QString::fromStdString(Format::counted(count, one, many));
}

// Format::number for the screens: "2,000".
inline QString number(std::int64_t value) { return QString::fromStdString(Format::number(value)); }

} // namespace tarq::ui
