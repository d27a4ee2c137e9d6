#include "features/code/engine/CompletionContext.h"

namespace tarq::features::code {

std::u16string_view completionPrefix(const CompletionContext& context) noexcept {
    return std::visit(
        []<class Case>(const Case& payload) -> std::u16string_view {
            if constexpr (std::is_same_v<Case, completion_context::None>)
                return {};
            else
                return payload.prefix;
        },
        context);
}

} // namespace tarq::features::code
