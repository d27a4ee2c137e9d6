#include "core/ModelTypes.h"

#include <fmt/format.h>

#include <utility>

namespace tarq {

std::string ModelRef::displayString() const {
    return fmt::format("{} \u00B7 {}", provider.displayName(), model);
}

ModelInfo ModelInfo::make(std::string id, ProviderID provider,
                          std::optional<std::string> displayName, bool supportsTools,
                          bool supportsVision, bool supportsStructuredOutput, std::string source) {
    ModelInfo info;
    info.displayName = displayName ? std::move(*displayName) : id;
    info.id = std::move(id);
    info.provider = std::move(provider);
    info.supportsTools = supportsTools;
    info.supportsVision = supportsVision;
    info.supportsStructuredOutput = supportsStructuredOutput;
    info.source = std::move(source);
    return info;
}

} // namespace tarq
