#pragma once

#include "core/RunReceipt.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::runs {

// The exported form of a run's receipt: its proposed file name and its bytes.
// Plain functions on values, any thread.
namespace ReceiptExport {
// "receipt-" + a slug of the title + "-" + the first 8 characters of the run
// id + "." + `ext`. The slug is the title lower-cased, every grapheme that is
// neither a letter nor a number made a dash, dashes collapsed and trimmed,
// then cut to 40 characters; "run" when nothing is left.
std::string fileName(const RunReceipt& receipt, std::string_view ext);
// The slug alone.
std::string slug(std::string_view title);
// Pretty JSON with sorted keys, "/" unescaped and ISO 8601 dates; the same
// bytes for the same receipt. Throws EncodingError for a date ISO text cannot
// show.
std::string json(const RunReceipt& receipt);
// RunReceipt::markdown() with its approvals said as approvalLines says them,
// their times left in ISO 8601 like every time of the file.
std::string markdown(const RunReceipt& receipt);
// One line of the receipt's approvals ("Approved (approveOnce) at <ISO 8601
// time>") with the answer in the approval card's words ("Allowed once at
// …") and the time as `time` writes it; what it cannot read stays as it is.
// `byEmergencyStop`: the emergency stop took the question away.
std::string approvalLine(std::string_view line, const std::function<std::string(Date)>& time,
                         bool byEmergencyStop = false);
// Every approval line of the receipt as approvalLine says it, the questions
// the emergency stop took away as it ended the run (the receipt's errors
// name it) said so.
std::vector<std::string> approvalLines(const RunReceipt& receipt,
                                       const std::function<std::string(Date)>& time);
} // namespace ReceiptExport

} // namespace tarq::features::runs
