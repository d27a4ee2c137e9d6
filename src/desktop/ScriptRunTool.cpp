#include "desktop/ScriptRunTool.h"

#include "desktop/AppleScriptValueParser.h"
#include "desktop/AutomationTool.h"
#include "desktop/Subprocess.h"

#include "core/UUID.h"
#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <chrono>
#include <filesystem>

namespace tarq::desktop {

namespace {

constexpr std::size_t maxScriptBytes = 1'000'000;
constexpr std::int64_t maxHostOutput = 1'048'576;
constexpr std::size_t maxResultBytes = 200'000;

std::string_view rawValue(ScriptLanguage language) {
    return language == ScriptLanguage::applescript ? "applescript" : "jxa";
}

std::size_t nonEmptyLines(std::string_view text) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            ++count;
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return count;
}

// The text as valid UTF-8 (bad sequences replaced).
std::string decoded(const std::string& bytes) {
    return unicode::isValidUTF8(bytes) ? bytes : unicode::normalizedNFC(bytes);
}

std::string trimmedLineBreaks(const std::string& text) {
    const auto first = text.find_first_not_of("\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of("\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

ScriptRunTool::ScriptRunTool(ScriptLanguage language, const AppResolver& resolver, ScriptHosts hosts)
    : m_language(language), m_resolver(resolver), m_hosts(std::move(hosts)) {
    const std::string name(displayName(language));
    const bool isAppleScript = language == ScriptLanguage::applescript;
    m_manifest =
        AutomationManifest{
            .identifier = isAppleScript ? "applescript.run" : "jxa.run",
            .name = isAppleScript ? "Run AppleScript" : "Run JavaScript for Automation",
            .summary = "Runs " + name +
                       " source out of process and returns its result. Every application the "
                       "script addresses must be listed in targets (desktop-file ids); a script "
                       "with no target only computes. Shell, Objective-C bridge and file access "
                       "from the script need the bash runtime grant.",
            .family = "applescript",
            .input = {{"script", JSONSchema::string("The " + name + " source text.")},
                      {"targets",
                       JSONSchema::array(bundleIDSchema(),
                                         "Bundle identifiers of every application the script "
                                         "talks to. Empty for pure computation.")},
                      {"timeoutSeconds",
                       JSONSchema::number("Maximum run time in seconds (default 30).")}},
            .inputRequired = {"script"},
            .output = {{"result", JSONSchema::string("Result as text: AppleScript source form, or "
                                                     "the display string for JXA.")},
                       {"value", JSONSchema::any()},
                       {"parsed", JSONSchema::boolean(
                                      "True when value is a structured rendering of the result.")},
                       {"stderr", JSONSchema::string()},
                       {"language", JSONSchema::string()},
                       {"targets", JSONSchema::array(JSONSchema::string())}},
            .outputRequired = {"result", "parsed", "language", "targets"},
            .sideEffect = SideEffect::external,
            .tier = ApprovalTier::consequential,
            .permissions = {DesktopPermission::appleEvents},
            .timeoutSeconds = 120,
            .concurrency = ToolConcurrency::serial,
            .supportsDryRun = true,
            .idempotent = false,
            .outputIsUntrusted = true,
            .examples = {JSONValue::object(
                {{"script", isAppleScript
                                ? "tell application \"Finder\" to get name of startup disk"
                                : "Application(\"Finder\").startupDisk.name()"},
                 {"targets", JSONValue::array({"org.gnome.Nautilus"})}})},
        }
            .build();
}

ScriptRunTool::Plan ScriptRunTool::plan(const ToolInput& input) const {
    Plan plan;
    plan.script = nonEmptyString(input, "script");
    if (plan.script.size() > maxScriptBytes)
        throw ToolError::invalidInput("script is larger than 1 MB");
    plan.scan = ScriptTargetScanner::scan(plan.script, m_language);
    plan.targets = ScriptTargetScanner::verifiedTargets(
        plan.scan, input.strings("targets"),
        [&](std::string_view reference) { return m_resolver.bundleIDForReference(reference); },
        [&](std::string_view bundleID) { return m_resolver.canonicalBundleID(bundleID); });

    const ScriptScan& scan = plan.scan;
    auto& capabilities = plan.requirements.capabilities;
    capabilities.push_back(Capability::ScriptRuntime{std::string(rawValue(m_language))});
    for (const auto& target : plan.targets)
        capabilities.push_back(Capability::AppAutomation{target});
    if (scan.reachesShell())
        capabilities.push_back(Capability::ScriptRuntime{"bash"});
    if (scan.readsClipboard)
        capabilities.push_back(Capability::ClipboardRead{});
    if (scan.writesClipboard)
        capabilities.push_back(Capability::ClipboardWrite{});

    const bool consequential = !plan.targets.empty() || scan.reachesShell() || scan.opensLocation;
    plan.requirements.tier =
        consequential ? ApprovalTier::consequential : ApprovalTier::reversibleWrite;

    std::string summary = "Run a " + std::to_string(nonEmptyLines(plan.script)) + "-line " +
                          std::string(displayName(m_language)) + " script that ";
    if (plan.targets.empty()) {
        summary += "addresses no application";
    } else {
        summary += "controls ";
        for (std::size_t i = 0; i < plan.targets.size(); ++i)
            summary += (i ? ", " : "") + m_resolver.displayName(plan.targets[i]);
    }
    if (scan.reachesShell())
        summary += " and can run shell commands or native code";
    if (scan.opensLocation)
        summary += " and opens a URL";
    plan.requirements.summary = summary;
    return plan;
}

ToolRequirements ScriptRunTool::requirements(const ToolInput& input,
                                             const ToolExecutionContext&) const {
    return plan(input).requirements;
}

std::string ScriptRunTool::jxaEnvelope(std::string_view script) {
    return "(function () {\n  var __src = " + JSONValue(std::string(script)).serialized(false) +
           R"JS(;
  var __global = (typeof globalThis !== "undefined") ? globalThis : this;
  try {
    var __result = (0, eval)(__src);
    if (typeof __global.run === "function") {
      var __run = __global.run;
      if (!(delete __global.run)) { __global.run = undefined; }
      __result = __run([]);
    }
    var __json;
    try { __json = JSON.stringify(__result); } catch (__e) { __json = undefined; }
    var __display;
    if (typeof __result === "string") {
      __display = __result;
    } else {
      try { __display = Automation.getDisplayString(__result); }
      catch (__e) { __display = String(__result); }
    }
    if (__display === undefined || __display === null) { __display = ""; }
    return '{"ok":true,"value":' + (__json === undefined ? "null" : __json) +
      ',"serializable":' + (__json !== undefined) +
      ',"display":' + JSON.stringify(String(__display)) +
      ',"type":' + JSON.stringify(typeof __result) + '}';
  } catch (__error) {
    var __number = function (v) { return typeof v === "number" ? v : null; };
    var __has = __error !== null && __error !== undefined;
    return JSON.stringify({
      ok: false,
      name: String(__has ? __error.name : __error),
      message: String(__has ? __error.message : __error),
      line: __number(__has ? __error.line : null),
      column: __number(__has ? __error.column : null),
      errorNumber: __number(__has ? __error.errorNumber : null)
    });
  }
})())JS";
}

ScriptError ScriptRunTool::jxaCompileError(const std::string& script, const ScriptError& fallback,
                                           std::stop_token stop) const {
    const auto path = (std::filesystem::temp_directory_path() /
                       ("tarq-jxa-check-" + randomUUIDString() + ".scpt"))
                          .string();
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove{path};
    SubprocessOutput output;
    try {
        output = Subprocess::run(m_hosts.osacompile, {"-l", "JavaScript", "-o", path}, script, 10,
                                 maxHostOutput, stop);
    } catch (...) {
        return fallback;
    }
    ScriptError error = fallback;
    error.line.reset();
    error.column.reset();
    if (output.exitCode == 0) {
        error.isSyntax = false;
        return error;
    }
    const std::string stderrText = decoded(output.stderr);
    if (const auto found = regexGroups(R"(Error on line (\d+))", stderrText); !found.empty())
        error.line = std::stoll(*found.front()[1]);
    return error;
}

ToolResult ScriptRunTool::execute(const ToolInput& input,
                                  const ToolExecutionContext& context) const {
    const Plan plan = this->plan(input);
    if (input.dryRun)
        return ToolResult::simulated(
            JSONValue::object({{"language", rawValue(m_language)},
                               {"targets", JSONValue(JSONValue::Array(plan.targets.begin(),
                                                                      plan.targets.end()))},
                               {"wouldRun", true},
                               {"usesShell", plan.scan.reachesShell()}}),
            "Would: " + plan.requirements.summary);
    // No Apple-event consent exists here to ask about before the run.
    const double limit = waitSeconds(input, context, 30);
    const auto started = std::chrono::steady_clock::now();
    const bool isAppleScript = m_language == ScriptLanguage::applescript;
    const SubprocessOutput output = Subprocess::run(
        m_hosts.osascript,
        isAppleScript ? std::vector<std::string>{"-ss"}
                      : std::vector<std::string>{"-l", "JavaScript"},
        isAppleScript ? plan.script : jxaEnvelope(plan.script), limit, maxHostOutput, context.stop);
    if (output.timedOut)
        throw ToolError::timeout(limit);
    const std::string stdoutText = trimmedLineBreaks(decoded(output.stdout));
    const std::string stderrText(unicode::trimmedWhitespaceAndNewlines(decoded(output.stderr)));
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    const auto nameOf = [&](const std::string& id) { return m_resolver.displayName(id); };
    const auto fail = [&](const ScriptError& error) {
        return scriptFailure(error, plan.targets, nameOf).result();
    };

    std::string resultText;
    JSONValue value;
    bool parsed = false;
    if (isAppleScript) {
        if (output.exitCode != 0)
            return fail(ScriptError::parseOsascript(stderrText, plan.script));
        resultText = stdoutText;
        if (auto parsedValue = AppleScriptValueParser::parse(stdoutText)) {
            value = std::move(*parsedValue);
            parsed = true;
        }
    } else {
        std::optional<JSONValue> envelope;
        if (output.exitCode == 0) {
            try {
                envelope = JSONValue::parse(stdoutText);
            } catch (...) {
            }
        }
        const JSONValue* ok = envelope ? envelope->find("ok") : nullptr;
        if (!ok || !ok->isBool())
            return fail(ScriptError::parseOsascript(stderrText.empty() ? stdoutText : stderrText,
                                                    plan.script));
        if (!*ok->boolValue()) {
            ScriptError error = ScriptError::fromJXA(*envelope);
            if (error.isSyntax)
                error = jxaCompileError(plan.script, error, context.stop);
            return fail(error);
        }
        const JSONValue* member = envelope->find("value");
        value = member ? *member : JSONValue();
        const JSONValue* serializable = envelope->find("serializable");
        parsed = serializable && serializable->boolValue() == true;
        if (const JSONValue* display = envelope->find("display"); display && display->isString())
            resultText = *display->asString();
        else if (value.isString())
            resultText = *value.asString();
        else
            resultText = value.serialized(false);
    }

    const TruncatedText cut = truncated(resultText, maxResultBytes);
    if (cut.truncated) {
        value = JSONValue();
        parsed = false;
    }
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = JSONValue::object(
        {{"result", cut.text},
         {"value", value},
         {"parsed", parsed},
         {"stderr", firstCharacters(stderrText, 4000)},
         {"language", rawValue(m_language)},
         {"targets", JSONValue(JSONValue::Array(plan.targets.begin(), plan.targets.end()))},
         {"elapsedMs", static_cast<std::int64_t>(elapsedMs)}});
    result.summary = std::string(displayName(m_language)) + " finished in " +
                     std::to_string(elapsedMs) + " ms" +
                     (cut.text.empty() ? " with no result" : ": " + firstCharacters(cut.text, 120));
    result.truncated = cut.truncated || output.truncated;
    result.untrusted = true;
    return result;
}

} // namespace tarq::desktop
