#pragma once

#ifndef Q_MOC_RUN
#include "features/runs/RunFilter.h"
#include "core/RunRecord.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#endif

#include <QObject>
#include <QString>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::features::runs {

// Where a page of the history starts: after the last run of the page before.
struct RunPageCursor {
    std::string id;
    Date queuedAt;
};

// One page of the run history, newest queued first: limit, the run the page
// follows (none: the first page), the one status and the search text the
// store filters by. Runs on a worker; throws the store's errors.
using RunPageReader = std::function<std::vector<RunRecord>(
    std::int64_t limit, const std::optional<RunPageCursor>& after, std::optional<RunStatus> status,
    const std::optional<std::string>& search)>;

RunPageReader runPagesOf(persistence::TARQStore& store);

// The run history of the Runs section: read from the store page by page
// (newest first), filtered in memory, grown on demand and re-read when the
// store changes. A newest-first fetch stops after about 4,000 scanned records,
// an oldest-first one after 50,000 (oldest first shows the whole history read
// at once, reversed); a `from` bound stops reading one day past it.
//
// Main thread only; the pages are read on a worker. Reload and refresh start a
// new generation: a fetch overtaken by a newer one changes nothing at all, not
// even the error text. refresh() and loadMore() do nothing while a fetch runs.
// Each property's signal fires only when the value changed; `fetched` fires
// after every fetch of the current generation has been applied.
class RunsListModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kNewestFirstScanLimit = 4'000;
    static constexpr std::int64_t kScanLimit = 50'000;

    RunsListModel(RunPageReader pages, std::int64_t pageSize, QObject* parent = nullptr);
    ~RunsListModel() override;

    const std::vector<RunRecord>& rows() const noexcept { return m_rows; }
    bool hasMore() const noexcept { return m_hasMore; }
    bool isLoading() const noexcept { return m_isLoading; }
    const std::optional<QString>& loadError() const noexcept { return m_loadError; }
    const RunFilter& filter() const noexcept { return m_filter; }
    std::int64_t pageSize() const noexcept { return m_pageSize; }

    // Stores the filter; reloading is the caller's choice.
    void setFilter(RunFilter filter);

    void reload();
    void refresh();
    void loadMore();

Q_SIGNALS:
    void rowsChanged();
    void hasMoreChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void filterChanged();
    void fetched();

private:
    struct Fetch;
    void start(std::size_t wanted, bool extend);
    void apply(Fetch result, bool extend);
    void setRows(std::vector<RunRecord> rows);
    void setHasMore(bool hasMore);
    void setIsLoading(bool loading);
    void setLoadError(std::optional<QString> error);

    const RunPageReader m_pages;
    const std::int64_t m_pageSize;
    // The current generation, read by workers so that an overtaken fetch stops
    // after its pending page.
    const std::shared_ptr<std::atomic<std::uint64_t>> m_generation;
    std::optional<RunPageCursor> m_after; // where the next load-more reads

    std::vector<RunRecord> m_rows;
    bool m_hasMore = true;
    bool m_isLoading = false;
    std::optional<QString> m_loadError;
    RunFilter m_filter;
};

} // namespace tarq::features::runs
