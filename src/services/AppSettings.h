#pragma once

#include "core/Budget.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/ModelTypes.h"
#include "core/Permissions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq::services {

// The user's standing preferences: one document of the collection "settings"
// under the id "app". A plain value; whoever changes it saves the whole record
// back, and the last save wins.
struct AppSettings {
    static constexpr const char* documentID = "app";

    bool onboardingCompleted = false;
    std::optional<ModelRef> defaultModel;
    std::optional<ModelRef> plannerModel;
    std::optional<ModelRef> verifierModel;
    ExecutionMode defaultMode = ExecutionMode::guided;
    Budget defaultBudget = Budget::standard();
    double dailySpendLimitUSD = 5.0;
    std::optional<std::string> defaultWorkspace; // absolute folder
    bool notificationsEnabled = true;
    bool backgroundAgentEnabled = false;
    std::int64_t retentionDays = 90;
    // Finished runs older than retentionDays are removed every day, once the
    // person has been told so (Settings › Storage, or the first-run wizard's end).
    bool pruneHistoryDaily = true;
    bool retentionNoticeSeen = false;
    std::optional<Date> historyPrunedAt; // the last daily pass that ran
    bool allowScreenContentToProvider = false;
    std::string appearance = "system"; // "system", "light" or "dark"

    // The stored document read field by field, each bad field on its own: a
    // field whose value cannot be read keeps its default and its key is added
    // to `badKeys`, the others keep what was stored. Missing and null members
    // give defaults; unknown members are ignored. Throws DecodingError only
    // when `json` is not an object.
    static AppSettings decodeKeepingGoodFields(const JSONValue& json,
                                               std::vector<std::string>& badKeys);

    bool operator==(const AppSettings&) const = default;
};

// The stored form: the optional members only when present. Decoding is
// strict: a present member of the wrong type fails the whole record
// (DecodingError naming it).
JSONValue tarqEncode(const AppSettings& settings, DateForm dates);
AppSettings tarqDecode(std::type_identity<AppSettings>, const JSONValue& json, DateForm dates);

} // namespace tarq::services
