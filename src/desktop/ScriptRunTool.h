#pragma once

#include "desktop/AppResolver.h"
#include "desktop/ScriptError.h"
#include "desktop/ScriptTargetScanner.h"

#include "core/ToolContracts.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarq::desktop {

// Where the helper programs of the script and dictionary tools are. Linux has
// none of them: a real run answers "<path> is not available on this computer";
// tests point these at stand-ins.
struct ScriptHosts {
    std::string osascript = "/usr/bin/osascript";
    std::string osacompile = "/usr/bin/osacompile";
    std::string sdef = "/usr/bin/sdef";
};

// "applescript.run" and "jxa.run": the script is scanned first and refused
// when it addresses an undeclared application or picks one at run time; the
// host runs it out of process; AppleScript results are parsed into values,
// JXA runs inside an envelope that prints one line of JSON. Stateless apart
// from its configuration; callable from any thread.
class ScriptRunTool : public TARQTool {
public:
    struct Plan {
        std::string script;
        ScriptScan scan;
        std::vector<std::string> targets;
        ToolRequirements requirements;
    };

    explicit ScriptRunTool(ScriptLanguage language, const AppResolver& resolver = AppResolver::system(),
                           ScriptHosts hosts = {});

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    Plan plan(const ToolInput& input) const;

    // The program handed to the host for a JXA script: the source as a JSON
    // string inside a function that evaluates it globally, calls a global run
    // handler with [], and returns one JSON object text ({"ok": true, "value",
    // "serializable", "display", "type"} or {"ok": false, "name", "message",
    // "line", "column", "errorNumber"}).
    static std::string jxaEnvelope(std::string_view script);

    // The fallback error with the compiler's line, or with its syntax flag
    // cleared when the script compiles; the fallback itself when the compiler
    // cannot be run.
    ScriptError jxaCompileError(const std::string& script, const ScriptError& fallback,
                                std::stop_token stop) const;

private:
    ScriptLanguage m_language;
    const AppResolver& m_resolver;
    ScriptHosts m_hosts;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
