#include "features/settings/SettingsTab.h"

#include <QCoreApplication>

#include <utility>

namespace tarq::features::settings {

std::string_view rawValue(SettingsTab tab) noexcept {
    switch (tab) {
    case SettingsTab::providers:
        return "providers";
    case SettingsTab::general:
        return "general";
    case SettingsTab::privacy:
        return "privacy";
    case SettingsTab::storage:
        return "storage";
    case SettingsTab::diagnostics:
        return "diagnostics";
    case SettingsTab::updates:
        return "updates";
    }
    std::unreachable();
}

QString title(SettingsTab tab) {
    const auto text = [](const char* english) {
        return QCoreApplication::translate("SettingsTab", english);
    };
    switch (tab) {
    case SettingsTab::providers:
        return text("Providers");
    case SettingsTab::general:
        return text("General");
    case SettingsTab::privacy:
        return text("Privacy");
    case SettingsTab::storage:
        return text("Storage & backup");
    case SettingsTab::diagnostics:
        return text("Diagnostics");
    case SettingsTab::updates:
        return text("Updates");
    }
    std::unreachable();
}

std::string_view symbol(SettingsTab tab) noexcept {
    switch (tab) {
    case SettingsTab::providers:
        return "key.horizontal";
    case SettingsTab::general:
        return "slider.horizontal.3";
    case SettingsTab::privacy:
        return "hand.raised";
    case SettingsTab::storage:
        return "externaldrive";
    case SettingsTab::diagnostics:
        return "stethoscope";
    case SettingsTab::updates:
        return "arrow.down.circle";
    }
    std::unreachable();
}

std::optional<SettingsTab> settingsTab(std::string_view raw) noexcept {
    for (const auto tab : kAllSettingsTabs) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

} // namespace tarq::features::settings
