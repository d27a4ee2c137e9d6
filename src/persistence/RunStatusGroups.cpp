#include "persistence/RunStatusGroups.h"

#include <fmt/format.h>

namespace tarq::persistence {

std::string nonTerminalList() {
    std::string list;
    for (const auto status : kNonTerminalRunStatuses)
        list += fmt::format("{}'{}'", list.empty() ? "" : ",", status);
    return list;
}

} // namespace tarq::persistence
