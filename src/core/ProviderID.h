#pragma once

#include "core/Coding.h"

#include <compare>
#include <functional>
#include <string>
#include <vector>

namespace tarq {

// Names a model vendor. Any text is accepted; the three built-ins are the
// vendors the adapters serve. Equality, ordering and hashing are by the exact
// text ("OpenAI" is not "openai"). Coded as the bare text.
struct ProviderID {
    std::string rawValue;

    static ProviderID anthropic() { return {"anthropic"}; }
    static ProviderID openai() { return {"openai"}; }
    static ProviderID openrouter() { return {"openrouter"}; }
    // The built-ins in the order the user sees them listed.
    static const std::vector<ProviderID>& all();

    // "Anthropic", "OpenAI", "OpenRouter" for the built-ins; the raw text otherwise.
    std::string displayName() const;
    const std::string& description() const { return rawValue; }

    auto operator<=>(const ProviderID&) const = default;
};

inline JSONValue tarqEncode(const ProviderID& id, DateForm) {
    return JSONValue(id.rawValue);
}
inline ProviderID tarqDecode(std::type_identity<ProviderID>, const JSONValue& json,
                             DateForm dates) {
    return ProviderID{decode<std::string>(json, dates)};
}

} // namespace tarq

template <> struct std::hash<tarq::ProviderID> {
    std::size_t operator()(const tarq::ProviderID& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
