#include "features/scheduler/QueueWording.h"

#include "ui/Format.h"

#include <fmt/format.h>

#include <regex>

namespace tarq::features::scheduler {
namespace {

using ::tarq::scheduler::QueueItem;

constexpr std::string_view kSeparator = " \u2014 "; // the engine's " — " before a later turn

std::string localTime(const std::string& iso) {
    const auto date = Date::fromISO8601(iso);
    return date ? ui::Format::dateTime(*date) : iso;
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// The card's words for a policy as the engine names it in a record.
std::string policyWords(const std::string& policy) {
    static const std::regex runAll(R"(runAll\(max: (-?\d+)\))");
    std::smatch match;
    if (policy == "skip")
        return "Skip missed runs";
    if (policy == "runOnce")
        return "Run once for the latest missed time";
    if (policy == "runOnce (covered by the on-time run)")
        return "Run once for the latest missed time; the run on time stood in for them";
    if (std::regex_match(policy, match, runAll))
        return fmt::format("Catch up, at most {} missed runs", match[1].str());
    if (policy == "skipIfRunning")
        return "Skip if still running";
    return policy;
}

// "N", or "at least N" when the engine stopped counting.
struct Count {
    std::int64_t value = 0;
    bool atLeast = false;
};

Count countOf(const std::string& text) {
    constexpr std::string_view prefix = "at least ";
    const bool atLeast = text.starts_with(prefix);
    return {std::stoll(atLeast ? text.substr(prefix.size()) : text), atLeast};
}

std::string missedRecord(const std::smatch& match) {
    const Count missed = countOf(match[1].str());
    const Count notRun = countOf(match[4].str());
    const std::string first = localTime(match[2].str());
    const std::string last = localTime(match[3].str());
    std::string head;
    if (!missed.atLeast && missed.value == 1)
        head = fmt::format("1 run was missed at {}", last);
    else
        head = fmt::format("{}{} were missed between {} and {}", missed.atLeast ? "At least " : "",
                           ui::Format::counted(missed.value, "run", "runs"), first, last);
    std::string outcome;
    if (notRun.atLeast)
        outcome = fmt::format("at least {} did not run", ui::Format::number(notRun.value));
    else if (notRun.value == missed.value && !missed.atLeast)
        outcome = missed.value == 1 ? "it did not run" : "none of them ran";
    else
        outcome = fmt::format("{} did not run", ui::Format::number(notRun.value));
    return fmt::format("{} while no scheduler was running; {} ({})", head, outcome,
                       policyWords(match[5].str()));
}

std::string base(const std::string& reason) {
    static const std::regex scheduled(R"(scheduled for (\S+))");
    static const std::regex catchUp(
        R"(catch-up: scheduled for (\S+), missed while the scheduler was not running)");
    // Records written before the engine counted in words say "firing(s)".
    static const std::regex missed(
        R"(missed: ((?:at least )?\d+) scheduled firing(?:s|\(s\))? between (\S+) and (\S+) passed while )"
        R"(the scheduler was not running; ((?:at least )?\d+) not run \(policy (.+)\))");
    static const std::regex login(R"(login: session started (\d+) s ago)");
    std::smatch match;
    if (std::regex_match(reason, match, scheduled))
        return "Scheduled for " + localTime(match[1].str());
    if (std::regex_match(reason, match, catchUp))
        return fmt::format("Catching up the run of {}, missed while no scheduler was running",
                           localTime(match[1].str()));
    if (std::regex_match(reason, match, missed))
        return missedRecord(match);
    if (reason ==
        "skipped: a previous run of this workflow was still active (policy skipIfRunning)")
        return "Not run: a run of this workflow was still going (Skip if still running)";
    if (reason == "schedule removed")
        return "Not run: the schedule was deleted";
    if (reason == "schedule disabled")
        return "Not run: the schedule was switched off";
    if (reason == "manual: run now")
        return "Started by hand";
    if (std::regex_match(reason, match, login))
        return fmt::format("Login: the session had started {} before",
                           ui::Format::duration(std::stod(match[1].str())));
    return capitalised(reason);
}

} // namespace

std::string QueueWording::reason(const QueueItem& item) {
    // The engine appends later turns (" — waiting for approval", " — canceled").
    std::string text = item.reason;
    std::string turns;
    for (bool found = true; found;) {
        found = false;
        for (const std::string_view turn : {"waiting for approval", "canceled"}) {
            const std::string suffix = std::string(kSeparator) + std::string(turn);
            if (text.ends_with(suffix)) {
                turns = suffix + turns;
                text.resize(text.size() - suffix.size());
                found = true;
            }
        }
    }
    if (text.empty())
        return capitalised(turns.empty() ? text : turns.substr(kSeparator.size()));
    return base(text) + turns;
}

} // namespace tarq::features::scheduler
