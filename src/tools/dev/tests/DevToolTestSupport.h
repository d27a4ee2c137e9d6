#pragma once

// A call context over a temporary folder, and a way to ask a tool for its
// requirements and run it as the executor does, for the tests of the
// developer tools.

#include "core/ToolContracts.h"
#include "core/ToolError.h"
#include "tests/support/Printers.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq {
// Failure messages show a tool error by its code and message.
inline void PrintTo(const ToolError& error, std::ostream* out) {
    *out << error.failure().code << ": " << error.what();
}
} // namespace tarq

namespace tarq::tools::dev::support {

// The member `key` of an object, null when absent.
inline JSONValue member(const JSONValue& value, std::string_view key) {
    const auto* found = value.find(key);
    return found ? *found : JSONValue();
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ToolHarness {
public:
    ToolHarness() {
        std::filesystem::create_directories(work());
        context.runID = "run-1";
        context.callID = "call-1";
        context.workingDirectory = work().string();
        context.artifactsDirectory = (dir.path() / "artifacts").string();
        context.timeoutSeconds = 120;
        context.stop = m_stop.get_token();
        context.progress = [this](const ToolProgress& piece) {
            std::lock_guard lock(m_mutex);
            m_progress.push_back(piece);
        };
    }

    std::filesystem::path work() const { return dir.path() / "work"; }
    std::filesystem::path artifacts() const { return dir.path() / "artifacts"; }

    ToolRequirements requirements(const TARQTool& tool, const JSONValue& arguments) const {
        return tool.requirements(ToolInput{arguments}, context);
    }
    // Requirements first, then execute, as the executor calls them.
    ToolResult run(const TARQTool& tool, const JSONValue& arguments) const {
        const ToolInput input{arguments};
        (void)tool.requirements(input, context);
        return tool.execute(input, context);
    }
    // The ToolError the call throws, from requirements or execute.
    std::optional<ToolError> failure(const TARQTool& tool, const JSONValue& arguments) const {
        try {
            (void)run(tool, arguments);
        } catch (const ToolError& error) {
            return error;
        }
        return std::nullopt;
    }

    void stop() { m_stop.request_stop(); }
    std::stop_source& stopSource() { return m_stop; }

    std::vector<ToolProgress> progress() const {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }

    test::TempDir dir;
    ToolExecutionContext context;

private:
    std::stop_source m_stop;
    mutable std::mutex m_mutex;
    std::vector<ToolProgress> m_progress;
};

} // namespace tarq::tools::dev::support
