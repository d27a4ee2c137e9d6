#pragma once

#include "desktop/AppResolver.h"
#include "desktop/ScriptRunTool.h"

#include "core/JSONValue.h"
#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarq::desktop {

// Condenses a scripting definition (sdef XML) into a bounded summary: 40
// suites; per suite `maxItems` commands, classes and enumerations; 24
// parameters per command; 60 properties and 40 elements per class; 40 values
// per enumeration; descriptions cut to 200 or 120 characters. Hidden items
// (not suites) are left out and not counted. Read with libxml2's reader with
// no network, no DTD loading and no entity substitution. Pure.
struct SdefParser {
    struct Summary {
        std::vector<JSONValue> suites;
        std::int64_t commandCount = 0;
        std::int64_t classCount = 0;
        bool truncated = false;
        bool operator==(const Summary&) const = default;
    };
    // Nothing when the bytes are not well-formed XML.
    static std::optional<Summary> parse(std::string_view xml, std::int64_t maxItems);
};

// "applescript.dictionary": an application's scripting dictionary through the
// sdef host. The application is its desktop entry: by "path" (a .desktop
// file) or by "bundleID". Callable from any thread.
class ScriptingDictionaryTool : public TARQTool {
public:
    explicit ScriptingDictionaryTool(const AppResolver& resolver = AppResolver::system(),
                                     ScriptHosts hosts = {},
                                     const PathResolver& paths = PathResolver::shared());

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    std::string appPath(const ToolInput& input, const ToolExecutionContext& context) const;

    const AppResolver& m_resolver;
    ScriptHosts m_hosts;
    const PathResolver& m_paths;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
