#pragma once

#include "features/runs/console/ConsoleBuffer.h"

#include "core/JSONValue.h"
#include "core/RunEvent.h"
#include "core/RunStatus.h"
#include "services/LiveHub.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::features::runs {

// Turns a run's stored events and live updates into console entries. Streamed
// text is joined into whole lines; a happening that both sources report (a tool
// start or finish by call id, streamed agent text or reasoning, a repeated
// status or usage text) is shown once. Statuses are said in the badges' words,
// as every other screen says them. Main thread; one per shown run.
class ConsoleAssembler {
public:
    std::vector<ConsoleEntry> lines(const RunEvent& event);
    std::vector<ConsoleEntry> lines(const services::LiveUpdate& update, Date time);
    // Whether the run is a workflow's, which goes on past a program's exit
    // code (a stored event names the workflow itself).
    void setOfWorkflow(bool ofWorkflow) { m_ofWorkflow = ofWorkflow; }
    // Commits the unfinished lines of `keys` (all, in the order they began,
    // when none are given).
    std::vector<ConsoleEntry> flushPartials(const std::vector<std::string>* keys, Date time);
    bool hasPartials() const { return !m_partial.empty(); }

    static std::string started(const std::string& toolID, const JSONValue& arguments);
    static std::string finished(const std::string& toolID, const std::string& status,
                                std::optional<std::int64_t> durationMs, const std::string& summary);
    static std::string usageText(const RunUsage& usage);
    static std::optional<std::string> usageText(const JSONValue& data);

    static constexpr std::size_t kArgumentsLength = 600; // characters

private:
    struct Partial {
        std::string text;
        Level level;
    };

    void feed(const std::string& key, std::string_view fragment, Level level, Date time,
              std::vector<ConsoleEntry>& out);
    void flushInto(const std::vector<std::string>* keys, Date time, std::vector<ConsoleEntry>& out);
    void statusLine(RunStatus status, Date time, std::vector<ConsoleEntry>& out);

    std::map<std::string, Partial> m_partial;
    std::vector<std::string> m_partialOrder;
    bool m_streamedAgentText = false;
    bool m_ofWorkflow = false;
    bool m_streamedReasoning = false;
    std::set<std::string> m_liveStarted;
    std::set<std::string> m_liveFinished;
    std::set<std::string> m_persistedStarted;
    std::set<std::string> m_persistedFinished;
    std::optional<std::string> m_lastStatus;
    std::optional<std::string> m_lastUsage;
};

} // namespace tarq::features::runs
