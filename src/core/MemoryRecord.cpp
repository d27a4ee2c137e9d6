#include "core/MemoryRecord.h"

#include <fmt/format.h>

#include <variant>

namespace tarq {

std::string MemoryScope::key() const {
    return std::visit(
        []<class Scope>(const Scope& scope) -> std::string {
            if constexpr (std::is_same_v<Scope, User>)
                return std::string(Scope::caseName);
            else
                return fmt::format("{}:{}", Scope::caseName, scope.id);
        },
        value());
}

} // namespace tarq
