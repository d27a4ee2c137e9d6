#include "ui/CapabilityDisplay.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include "core/PathResolver.h"

#include <QHBoxLayout>

#include <utility>

namespace tarq::ui {

namespace {

template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

std::string capabilitySymbol(const Capability& capability) {
    using C = Capability;
    return std::visit(
        Overloaded{
            [](const C::FileRead&) { return "doc.text.magnifyingglass"; },
            [](const C::FileWrite&) { return "square.and.pencil"; },
            [](const C::FileDelete&) { return "trash"; },
            [](const C::ProcessExec&) { return "terminal"; },
            [](const C::ScriptRuntime&) { return "scroll"; },
            [](const C::AppAutomation&) { return "applescript"; },
            [](const C::Accessibility&) { return "accessibility"; },
            [](const C::ScreenCapture&) { return "camera.viewfinder"; },
            [](const C::Network&) { return "network"; },
            [](const C::Browser&) { return "safari"; },
            [](const C::Secret&) { return "key"; },
            [](const C::ClipboardRead&) { return "doc.on.clipboard"; },
            [](const C::ClipboardWrite&) { return "doc.on.clipboard"; },
            [](const C::Notify&) { return "bell"; },
            [](const C::ExternalSend&) { return "paperplane"; },
            [](const C::AppControl&) { return "macwindow"; },
            [](const C::Skill&) { return "puzzlepiece.extension"; },
        },
        capability.value());
}

QString humanDescription(const Capability& capability) {
    return humanDescription(capability, PathResolver::shared());
}

QString humanDescription(const Capability& capability, const PathResolver& resolver) {
    using C = Capability;
    const auto shown = [&](const std::string& path) { return text(resolver.display(path)); };
    return std::visit(
        Overloaded{
            [&](const C::FileRead& c) { return "Read " + shown(c.path); },
            [&](const C::FileWrite& c) { return "Create or change files in " + shown(c.path); },
            [&](const C::FileDelete& c) { return "Delete or move to the Trash in " + shown(c.path); },
            [](const C::ProcessExec& c) { return "Run the program " + text(c.executable); },
            [](const C::ScriptRuntime& c) { return "Run a " + text(c.name) + " script"; },
            [](const C::AppAutomation& c) { return "Send commands to " + text(c.bundleID); },
            [](const C::Accessibility& c) {
                return "Read and operate the interface of " + text(c.bundleID);
            },
            [](const C::ScreenCapture& c) { return "Capture the screen (" + text(c.scope) + ")"; },
            [](const C::Network& c) { return "Connect to " + text(c.host); },
            [](const C::Browser& c) { return "Open pages on " + text(c.host); },
            [](const C::Secret& c) {
                return QString::fromUtf8("Use the secret \u201c") + text(c.reference) +
                       QString::fromUtf8("\u201d (its value stays hidden)");
            },
            [](const C::ClipboardRead&) { return QString("Read the clipboard"); },
            [](const C::ClipboardWrite&) { return QString("Replace the clipboard"); },
            [](const C::Notify&) { return QString("Post a notification"); },
            [](const C::ExternalSend& c) {
                return "Send outside this computer (" + text(c.channel) + ")";
            },
            [](const C::AppControl& c) { return "Open or quit " + text(c.bundleID); },
            [](const C::Skill& c) { return "Use the skill " + text(c.id); },
        },
        capability.value());
}

CapabilityRow::CapabilityRow(const Capability& capability, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel* icon = symbolLabel(capabilitySymbol(capability), Theme::violet(), 13, this);
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);
    const QString description = humanDescription(capability);
    auto* label = new ThemedLabel(description, Theme::Font::body(), Theme::text(), this);
    label->setObjectName("capability.description");
    label->setSelectable(true);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    setAccessibleName(description);
}

} // namespace tarq::ui
