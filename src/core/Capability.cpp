#include "core/Capability.h"

#include "core/HashCombine.h"
#include "core/PathResolver.h"
#include "core/Unicode.h"

#include <fmt/format.h>

namespace tarq {
namespace {

template <class C>
constexpr bool isFileCase =
    std::is_same_v<C, Capability::FileRead> || std::is_same_v<C, Capability::FileWrite> ||
    std::is_same_v<C, Capability::FileDelete>;
template <class C>
constexpr bool isHostCase =
    std::is_same_v<C, Capability::Network> || std::is_same_v<C, Capability::Browser>;

// Every case holds either nothing or one string.
template <class C> std::string_view payload(const C& capabilityCase) {
    if constexpr (std::is_empty_v<C>) {
        return {};
    } else {
        const auto& [text] = capabilityCase;
        return text;
    }
}

template <class C> Capability makeCase(std::string_view scope) {
    if constexpr (std::is_empty_v<C>)
        return C{};
    else
        return C{std::string(scope)};
}

template <std::size_t... I>
std::optional<Capability> fromKind(std::string_view kind, std::string_view scope,
                                   std::index_sequence<I...>) {
    std::optional<Capability> found;
    (void)((std::variant_alternative_t<I, Capability::Case>::kind == kind &&
            (found = makeCase<std::variant_alternative_t<I, Capability::Case>>(scope), true)) ||
           ...);
    return found;
}

// Whether the requested path is the granted folder or lies below it. Both must
// be absolute; one trailing "/" of the grant is ignored, and the "/" boundary
// keeps /data/docs from covering /data/docsold.
bool pathContains(std::string_view granted, std::string_view requested) {
    if (!granted.starts_with('/') || !requested.starts_with('/'))
        return false;
    if (granted == "/")
        return true;
    if (granted.ends_with('/'))
        granted.remove_suffix(1);
    if (requested == granted)
        return true;
    return requested.size() > granted.size() && requested.starts_with(granted) &&
           requested[granted.size()] == '/';
}

// A "." or ".." component: the text does not say where the path leads, so
// no grant covers it (canonical paths never hold one).
bool hasDotSegment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Protected locations compare as plain texts; a doubled slash must not hide one.
bool isProtectedPath(const PathResolver& resolver, std::string_view path) {
    if (path.find("//") == std::string_view::npos)
        return resolver.isProtected(path);
    std::string single;
    single.reserve(path.size());
    for (const char c : path) {
        if (c != '/' || !single.ends_with('/'))
            single += c;
    }
    return resolver.isProtected(single);
}

bool hostCovers(std::string_view granted, std::string_view requested) {
    // Case mapping replaces ill-formed bytes with U+FFFD, which would make
    // different hosts equal; such hosts only match themselves.
    if (!unicode::isValidUTF8(granted) || !unicode::isValidUTF8(requested))
        return granted == requested;
    const std::string grantedHost = unicode::lowercased(granted);
    // Neither names a domain: a grant for every host does not exist, and "*."
    // would otherwise cover any name written with a final dot.
    if (grantedHost == "*" || grantedHost == "*.")
        return false;
    const std::string requestedHost = unicode::lowercased(requested);
    if (grantedHost == requestedHost)
        return true;
    if (!grantedHost.starts_with("*."))
        return false;
    const std::string_view suffix = std::string_view(grantedHost).substr(1); // ".domain"
    return requestedHost.size() > suffix.size() && requestedHost.ends_with(suffix);
}

} // namespace

std::optional<Capability> Capability::fromFlatForm(std::string_view kind, std::string_view scope) {
    return fromKind(kind, scope, std::make_index_sequence<std::variant_size_v<Case>>{});
}

std::string_view Capability::kind() const noexcept {
    return std::visit(
        [](const auto& capabilityCase) { return std::decay_t<decltype(capabilityCase)>::kind; },
        m_case);
}

std::string_view Capability::scope() const noexcept {
    return std::visit([](const auto& capabilityCase) { return payload(capabilityCase); }, m_case);
}

std::string Capability::displayString() const {
    const std::string_view text = scope();
    if (text.empty())
        return std::string(kind());
    return fmt::format("{} \u2192 {}", kind(), text);
}

bool Capability::covers(const Capability& needed, const PathResolver& resolver) const {
    if (m_case.index() != needed.m_case.index())
        return false;
    return std::visit(
        [&](const auto& granted) {
            using C = std::decay_t<decltype(granted)>;
            const C& wanted = std::get<C>(needed.m_case);
            if constexpr (isFileCase<C>)
                return !hasDotSegment(wanted.path) && pathContains(granted.path, wanted.path) &&
                       !isProtectedPath(resolver, wanted.path);
            else if constexpr (isHostCase<C>)
                return hostCovers(granted.host, wanted.host);
            else // no wildcards or prefixes; the cases without payload are always equal
                return granted == wanted;
        },
        m_case);
}

bool Capability::covers(const Capability& needed) const {
    return covers(needed, PathResolver::shared());
}

std::size_t Capability::hash() const noexcept {
    return hashCombine(std::hash<std::string_view>{}(scope()), m_case.index());
}

} // namespace tarq
