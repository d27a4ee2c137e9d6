#pragma once

#include "core/Date.h"

#include <string>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::ui {

// Sample data for looking at screens without the user's data.
namespace PreviewEnvironment {
// Stores the six sample runs ("sample-0" to "sample-5", finished between
// about an hour and a day before `base`), six events each and one receipt
// each. Throws the store's errors; what was stored before a failure stays.
void seedRuns(persistence::TARQStore& store, Date base);
// A fresh data folder name in the system's temporary folder:
// "tarq-preview-" and eight upper-case hexadecimal digits.
std::string temporaryFolderName();
} // namespace PreviewEnvironment

} // namespace tarq::ui
