#include "services/StoreAgentDirectory.h"

#include "services/BuiltInAgents.h"
#include "services/Collections.h"

#include "core/Log.h"
#include "core/Unicode.h"

#include <algorithm>
#include <set>

namespace tarq::services {

std::vector<AgentProfile> StoreAgentDirectory::all() {
    std::vector<AgentProfile> stored;
    try {
        stored = m_store.all<AgentProfile>(Collections::agents);
    } catch (const std::exception& error) {
        Logger("services").error("agent profiles could not be read: {}", error.what());
    }
    std::set<std::string> storedIDs;
    for (const auto& profile : stored)
        storedIDs.insert(profile.id);

    std::vector<AgentProfile> profiles;
    for (const auto& profile : BuiltInAgents::all()) {
        if (!storedIDs.contains(profile.id))
            profiles.push_back(profile);
    }
    std::vector<std::pair<std::string, AgentProfile>> keyed;
    for (auto& profile : stored)
        keyed.emplace_back(unicode::normalizedNFC(profile.name), std::move(profile));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, AgentProfile>::first);
    for (auto& [key, profile] : keyed)
        profiles.push_back(std::move(profile));
    return profiles;
}

std::optional<AgentProfile> StoreAgentDirectory::profile(const std::string& name) {
    for (auto& profile : all()) {
        if (profile.name == name || profile.id == name)
            return std::move(profile);
    }
    return std::nullopt;
}

std::vector<std::string> StoreAgentDirectory::profileNames() {
    std::vector<std::string> names;
    for (auto& profile : all())
        names.push_back(std::move(profile.name));
    return names;
}

std::vector<std::string> StoreAgentDirectory::profileReferences() {
    auto profiles = all();
    std::vector<std::string> references;
    references.reserve(2 * profiles.size());
    for (const auto& profile : profiles)
        references.push_back(profile.name);
    for (auto& profile : profiles)
        references.push_back(std::move(profile.id));
    return references;
}

void StoreAgentDirectory::save(AgentProfile profile) {
    profile.builtIn = false;
    m_store.put(profile, Collections::agents, profile.id);
}

void StoreAgentDirectory::remove(const std::string& id) {
    m_store.remove(Collections::agents, id);
}

} // namespace tarq::services
