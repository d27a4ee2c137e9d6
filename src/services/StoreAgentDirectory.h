#pragma once

#include "agent/AgentServices.h"

#include "persistence/TARQStore.h"

#include "core/AgentTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace tarq::services {

// The agent profiles: the built-in ones and those the user saved in the
// collection "agents" (which override a built-in of the same id). Keeps no
// state: every call reads the store afresh. Callable from any thread. Reads
// never throw (a failing store gives the built-ins only); save and remove
// throw the store's error.
class StoreAgentDirectory final : public agent::AgentDirectory {
public:
    explicit StoreAgentDirectory(persistence::TARQStore& store) : m_store(store) {}

    // The built-ins not overridden, in their fixed order, then the stored
    // profiles by name (code points of the NFC form; ties keep the store's
    // newest-first order).
    std::vector<AgentProfile> all();
    // The first profile of all() whose name, or else id, equals `name`
    // exactly.
    std::optional<AgentProfile> profile(const std::string& name) override;
    std::vector<std::string> profileNames() override;
    // Every text that profile() resolves: the names of all(), then their ids.
    // A workflow's agent step may name a profile either way, so this is what
    // the validator checks it against.
    std::vector<std::string> profileReferences();
    // Stores a copy that is not built in, under its id.
    void save(AgentProfile profile);
    void remove(const std::string& id);

private:
    persistence::TARQStore& m_store;
};

} // namespace tarq::services
