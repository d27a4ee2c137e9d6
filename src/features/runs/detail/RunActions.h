#pragma once

#include "core/RunRecord.h"

namespace tarq::features::runs {

// Which controls the run detail's action row shows, decided from the run, whether
// this process drives it, the retry plan, the receipt and the retry in flight.
struct RunActions {
    bool spinner = false;
    bool pause = false;
    bool resume = false;
    bool stop = false;
    bool recover = false;
    bool retry = false;
    bool retryEnabled = false;
    bool exportReceipt = false; // the More menu's two export entries
    bool deleteRun = false;     // the More menu's delete entry
    // Copy run id and the More menu itself are always there.

    bool operator==(const RunActions&) const = default;
};

// Pause and resume for an agent run this process drives (running or paused);
// Stop for any live run it drives; Recover for RECOVERY_REQUIRED only (which
// never has a retry plan, so shows no Retry); Retry with a plan, disabled
// while a retry starts; export with a receipt; delete for an ended run.
RunActions runActions(const RunRecord& run, bool activeHere, bool hasRetry, bool hasReceipt,
                      bool busy);

} // namespace tarq::features::runs
