#include "core/ProviderID.h"

namespace tarq {

const std::vector<ProviderID>& ProviderID::all() {
    static const std::vector<ProviderID> builtIns{anthropic(), openai(), openrouter()};
    return builtIns;
}

std::string ProviderID::displayName() const {
    if (rawValue == "anthropic")
        return "Anthropic";
    if (rawValue == "openai")
        return "OpenAI";
    if (rawValue == "openrouter")
        return "OpenRouter";
    return rawValue;
}

} // namespace tarq
