#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::test {

// The variable that tells racing children where their start file is.
inline constexpr const char* kRaceStartFile = "TARQ_RACE_START";

// In a child body of a race: waits until the race starts; false when it never does.
inline bool waitForRaceStart() {
    return eventually([] { return std::filesystem::exists(std::getenv(kRaceStartFile)); });
}

// Several children running one body at the same moment, as far as processes
// can: each starts, gets ready and waits in waitForRaceStart() until start().
class ChildRace {
public:
    struct Finish {
        std::optional<int> status; // nothing when it did not end in time
        std::string output;
    };

    ChildRace(const std::string& body, int count, const std::filesystem::path& folder,
              std::map<std::string, std::string> environment)
        : m_startFile(folder / "race-start") {
        environment.emplace(kRaceStartFile, m_startFile.string());
        for (int i = 0; i < count; ++i)
            m_children.push_back(std::make_unique<ChildProcess>(body, environment));
    }

    void start() const { std::ofstream(m_startFile).flush(); }

    // Each child's end, in the order they were started.
    std::vector<Finish> finish(std::chrono::milliseconds timeout) {
        std::vector<Finish> ends;
        for (auto& child : m_children) {
            const auto status = child->waitForExit(timeout);
            ends.push_back({status, status ? child->output() : std::string()});
        }
        return ends;
    }

    // How many children ended with each status (-1 for those that did not end).
    static std::map<int, int> tally(const std::vector<Finish>& ends) {
        std::map<int, int> counts;
        for (const auto& end : ends)
            ++counts[end.status.value_or(-1)];
        return counts;
    }
    // Every child's output, for a failure message.
    static std::string outputs(const std::vector<Finish>& ends) {
        std::string all;
        for (const auto& end : ends)
            all += end.output;
        return all;
    }

private:
    std::filesystem::path m_startFile;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

} // namespace tarq::test
