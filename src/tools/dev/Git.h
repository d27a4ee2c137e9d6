#pragma once

#include "tools/ProcessOutput.h"
#include "tools/ProcessSpec.h"

#include "core/JSONSchema.h"
#include "core/JSONValue.h"
#include "core/ToolContracts.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// How the git tools run git: always /usr/bin/git, with fixed leading options
// that keep a repository's configuration from starting programs of its own
// (file-system monitor) or changing output, a fixed environment without
// prompts or pagers, in a sandbox without network that may write only the
// given roots. A command run without write roots is a read, and a read starts
// no program the repository names: no hooks, no signature checks, no filter
// drivers. Commands pass what only they take themselves: --no-textconv and
// --no-ext-diff, and --ignore-submodules=dirty for status and diff, since the
// drivers a submodule's own configuration names are not known here.
// Stateless; any thread.
struct Git {
    Git() = delete;

    static constexpr std::string_view executable = "/usr/bin/git";
    static constexpr std::int64_t outputCap = 4'000'000;

    // "-c core.fsmonitor=false -c core.quotepath=false -c color.ui=false".
    static const std::vector<std::string>& leadingArguments();
    // What a read adds to them: "-c core.hooksPath=/dev/null -c log.showSignature=false".
    static const std::vector<std::string>& readingArguments();
    // The variables that switch off every filter driver `listing` names (the
    // output of `git config -z --get-regexp ^filter\.`): empty clean, smudge and
    // process commands, not required, as GIT_CONFIG_COUNT entries, which take
    // any name as it stands. None when it names none.
    static std::map<std::string, std::string> filterOverrides(std::string_view listing);
    // The child's variables; GIT_OPTIONAL_LOCKS=0 when it writes nothing.
    static std::map<std::string, std::string> environment(bool writes);

    // The ProcessSpec of one git command on `repo`: leading arguments, "-C",
    // repo, `arguments`; confined to `writeRoots`, no network.
    static ProcessSpec spec(const std::string& repo, const std::vector<std::string>& arguments,
                            const ToolExecutionContext& context,
                            const std::vector<std::string>& writeRoots, std::int64_t maxBytes);

    // Runs one command and returns its output when it exited with 0. A read
    // (no write roots) gets the reading arguments too, and first lists the
    // repository's filter drivers to switch them off. Throws
    // requireDirectory's errors, the runner's, invalidInput "<repo> is not a
    // git repository", processFailed, timeout or canceled.
    static ProcessOutput checked(const std::string& repo, const std::vector<std::string>& arguments,
                                 const ToolExecutionContext& context, ProcessRunner& runner,
                                 const std::vector<std::string>& writeRoots, std::int64_t maxBytes);
    // As checked, but an exit other than 0 is returned; only a time-out or a
    // cancellation throws.
    static ProcessOutput unchecked(const std::string& repo, const std::vector<std::string>& arguments,
                                   const ToolExecutionContext& context, ProcessRunner& runner,
                                   const std::vector<std::string>& writeRoots,
                                   std::int64_t maxBytes);

    // Throws invalidInput "<what> is not a valid git revision or name" unless
    // `text` is a revision, range or name of at most 250 characters that does
    // not begin with "-" or "@".
    static void checkRef(std::string_view text, std::string_view what);

    // The document of `git status --porcelain=v2 --branch -z`: branch, oid,
    // upstream, ahead, behind, clean, staged, unstaged, untracked, conflicted.
    // Records it does not know are skipped.
    static JSONValue::Object parseStatus(std::string_view listing);

    // The "path" argument of every git tool.
    static const JSONSchema& repoPath();
    // The repository folder of a call: "path" canonical against the working
    // folder, else the working folder with links resolved.
    static std::string repository(const ToolInput& input, const ToolExecutionContext& context);

    // The diff selection of a call appended to `base`: "--staged", the range,
    // "--" and the paths made absolute against `repo`. Throws invalidInput
    // "give staged or range, not both", the range check's error, or "<path> is
    // outside the repository".
    static std::vector<std::string> diffArguments(const ToolInput& input, const std::string& repo,
                                                  std::vector<std::string> base);

    // The repository as people see it ("~" for home).
    static std::string display(const std::string& repo);
};

} // namespace tarq::tools::dev
