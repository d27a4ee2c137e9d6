#pragma once

#include "core/Capability.h"

#include <QString>
#include <QWidget>

#include <string>

namespace tarq {
class PathResolver;
}

namespace tarq::ui {

// The symbol shown beside a capability.
std::string capabilitySymbol(const Capability& capability);
// The capability in plain words: "Read ~/Documents", "Run the program
// /usr/bin/git". Only the three file cases shorten the home folder to "~";
// every other payload is shown exactly as stored. A secret shows its name,
// never a value. Any thread.
QString humanDescription(const Capability& capability, const PathResolver& resolver);
QString humanDescription(const Capability& capability);

// One capability as a row: its violet symbol and its description (selectable).
// Main thread only.
class CapabilityRow : public QWidget {
    Q_OBJECT
public:
    explicit CapabilityRow(const Capability& capability, QWidget* parent = nullptr);
};

} // namespace tarq::ui
