#include "features/workflow/SchemaField.h"

#include "core/HashCombine.h"

#include <cassert>
#include <functional>

namespace tarq::features::workflow {

SchemaField::Kind::Kind(Case which) : m_which(which) {
    assert(which != Case::enumeration && "an enumeration is made with its allowed texts");
}

SchemaField::Kind SchemaField::Kind::enumeration(std::vector<std::string> allowed) {
    return Kind(Case::enumeration, std::move(allowed));
}

std::size_t SchemaField::Kind::hash() const noexcept {
    std::size_t seed = static_cast<std::size_t>(m_which);
    if (m_which != Case::enumeration) {
        return seed;
    }
    seed = hashCombine(seed, m_allowed.size());
    for (const auto& text : m_allowed) {
        seed = hashCombine(seed, std::hash<std::string>{}(text));
    }
    return seed;
}

std::size_t SchemaField::hash() const noexcept {
    std::size_t seed = std::hash<std::string>{}(name);
    seed = hashCombine(seed, kind.hash());
    seed = hashCombine(seed, std::hash<bool>{}(required));
    seed = hashCombine(seed, std::hash<std::string>{}(summary));
    return hashCombine(seed, schema.hash());
}

} // namespace tarq::features::workflow
