#include "features/runs/RunsListModel.h"

#include "persistence/TARQStore.h"
#include "ui/Background.h"

#include <algorithm>
#include <limits>

namespace tarq::features::runs {

RunPageReader runPagesOf(persistence::TARQStore& store) {
    // Keyset pages: a deep page costs what the first one does, and runs started
    // while the list grows never repeat a row in it.
    return [&store](std::int64_t limit, const std::optional<RunPageCursor>& after,
                    std::optional<RunStatus> status, const std::optional<std::string>& search) {
        return store.runsAfter(limit, after ? std::optional(after->id) : std::nullopt,
                               after ? after->queuedAt : Date(), status, std::nullopt, search);
    };
}

// What one fetch read, handed from the worker to the main thread.
struct RunsListModel::Fetch {
    std::uint64_t generation = 0;
    std::vector<RunRecord> rows; // the matches read by this fetch, in store order
    std::optional<RunPageCursor> after;
    bool hasMore = true;
    std::optional<std::string> error;
    bool superseded = false;
    bool newestFirst = true;
};

namespace {

struct FetchPlan {
    RunFilter filter;
    std::size_t wanted = 0; // matches this fetch should add
    std::optional<RunPageCursor> after;
    bool hasMore = true;
    std::int64_t pageSize = 60;
};

} // namespace

RunsListModel::RunsListModel(RunPageReader pages, std::int64_t pageSize, QObject* parent)
    : QObject(parent), m_pages(std::move(pages)), m_pageSize(std::max<std::int64_t>(pageSize, 1)),
      m_generation(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

RunsListModel::~RunsListModel() = default;

void RunsListModel::setFilter(RunFilter filter) {
    if (filter == m_filter)
        return;
    m_filter = std::move(filter);
    Q_EMIT filterChanged();
}

void RunsListModel::reload() {
    ++*m_generation;
    m_after.reset();
    setHasMore(true);
    start(m_filter.newestFirst ? static_cast<std::size_t>(m_pageSize)
                               : std::numeric_limits<std::size_t>::max(),
          false);
}

void RunsListModel::refresh() {
    if (m_isLoading)
        return;
    ++*m_generation;
    m_after.reset();
    setHasMore(true);
    start(m_filter.newestFirst ? std::max(static_cast<std::size_t>(m_pageSize), m_rows.size())
                               : std::numeric_limits<std::size_t>::max(),
          false);
}

void RunsListModel::loadMore() {
    if (!m_hasMore || m_isLoading || !m_filter.newestFirst)
        return;
    start(static_cast<std::size_t>(m_pageSize), true);
}

void RunsListModel::start(std::size_t wanted, bool extend) {
    setIsLoading(true);
    FetchPlan plan{m_filter, wanted, m_after, m_hasMore, m_pageSize};
    const std::uint64_t generation = m_generation->load();
    std::function<Fetch()> work = [plan = std::move(plan), generation, pages = m_pages,
                                   current = m_generation]() {
        Fetch fetch{generation, {}, plan.after, plan.hasMore, std::nullopt, false,
                    plan.filter.newestFirst};
        const std::optional<std::string> search =
            plan.filter.search.empty() ? std::nullopt : std::optional(plan.filter.search);
        const std::optional<RunStatus> status = plan.filter.storeStatus();
        const std::optional<Date> stopBefore =
            plan.filter.from ? std::optional(plan.filter.from->addingSeconds(-86'400))
                             : std::nullopt;
        std::int64_t scanned = 0;
        while (fetch.rows.size() < plan.wanted && fetch.hasMore) {
            std::vector<RunRecord> page;
            try {
                page = pages(plan.pageSize, fetch.after, status, search);
            } catch (...) {
                fetch.error = ui::describeCurrentException();
                fetch.superseded = current->load() != generation;
                return fetch;
            }
            if (current->load() != generation) {
                fetch.superseded = true;
                return fetch;
            }
            const auto count = static_cast<std::int64_t>(page.size());
            if (!page.empty())
                fetch.after = RunPageCursor{page.back().id, page.back().queuedAt};
            scanned += count;
            if (count < plan.pageSize)
                fetch.hasMore = false;
            if (stopBefore && !page.empty() && page.back().queuedAt < *stopBefore)
                fetch.hasMore = false;
            for (auto& run : page)
                if (plan.filter.matches(run))
                    fetch.rows.push_back(std::move(run));
            if (scanned >= kScanLimit)
                fetch.hasMore = false;
            if (scanned >= kNewestFirstScanLimit && plan.filter.newestFirst)
                break;
        }
        return fetch;
    };
    ui::runInBackground<Fetch>(this, std::move(work),
                               [this, extend](std::expected<Fetch, std::string> result) {
                                   // The worker catches the store's errors itself.
                                   if (result)
                                       apply(std::move(*result), extend);
                               });
}

void RunsListModel::apply(Fetch result, bool extend) {
    if (result.superseded || result.generation != m_generation->load())
        return;
    m_after = std::move(result.after);
    setHasMore(result.hasMore);
    setIsLoading(false);
    if (extend) {
        if (!result.rows.empty()) {
            std::vector<RunRecord> rows = m_rows;
            rows.insert(rows.end(), std::make_move_iterator(result.rows.begin()),
                        std::make_move_iterator(result.rows.end()));
            setRows(std::move(rows));
        }
    } else {
        if (!result.newestFirst)
            std::reverse(result.rows.begin(), result.rows.end());
        setRows(std::move(result.rows));
    }
    setLoadError(result.error ? std::optional(QString::fromStdString(*result.error))
                              : std::nullopt);
    Q_EMIT fetched();
}

void RunsListModel::setRows(std::vector<RunRecord> rows) {
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    Q_EMIT rowsChanged();
}

void RunsListModel::setHasMore(bool hasMore) {
    if (hasMore == m_hasMore)
        return;
    m_hasMore = hasMore;
    Q_EMIT hasMoreChanged();
}

void RunsListModel::setIsLoading(bool loading) {
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void RunsListModel::setLoadError(std::optional<QString> error) {
    if (error == m_loadError)
        return;
    m_loadError = std::move(error);
    Q_EMIT loadErrorChanged();
}

} // namespace tarq::features::runs
