#include "services/AppSettings.h"

namespace tarq::services {
namespace {

// Visits every field with its key, in declaration order.
template <class Settings, class Visit> void eachField(Settings& settings, Visit&& visit) {
    visit("onboardingCompleted", settings.onboardingCompleted);
    visit("defaultModel", settings.defaultModel);
    visit("plannerModel", settings.plannerModel);
    visit("verifierModel", settings.verifierModel);
    visit("defaultMode", settings.defaultMode);
    visit("defaultBudget", settings.defaultBudget);
    visit("dailySpendLimitUSD", settings.dailySpendLimitUSD);
    visit("defaultWorkspace", settings.defaultWorkspace);
    visit("notificationsEnabled", settings.notificationsEnabled);
    visit("backgroundAgentEnabled", settings.backgroundAgentEnabled);
    visit("retentionDays", settings.retentionDays);
    visit("pruneHistoryDaily", settings.pruneHistoryDaily);
    visit("retentionNoticeSeen", settings.retentionNoticeSeen);
    visit("historyPrunedAt", settings.historyPrunedAt);
    visit("allowScreenContentToProvider", settings.allowScreenContentToProvider);
    visit("appearance", settings.appearance);
}

// A present, non-null member replaces the default; the rest keep it.
template <class T> void readPresent(const ObjectReader& reader, std::string_view key, T& field) {
    if constexpr (coding_detail::isOptional<T>) {
        field = reader.decodeIfPresent<typename T::value_type>(key);
    } else {
        if (auto value = reader.decodeIfPresent<T>(key))
            field = std::move(*value);
    }
}

} // namespace

JSONValue tarqEncode(const AppSettings& settings, DateForm dates) {
    ObjectWriter writer(dates);
    eachField(settings, [&](std::string_view key, const auto& field) { writer.add(key, field); });
    return std::move(writer).finish();
}

AppSettings tarqDecode(std::type_identity<AppSettings>, const JSONValue& json, DateForm dates) {
    ObjectReader reader(json, dates);
    AppSettings settings;
    eachField(settings, [&](std::string_view key, auto& field) { readPresent(reader, key, field); });
    return settings;
}

AppSettings AppSettings::decodeKeepingGoodFields(const JSONValue& json,
                                                 std::vector<std::string>& badKeys) {
    ObjectReader reader(json, DateForm::referenceSeconds);
    AppSettings settings;
    eachField(settings, [&](std::string_view key, auto& field) {
        try {
            readPresent(reader, key, field);
        } catch (const DecodingError&) {
            badKeys.emplace_back(key);
        }
    });
    return settings;
}

} // namespace tarq::services
