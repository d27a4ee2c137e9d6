#pragma once

#include "tools/files/ZipArchive.h"

#include "core/PathResolver.h"
#include "core/ToolContracts.h"
#include "core/ToolError.h"
#include "tests/support/Printers.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarq {
inline void PrintTo(const ToolError& error, std::ostream* out) {
    *out << error.failure().code << ": " << error.what();
}
} // namespace tarq

namespace tarq::tools::test {

namespace fs = std::filesystem;

// A temporary home for the file tools: a resolver whose home is <temp>/home,
// so the protected locations below it (.ssh, .gnupg ...) are stand-ins the
// tests may create; a working folder <temp>/home/work and an artifacts folder.
class FileToolTest : public ::testing::Test {
protected:
    FileToolTest()
        : m_paths(PathResolver::Options{.home = (m_temp / "home").string(),
                                        .dataFolder = (m_temp / "home/data").string()}) {
        fs::create_directories(home() / "work");
        fs::create_directories(m_temp / "artifacts");
        m_context.workingDirectory = (home() / "work").string();
        m_context.artifactsDirectory = (m_temp / "artifacts").string();
        m_context.timeoutSeconds = 30;
    }

    fs::path home() const { return m_temp / "home"; }
    std::string work(const std::string& relative = "") const {
        return relative.empty() ? (home() / "work").string() : (home() / "work" / relative).string();
    }
    // Writes a file below the working folder, creating its folders.
    std::string file(const std::string& relative, const std::string& contents) const {
        const fs::path target = home() / "work" / relative;
        fs::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << contents;
        return target.string();
    }
    std::string folder(const std::string& relative) const {
        fs::create_directories(home() / "work" / relative);
        return work(relative);
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string shown(const std::string& path) const { return m_paths.display(path); }

    // A zip package at `path` (below the working folder when relative) whose
    // entries are (name, contents) in order; a name ending in "/" is a folder,
    // contents starting with "->" make a symbolic link to the rest.
    std::string zipOf(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& entries) const {
        const auto target = path.starts_with('/') ? path : work(path);
        fs::create_directories(fs::path(target).parent_path());
        const auto parts = m_temp / "zip-parts";
        fs::create_directories(parts);
        ZipWriter zip(target);
        int index = 0;
        for (const auto& [name, data] : entries) {
            if (name.ends_with('/')) {
                zip.addDirectory(name, 0755);
            } else if (data.starts_with("->")) {
                zip.addSymlink(name, data.substr(2));
            } else {
                const auto part = (parts / std::to_string(index++)).string();
                std::ofstream(part, std::ios::binary) << data;
                zip.addFile(name, part, 0644);
            }
        }
        zip.close({});
        return target;
    }

    ToolRequirements requirements(const TARQTool& tool, JSONValue arguments) const {
        return tool.requirements(ToolInput{std::move(arguments)}, m_context);
    }
    // Requirements, then execute, as the executor calls a tool; the arguments
    // and a real call's output must follow the manifest's schemas.
    ToolResult call(const TARQTool& tool, JSONValue arguments, bool dryRun = false) const {
        EXPECT_TRUE(tool.manifest().inputSchema.validate(arguments).empty())
            << arguments.serialized();
        const ToolInput input{std::move(arguments), dryRun};
        tool.requirements(input, m_context);
        auto result = tool.execute(input, m_context);
        if (result.status == ToolStatus::succeeded) {
            EXPECT_TRUE(tool.manifest().outputSchema.validate(result.output).empty())
                << result.output.serialized();
        }
        return result;
    }
    // The ToolError that requirements or execute throws; nullopt when it succeeds.
    std::optional<ToolError> failure(const TARQTool& tool, JSONValue arguments,
                                     bool dryRun = false) const {
        try {
            call(tool, std::move(arguments), dryRun);
        } catch (const ToolError& error) {
            return error;
        }
        return std::nullopt;
    }

    tarq::test::TempDir m_temp;
    PathResolver m_paths;
    ToolExecutionContext m_context;
};

} // namespace tarq::tools::test
