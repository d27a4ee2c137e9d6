#include "scheduler/SchedulerEngine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarq::scheduler {
namespace {

std::string wholeMilliseconds(Date instant) {
    return fmt::format("{}", static_cast<std::int64_t>(std::round(instant.unixMilliseconds())));
}

std::string policyText(const MissedRunPolicy& policy, bool hasOnTime) {
    if (std::holds_alternative<MissedRunCases::Skip>(policy))
        return "skip";
    if (std::holds_alternative<MissedRunCases::RunOnce>(policy))
        return hasOnTime ? "runOnce (covered by the on-time run)" : "runOnce";
    return fmt::format("runAll(max: {})", std::get<MissedRunCases::RunAll>(policy).max);
}

} // namespace

void SchedulerEngine::evaluate(const Schedule& schedule, Date now, TickSummary& summary) {
    const auto next = [&](Date after) {
        return nextFireDate(schedule.trigger, after, schedule.createdAt);
    };
    const auto latest = [&](Date after, Date atOrBefore) {
        return latestFireDate(schedule.trigger, after, atOrBefore, schedule.createdAt);
    };
    const Date start = schedule.lastEvaluatedAt.value_or(
        schedule.lastFiredAt.value_or(schedule.createdAt));

    // Nothing due: keep nextFireAt current, write only when it changed.
    const auto refresh = [&](std::optional<Date> upcoming) {
        if (upcoming == schedule.nextFireAt)
            return;
        writeBack(schedule.id, [&](Schedule& stored) { stored.nextFireAt = upcoming; });
    };
    if (!(start < now))
        return refresh(next(std::max(now, start)));
    const auto first = next(start);
    // No firing in (start, now], so the first after start is the first after now.
    if (!first || *first > now)
        return refresh(first);

    // Of the firings due at once only the newest is on time. The older ones
    // fell due while nothing evaluated the schedule (the computer was off or
    // the scheduler ended), even within the tolerance, and go by the
    // missed-run policy like any other missed firing. Firings are at least a
    // second apart, so everything a second before the newest is older.
    const Date tolerated =
        std::max(now.addingSeconds(-m_configuration.lateToleranceSeconds), start);
    std::vector<Date> onTime;
    if (const auto current = latest(tolerated, now))
        onTime.push_back(*current);
    const Date boundary =
        onTime.empty() ? tolerated : std::max(tolerated, onTime.back().addingSeconds(-1));

    // Everything this evaluation queues goes to the store in one batch.
    std::vector<QueueItem> batch;
    std::vector<Date> kept;
    if (start < boundary) {
        if (const auto newest = latest(start, boundary)) {
            std::int64_t count = 0;
            std::optional<Date> firstMissed;
            for (Date cursor = start; count < m_configuration.missedCountCap;) {
                const auto t = next(cursor);
                if (!t || *t > boundary)
                    break;
                if (!firstMissed)
                    firstMissed = *t;
                ++count;
                cursor = *t;
            }
            const bool exact = count < m_configuration.missedCountCap;
            const std::string countText = exact ? fmt::format("{}", count)
                                                : fmt::format("at least {}", count);
            const auto& policy = schedule.missedRunPolicy;
            if (std::holds_alternative<MissedRunCases::RunOnce>(policy) && onTime.empty()) {
                kept.push_back(*newest);
            } else if (const auto* all = std::get_if<MissedRunCases::RunAll>(&policy)) {
                const std::int64_t limit = std::min(count, all->max);
                kept.push_back(*newest);
                while (std::int64_t(kept.size()) < limit) {
                    const auto t = latest(start, kept.back().addingSeconds(-1));
                    if (!t)
                        break;
                    kept.push_back(*t);
                }
                std::ranges::reverse(kept);
            }
            for (const Date firing : kept) {
                batch.push_back(newQueueItem(
                    schedule, firing, now, QueueItem::dedupKeyFor(schedule.id, firing),
                    fmt::format("catch-up: scheduled for {}, missed while the scheduler was not "
                                "running",
                                firing.iso8601())));
            }
            if (!exact || count > std::int64_t(kept.size())) {
                const std::string notRun =
                    exact ? fmt::format("{}", count - std::int64_t(kept.size())) : countText;
                batch.push_back(newQueueItem(
                    schedule, *newest, now,
                    fmt::format("{}@missed-{}", schedule.id, wholeMilliseconds(*newest)),
                    fmt::format("missed: {} scheduled {} between {} and {} passed while the "
                                "scheduler was not running; {} not run (policy {})",
                                countText, exact && count == 1 ? "firing" : "firings",
                                firstMissed.value_or(*newest).iso8601(), newest->iso8601(), notRun,
                                policyText(policy, !onTime.empty())),
                    QueueItem::Status::skipped));
            }
        }
    }
    for (const Date firing : onTime) {
        batch.push_back(newQueueItem(schedule, firing, now,
                                     QueueItem::dedupKeyFor(schedule.id, firing),
                                     fmt::format("scheduled for {}", firing.iso8601())));
    }
    const auto stored = m_store.enqueueAll(batch);
    for (std::size_t index = 0; index < batch.size(); ++index) {
        if (!stored[index])
            continue;
        // Only the record of missed firings is queued as skipped.
        if (batch[index].status == QueueItem::Status::skipped)
            ++summary.skipped;
        else
            ++summary.enqueued;
    }

    std::optional<Date> newestFired;
    if (!onTime.empty())
        newestFired = onTime.back();
    else if (!kept.empty())
        newestFired = kept.back();
    const auto upcoming = next(now);
    writeBack(schedule.id, [&](Schedule& stored) {
        if (newestFired)
            stored.lastFiredAt = std::max(stored.lastFiredAt.value_or(*newestFired), *newestFired);
        stored.lastEvaluatedAt = now;
        stored.nextFireAt = upcoming;
    });
}

} // namespace tarq::scheduler
