#include "core/ToolManifest.h"

#include "core/HashCombine.h"
#include "core/Regex.h"
#include "core/Unicode.h"

#include <functional>

namespace tarq {

namespace {

constexpr std::string_view kIdentifierPattern = R"(^[a-z][a-z0-9]*(\.[a-zA-Z][a-zA-Z0-9_]*)+$)";

// Tool names reach model vendors with every "." written as "__" and come back
// the other way; "__" or "_." in an identifier would make that ambiguous.
bool hasWellFormedIdentifier(const std::string& identifier) {
    if (identifier.find("__") != std::string::npos || identifier.find("_.") != std::string::npos)
        return false;
    const auto regex = Regex::cached(kIdentifierPattern);
    if (!regex)
        return false;
    const auto matched = regex->matchesWhole(identifier);
    return matched && *matched;
}

bool hasObjectRoot(const JSONSchema& schema) {
    const JSONValue* type = schema.raw().find("type");
    return type && type->asString() && *type->asString() == "object";
}

} // namespace

std::vector<std::string> ToolManifest::problems() const {
    std::vector<std::string> found;
    if (!hasWellFormedIdentifier(identifier))
        found.push_back("identifier must look like family.action (got " + identifier + ")");
    if (name.empty())
        found.emplace_back("name is empty");
    if (unicode::graphemeCount(summary) <= 9)
        found.emplace_back("summary is too short to guide a model");
    if (!hasObjectRoot(inputSchema))
        found.emplace_back("inputSchema must be an object schema");
    // Written so that NaN fires too.
    if (!(defaultTimeoutSeconds > 0 && defaultTimeoutSeconds <= 3600))
        found.emplace_back("defaultTimeoutSeconds must be in (0, 3600]");
    if (maxOutputBytes <= 0)
        found.emplace_back("maxOutputBytes must be positive");
    if (sideEffect == SideEffect::read && defaultTier != ApprovalTier::readOnly)
        found.emplace_back("a read tool cannot default above tier 0");
    if (sideEffect >= SideEffect::destructive && defaultTier <= ApprovalTier::reversibleWrite)
        found.emplace_back("destructive/privileged tools must default to tier 2 or 3");
    if (sideEffect != SideEffect::read && !idempotent && !supportsDryRun &&
        defaultTier == ApprovalTier::readOnly)
        found.emplace_back("a side-effecting tool cannot be tier 0");
    return found;
}

std::size_t ToolManifest::hash() const noexcept {
    const std::hash<std::string> text;
    std::size_t seed = 0;
    for (const auto* part : {&identifier, &name, &version, &summary, &family})
        seed = hashCombine(seed, text(*part));
    seed = hashCombine(seed, inputSchema.raw().hash());
    seed = hashCombine(seed, outputSchema.raw().hash());
    seed = hashCombine(seed, static_cast<std::size_t>(sideEffect));
    seed = hashCombine(seed, static_cast<std::size_t>(defaultTier));
    for (const auto permission : macPermissions)
        seed = hashCombine(seed, static_cast<std::size_t>(permission));
    // 0.0 and -0.0 compare equal, so they must hash alike.
    seed = hashCombine(seed, std::hash<double>{}(defaultTimeoutSeconds == 0 ? 0.0
                                                                            : defaultTimeoutSeconds));
    seed = hashCombine(seed, std::hash<std::int64_t>{}(maxOutputBytes));
    seed = hashCombine(seed, static_cast<std::size_t>(concurrency));
    seed = hashCombine(seed, (supportsDryRun ? 1u : 0u) | (idempotent ? 2u : 0u) |
                                 (outputIsUntrusted ? 4u : 0u));
    for (const auto& key : redactedInputKeys)
        seed = hashCombine(seed, text(key));
    for (const auto& example : examples)
        seed = hashCombine(seed, example.hash());
    return seed;
}

} // namespace tarq
