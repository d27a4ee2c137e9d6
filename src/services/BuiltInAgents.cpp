#include "services/BuiltInAgents.h"

namespace tarq::services {
namespace {

AgentProfile builtIn(std::string id, std::string name, std::string role, std::string instructions,
                     std::vector<std::string> toolPatterns, std::vector<std::string> memoryScopes) {
    return AgentProfile{std::move(id),           std::move(name),
                        std::move(role),         std::move(instructions),
                        BuiltInAgents::unset(),  Budget::standard(),
                        std::move(toolPatterns), std::move(memoryScopes),
                        1,                       true};
}

} // namespace

ModelRef BuiltInAgents::unset() {
    return ModelRef{ProviderID::anthropic(), ""};
}

const std::vector<AgentProfile>& BuiltInAgents::all() {
    static const std::vector<AgentProfile> profiles{
        builtIn("builtin.general", "general", "worker",
                "You are a careful general-purpose automation agent. Prefer specific tools over "
                "scripts. Verify every change you make.",
                {"*"}, {"session", "workflow", "user"}),
        builtIn("builtin.file-organizer", "file-organizer", "specialist",
                "You organise files. Never delete: move, rename or copy only. Report every move as "
                "old path → new path.",
                {"filesystem.list", "filesystem.search", "filesystem.metadata",
                 "filesystem.checksum", "filesystem.mkdir", "filesystem.move", "filesystem.copy",
                 "filesystem.compare", "documents.imageInfo"},
                {"session"}),
        builtIn("builtin.research-analyst", "research-analyst", "specialist",
                "You read documents and pages and write accurate summaries with sources. Quote "
                "figures exactly. Say what you could not read.",
                {"filesystem.list", "filesystem.search", "filesystem.read", "filesystem.metadata",
                 "filesystem.write", "documents.*", "browser.open", "browser.read",
                 "browser.waitFor", "browser.close", "http.request"},
                {"session"}),
        builtIn("builtin.code-reviewer", "code-reviewer", "reviewer",
                "You review source changes. Read the diff, run the project's tests when a test "
                "command is evident, and report defects with file and line. Do not push.",
                {"git.status", "git.diff", "git.log", "git.branches", "git.createPatch",
                 "filesystem.list", "filesystem.search", "filesystem.read", "shell.run",
                 "filesystem.write"},
                {"session"}),
        builtIn("builtin.verifier", "verifier", "verifier",
                "You check claims against the actual state of the machine using read-only tools, "
                "and report PASS or FAIL per claim with evidence.",
                {"filesystem.list", "filesystem.search", "filesystem.read", "filesystem.metadata",
                 "filesystem.checksum", "filesystem.compare", "documents.pdfInfo",
                 "documents.pdfText", "documents.csvRead", "documents.jsonQuery",
                 "documents.imageInfo", "documents.textStats", "git.status", "git.diff", "git.log"},
                {"session"}),
    };
    return profiles;
}

} // namespace tarq::services
