#include "features/settings/DiagnosticsReport.h"

#include "features/settings/BuildInfo.h"

#include "ui/Format.h"

#include "services/TARQServices.h"

#include "core/Coding.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <map>

namespace tarq::features::settings {

namespace {

// PRETTY_NAME of an os-release file, unquoted; empty when there is none.
std::string prettyName(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with("PRETTY_NAME="))
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

template <class F> auto orFallback(F read, decltype(read()) fallback) {
    try {
        return read();
    } catch (...) {
        return fallback;
    }
}

} // namespace

DiagnosticsInputs DiagnosticsInputs::ofThisBuild() {
    DiagnosticsInputs inputs;
    inputs.appVersion = BuildInfo::version().empty() ? "not in an app bundle" : BuildInfo::version();
    inputs.build = BuildInfo::build().empty() ? "—" : BuildInfo::build();
    inputs.system = prettyName("/etc/os-release");
    if (inputs.system.empty())
        inputs.system = prettyName("/usr/lib/os-release");
    if (inputs.system.empty())
        inputs.system = "Linux";
#if defined(__x86_64__)
    inputs.architecture = "x86_64";
#elif defined(__aarch64__)
    inputs.architecture = "arm64";
#else
    inputs.architecture = "unknown";
#endif
    return inputs;
}

std::string DiagnosticsReport::family(std::string_view toolID) {
    const auto start = toolID.find_first_not_of('.');
    if (start == std::string_view::npos)
        return {};
    const auto rest = toolID.substr(start);
    return std::string(rest.substr(0, rest.find('.')));
}

DiagnosticsReport DiagnosticsReport::make(services::TARQServices& services,
                                          const std::vector<ProviderID>& configuredProviders,
                                          DiagnosticsInputs inputs,
                                          const std::vector<ProviderID>& refusedProviders) {
    DiagnosticsReport report;
    report.appVersion = std::move(inputs.appVersion);
    report.build = std::move(inputs.build);
    report.system = std::move(inputs.system);
    report.architecture = std::move(inputs.architecture);
    report.dataFolder = PathResolver::shared().display(services.paths().root.string());
    const auto manifests = services.registry().manifests();
    std::map<std::string, std::int64_t> families;
    for (const auto& manifest : manifests)
        ++families[family(manifest.identifier)];
    report.toolsByFamily.assign(families.begin(), families.end());
    report.toolTotal = static_cast<std::int64_t>(manifests.size());
    for (const auto permission : allCases<DesktopPermission>()) {
        const auto found = inputs.permissions.find(permission);
        report.permissions.emplace_back(permission, found == inputs.permissions.end()
                                                        ? desktop::PermissionStatus::unknown
                                                        : found->second);
    }
    if (auto note = orFallback([&] { return services.recoveryNote(); }, std::nullopt))
        report.recoveryNote = Redactor::shared().redact(*note);
    for (const auto& provider : configuredProviders)
        report.configuredProviders.push_back(
            std::ranges::find(refusedProviders, provider) == refusedProviders.end()
                ? provider.displayName()
                : provider.displayName() + " (key refused)");
    report.installedSkills =
        orFallback([&] { return static_cast<std::int64_t>(services.skills().installed().size()); }, std::int64_t{0});
    report.databaseBytes = orFallback(
        [&]() -> std::optional<std::int64_t> { return services.store().databaseSizeBytes(); }, std::nullopt);
    report.auditEntries = orFallback([&] { return services.audit().entryCount(); }, std::int64_t{0});
    report.schedulerActive = orFallback([&] { return services.scheduling().schedulerIsActive(); }, false);
    return report;
}

std::string DiagnosticsReport::text() const {
    std::vector<std::string> families;
    for (const auto& [name, count] : toolsByFamily)
        families.push_back(fmt::format("{} {}", name, count));
    std::vector<std::string> permissionTexts;
    for (const auto& [permission, status] : permissions)
        permissionTexts.push_back(fmt::format("{}={}", enumName(permission), enumName(status)));
    std::vector<std::string> lines{
        "TARQ OS Automation — diagnostics",
        fmt::format("Version: {} ({})", appVersion, build),
        fmt::format("Linux: {} · {}", system, architecture),
        fmt::format("Data folder: {}", dataFolder),
        fmt::format("Providers with a key: {}",
                    configuredProviders.empty() ? std::string("none") : fmt::format("{}", fmt::join(configuredProviders, ", "))),
        fmt::format("Tools: {} — {}", toolTotal, fmt::join(families, ", ")),
        fmt::format("Installed skills: {}", installedSkills),
        fmt::format("Database: {} · Audit entries: {}",
                    databaseBytes ? ui::Format::bytes(*databaseBytes) : std::string("unknown"), auditEntries),
        fmt::format("Scheduler active in this process: {}", schedulerActive ? "yes" : "no"),
        fmt::format("Linux permissions: {}", fmt::join(permissionTexts, ", ")),
    };
    if (recoveryNote)
        lines.push_back("Store recovery: " + *recoveryNote);
    return Redactor::shared().redact(fmt::format("{}", fmt::join(lines, "\n")));
}

} // namespace tarq::features::settings
