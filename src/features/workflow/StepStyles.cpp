#include "features/workflow/StepStyles.h"

#include "ui/RunWords.h"

#include <array>
#include <cstdint>
#include <utility>

namespace tarq::features::workflow {

namespace {

using tarq::workflow::StepStatus;
using Category = tarq::workflow::WorkflowGraph::Category;
using ui::Theme::blue;
using ui::Theme::danger;
using ui::Theme::info;
using ui::Theme::neutral;
using ui::Theme::success;
using ui::Theme::violet;
using ui::Theme::warning;

// Opaque sRGB colours from 0xRRGGBB, one for each appearance.
ui::ThemeColor rgb(std::uint32_t light, std::uint32_t dark) {
    return {QColor::fromRgb(light), QColor::fromRgb(dark)};
}

// Kinds with a symbol of their own, in the order they are matched.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kKindSymbols{{
    {"condition", "arrow.triangle.branch"},
    {"switch", "arrow.triangle.swap"},
    {"foreach", "repeat"},
    {"loop", "arrow.clockwise"},
    {"transform", "function"},
    {"subworkflow", "point.3.connected.trianglepath.dotted"},
    {"set", "equal.square"},
    {"verify", "checkmark.seal.fill"},
    {"approval", "hand.raised.fill"},
    {"delay", "timer"},
    {"fail", "xmark.octagon.fill"},
    {"notify", "bell.fill"},
    {"output", "square.and.arrow.up"},
}};

} // namespace

const ui::ThemeColor& CategoryStyle::teal() {
    static const ui::ThemeColor color = rgb(0x0E8F8A, 0x3CCFC8);
    return color;
}

const ui::ThemeColor& CategoryStyle::amber() {
    static const ui::ThemeColor color = rgb(0xB36B00, 0xF2A93B);
    return color;
}

const ui::ThemeColor& CategoryStyle::pink() {
    static const ui::ThemeColor color = rgb(0xC23B8E, 0xF27FC4);
    return color;
}

const ui::ThemeColor& CategoryStyle::slate() {
    static const ui::ThemeColor color = rgb(0x5A6478, 0x9AA5BD);
    return color;
}

CategoryStyle CategoryStyle::of(Category category) {
    switch (category) {
    case Category::trigger:
        return {"bolt.fill", amber(), "Trigger"};
    case Category::agent:
        return {"sparkles", violet(), "Agent"};
    case Category::tool:
        return {"wrench.and.screwdriver.fill", blue(), "Tool"};
    case Category::logic:
        return {"arrow.triangle.branch", teal(), "Logic"};
    case Category::parallelism:
        return {"rectangle.split.3x1", teal(), "Parallel"};
    case Category::data:
        return {"cylinder.split.1x2", slate(), "Data"};
    case Category::control:
        return {"hand.raised.fill", pink(), "Control"};
    case Category::output:
        return {"square.and.arrow.up", success(), "Output"};
    case Category::error:
        return {"exclamationmark.triangle.fill", danger(), "Error handler"};
    }
    std::unreachable();
}

std::string CategoryStyle::symbolForKind(std::string_view kind, Category category) {
    if (category != Category::error) {
        for (const auto& [name, symbol] : kKindSymbols) {
            if (name == kind) {
                return std::string(symbol);
            }
        }
    }
    return of(category).symbol;
}

StepStyle StepStyle::of(StepStatus status, bool waitingApproval) {
    if (waitingApproval) {
        return {violet(), "hand.raised.fill", "Waiting for approval", true};
    }
    switch (status) {
    case StepStatus::pending:
        return {neutral(), "circle.dotted", ui::stepStatusWords(status), false};
    case StepStatus::running:
        return {blue(), "play.circle.fill", ui::stepStatusWords(status), true};
    case StepStatus::succeeded:
        return {success(), "checkmark.circle.fill", ui::stepStatusWords(status), false};
    case StepStatus::simulated:
        return {info(), "eye.circle.fill", ui::stepStatusWords(status), false};
    case StepStatus::skipped:
        return {neutral(), "arrow.uturn.right.circle", ui::stepStatusWords(status), false};
    case StepStatus::failed:
        return {danger(), "xmark.octagon.fill", ui::stepStatusWords(status), false};
    case StepStatus::timedOut:
        return {danger(), "clock.badge.exclamationmark", ui::stepStatusWords(status), false};
    case StepStatus::canceled:
        return {neutral(), "stop.circle.fill", ui::stepStatusWords(status), false};
    case StepStatus::notApproved:
        return {warning(), "hand.raised.slash.fill", ui::stepStatusWords(status), false};
    case StepStatus::blockedPermission:
        return {danger(), "lock.trianglebadge.exclamationmark", ui::stepStatusWords(status), false};
    case StepStatus::budgetExceeded:
        return {warning(), "gauge.with.dots.needle.100percent", ui::stepStatusWords(status), false};
    case StepStatus::recoveryRequired:
        return {warning(), "bandage.fill", ui::stepStatusWords(status), false};
    }
    std::unreachable();
}

} // namespace tarq::features::workflow
