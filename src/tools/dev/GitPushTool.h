#pragma once

#include "core/ToolContracts.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// Where a git remote points: a network host (lower case, no user or port) or
// a folder on this computer (canonical path).
struct GitRemoteTarget {
    enum class Kind { host, local };
    Kind kind = Kind::host;
    std::string value;

    bool operator==(const GitRemoteTarget&) const = default;

    // The destination of a remote URL, or nothing when none can be told or the
    // transport is not one git.push uses (only https and ssh URLs, scp-style
    // addresses, file URLs and paths; never "transport::address" helpers).
    static std::optional<GitRemoteTarget> parse(std::string_view url, const std::string& repository);
    // The URL without its password, and without the user for http(s).
    static std::string sanitized(std::string_view url);
    // Why git.push will not use the URL's transport, or nothing.
    static std::optional<std::string> transportRefusal(std::string_view url);
};

// The remote's push URL as the repository's configuration file writes it
// ("pushurl" before "url"), read from the files without running git; nothing
// when there is none. Follows a ".git" file and "commondir"; reads a bare
// repository's own config.
std::optional<std::string> configuredRemoteURL(const std::string& repository, std::string_view remote);

// git.push: one branch to a configured remote. The destination is read from
// the configuration before approval and asked of git again before the push; a
// rewrite to anywhere else is refused. Hooks, prompts, signing programs and
// transports other than https, ssh and file are switched off on the command
// line. A push to a folder runs in the sandbox; a push to a host runs outside
// it, since it needs the user's ssh keys and network. Stateless.
class GitPushTool : public TARQTool {
public:
    struct Plan {
        std::string repo;
        std::string remote;
        std::string url;
        GitRemoteTarget target;
        std::optional<std::string> branch;
    };

    explicit GitPushTool(ProcessRunner& runner);

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    static Plan plan(const ToolInput& input, const ToolExecutionContext& context);

private:
    ProcessRunner& m_runner;
    ToolManifest m_manifest;
};

} // namespace tarq::tools::dev
