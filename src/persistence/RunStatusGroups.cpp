#include "persistence/RunStatusGroups.h"

#include "core/Coding.h"

#include <fmt/format.h>

namespace tarq::persistence {

std::string nonTerminalList() {
    std::string list;
    for (const auto status : kNonTerminalRunStatuses)
        list += fmt::format("{}'{}'", list.empty() ? "" : ",", enumName(status));
    return list;
}

std::string unfinishedPredicate() {
    return "status IN (" + nonTerminalList() + ") AND ended_at IS NULL";
}

std::string ownerGonePredicate(int self, int now) {
    return fmt::format("(owner IS NULL OR (owner <> ?{} AND NOT EXISTS (SELECT 1 FROM owners "
                       "WHERE owners.id = runs.owner AND owners.expires_at > ?{})))",
                       self, now);
}

} // namespace tarq::persistence
