#pragma once

#include "app/BackgroundAgentRegistration.h"

#include "ui/AppSection.h"

class QDialog;
class QWidget;

#include <functional>
#include <memory>

namespace tarq::ui {
class AppModel;
class FilePanels;
} // namespace tarq::ui
namespace tarq::services {
class TARQServices;
}

namespace tarq::app {

// What a section's screen may use besides the application state.
struct ScreenContext {
    ui::AppModel& model;
    BackgroundAgentControl backgroundAgent; // for the settings screens
    services::TARQServices* services = nullptr; // none: screens built from it show their placeholder
    std::shared_ptr<ui::FilePanels> panels;     // the pickers; null: Qt's dialogs
};

// The one table of section screens: the root view asks for the screen of the
// chosen section each time it is chosen, so every screen starts fresh. A
// section whose screen is not built yet shows a plain placeholder naming it.
// Main thread only.
QWidget* makeSectionScreen(ui::AppSection section, const ScreenContext& context, QWidget* parent);

// The first-run wizard, at least 640 × 520, over the services (a plain
// welcome without them); `onFinish` runs when the user completes it.
QDialog* makeOnboardingSheet(const ScreenContext& context, std::function<void()> onFinish,
                             QWidget* parent);

} // namespace tarq::app
