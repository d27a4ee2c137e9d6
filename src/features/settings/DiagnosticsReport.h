#pragma once

#include "desktop/DesktopPermissions.h"

#include "core/Permissions.h"
#include "core/ProviderID.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::settings {

// What a report takes from outside the services: the build's version and
// number, the system's name, the processor architecture and the desktop
// permissions as probed (the probes may block, so the caller takes them).
struct DiagnosticsInputs {
    std::string appVersion;
    std::string build;
    std::string system;
    std::string architecture;
    std::map<DesktopPermission, desktop::PermissionStatus> permissions;

    // The build's values (BuildInfo), PRETTY_NAME of /etc/os-release and the
    // compiler's target; no permissions.
    static DiagnosticsInputs ofThisBuild();
};

// What this installation is made of, gathered once; holds no secret (the
// recovery note is redacted when gathered, the whole text when rendered).
struct DiagnosticsReport {
    std::string appVersion;
    std::string build;
    std::string system;
    std::string architecture;
    std::string dataFolder; // home as "~"
    std::vector<std::pair<std::string, std::int64_t>> toolsByFamily; // sorted by family, bytewise
    std::int64_t toolTotal = 0;
    std::vector<std::pair<DesktopPermission, desktop::PermissionStatus>> permissions;
    std::optional<std::string> recoveryNote;
    // Display names; a vendor that refused its key is told so after its name.
    std::vector<std::string> configuredProviders;
    std::int64_t installedSkills = 0;
    std::optional<std::int64_t> databaseBytes;
    std::int64_t auditEntries = 0;
    bool schedulerActive = false;

    // Reads every fact from the services; never throws (a fact that cannot
    // be had takes its fallback). Blocks: call it on a worker.
    static DiagnosticsReport make(services::TARQServices& services,
                                  const std::vector<ProviderID>& configuredProviders,
                                  DiagnosticsInputs inputs,
                                  const std::vector<ProviderID>& refusedProviders = {});
    // A tool id's family: the text before the first "." after any leading ones.
    static std::string family(std::string_view toolID);
    // Ten lines, or eleven with a recovery note, without a final line feed, redacted.
    std::string text() const;

    bool operator==(const DiagnosticsReport& other) const { return text() == other.text(); }
};

} // namespace tarq::features::settings
