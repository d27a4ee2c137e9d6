#pragma once

#include "core/Date.h"

#include <memory>
#include <string>

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::security {
class PolicyEngine;
}
namespace tarq::services {
class RunManager;
class TARQServices;
class WorkflowService;
} // namespace tarq::services

namespace tarq::ui {

class AppModel;
class PreviewServices;

// Sample data for looking at screens without the user's data.
namespace PreviewEnvironment {
// The keyring service of previews, apart from the application's own.
inline constexpr const char* kKeyringService = "tarqapp.automation.preview";

// A started application state over a services container booted in a new
// data folder of the system's temporary folder (left behind afterwards),
// with the samples stored when `seed`; the onboarding sheet hidden whatever
// the settings say. Main thread; waits for the model's start in a local
// event loop. Throws what booting or storing a sample throws.
std::unique_ptr<AppModel> make(bool seed);
// The same over a container the caller booted (tests give a private keyring
// and signal).
std::unique_ptr<AppModel> make(std::shared_ptr<services::TARQServices> services, bool seed);
// The same over the preview back end without a workflow service (no sample
// workflows).
std::unique_ptr<AppModel> make(std::shared_ptr<PreviewServices> services, bool seed);

// Stores every sample: the runs with their events and receipts, the three
// built-in workflows when there is a workflow service (one that fails is
// skipped), the two grants (a refused one is skipped) and the settings.
// Throws the store's errors; what was stored before a failure stays.
void seed(persistence::TARQStore& store, security::PolicyEngine& policy,
          services::RunManager& runs, services::WorkflowService* workflows);
// Stores the six sample runs ("sample-0" to "sample-5", finished between
// about an hour and a day before `base`), six events each and one receipt
// each.
void seedRuns(persistence::TARQStore& store, Date base);
// A fresh data folder name in the system's temporary folder:
// "tarq-preview-" and eight upper-case hexadecimal digits.
std::string temporaryFolderName();
} // namespace PreviewEnvironment

} // namespace tarq::ui
