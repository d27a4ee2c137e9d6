#pragma once

#include "ui/Theme.h"

namespace tarq::ui::test {

// Sets the reduce-motion preference for a scope and puts the old one back.
struct ReduceMotion {
    explicit ReduceMotion(bool on) : previous(AppearanceState::shared().reduceMotion()) {
        AppearanceState::shared().setReduceMotion(on);
    }
    ~ReduceMotion() { AppearanceState::shared().setReduceMotion(previous); }
    ReduceMotion(const ReduceMotion&) = delete;
    ReduceMotion& operator=(const ReduceMotion&) = delete;
    bool previous;
};

} // namespace tarq::ui::test
