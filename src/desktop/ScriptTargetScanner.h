#pragma once

#include "core/Coding.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::desktop {

enum class ScriptLanguage { applescript, jxa };
TARQ_ENUM(ScriptLanguage, applescript, jxa);

// "AppleScript" or "JavaScript for Automation".
std::string_view displayName(ScriptLanguage language);

// What a static reading of one script found.
struct ScriptScan {
    std::vector<std::string> applicationReferences; // literal names/ids, first appearance
    std::vector<std::string> bundleIDReferences;    // AppleScript `application id "…"`
    bool usesCurrentApplication = false;
    bool usesShell = false;
    bool usesObjCBridge = false;
    bool usesFileIO = false;
    bool readsClipboard = false;
    bool writesClipboard = false;
    bool opensLocation = false;
    // JXA `includeStandardAdditions`: the script gives itself the shell and
    // file commands of the scripting additions.
    bool usesStandardAdditions = false;
    std::vector<std::string> dynamicConstructs; // sentences, first detection, no repeats

    bool needsShellRuntime() const { return usesShell || usesObjCBridge || usesFileIO; }
    // The script can reach the shell through the running process itself: the
    // bash runtime is asked for and the call is consequential.
    bool reachesShell() const {
        return needsShellRuntime() || usesCurrentApplication || usesStandardAdditions;
    }
    bool hasTargets() const {
        return !applicationReferences.empty() || !bundleIDReferences.empty();
    }
    bool operator==(const ScriptScan&) const = default;
};

// Reads AppleScript and JXA sources without running them: which applications
// they address and which risky facilities they use. Comments and string
// literals never count; anything that could address an application or run code
// the reading cannot see is a dynamic construct, and any dynamic construct
// refuses the run. Pure; callable from any thread.
struct ScriptTargetScanner {
    ScriptTargetScanner() = delete;

    static ScriptScan scan(std::string_view script, ScriptLanguage language);

    using Resolve = std::function<std::optional<std::string>(std::string_view reference)>;
    using Canonical = std::function<std::string(std::string_view bundleID)>;

    // The declared targets trimmed, validated, in canonical form, without
    // duplicates ignoring case (the first wins). Throws ToolError::invalidInput
    // when the scan holds a dynamic construct, a declared target is malformed,
    // or the script addresses an application not declared.
    static std::vector<std::string> verifiedTargets(const ScriptScan& scan,
                                                    const std::vector<std::string>& declared,
                                                    const Resolve& resolve,
                                                    const Canonical& canonical);

    // The masking step, exposed for tests: the text with each literal replaced
    // by "<index>" in double quotes and comments dropped, the literals, and the
    // indexes of interpolated templates. In JavaScript a regular expression
    // becomes the word "regularExpression", and the code of template
    // interpolations follows the text, each piece between "\n;" lines.
    struct Masked {
        std::string text;
        std::vector<std::string> literals;
        std::set<std::size_t> interpolated;
        // JavaScript: a slash that could start a regular expression or divide,
        // where the two readings mask the text differently.
        bool unclearRegularExpression = false;
        // JavaScript: templates nested deeper than the masking reads.
        bool nestedTooDeep = false;
    };
    static Masked maskAppleScript(std::string_view script);
    static Masked maskJavaScript(std::string_view script);
    // Scanning over an already masked text.
    static ScriptScan scanMaskedAppleScript(const Masked& masked);
    static ScriptScan scanMaskedJXA(const Masked& masked);
};

} // namespace tarq::desktop
