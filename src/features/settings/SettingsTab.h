#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::features::settings {

// The six panes of the Settings section, in the sidebar's order.
enum class SettingsTab { providers, general, privacy, storage, diagnostics, updates };

inline constexpr std::array<SettingsTab, 6> kAllSettingsTabs{
    SettingsTab::providers, SettingsTab::general,     SettingsTab::privacy,
    SettingsTab::storage,   SettingsTab::diagnostics, SettingsTab::updates};

// The identifier: "providers", "general", "privacy", "storage", "diagnostics", "updates".
std::string_view rawValue(SettingsTab tab) noexcept;
// The sidebar's title, translatable.
QString title(SettingsTab tab);
std::string_view symbol(SettingsTab tab) noexcept;
// The tab of exactly that identifier; none for any other text.
std::optional<SettingsTab> settingsTab(std::string_view raw) noexcept;

} // namespace tarq::features::settings
