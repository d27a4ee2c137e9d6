#include "browser/BrowserURL.h"

#include <cctype>

namespace tarq::browser {
namespace {

bool schemeCharacter(char c, bool first) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u))
        return true;
    return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

bool usable(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f)
        return false;
    switch (c) {
    case '<': case '>': case '"': case '{': case '}': case '|': case '\\': case '^': case '`':
        return false;
    default:
        return true;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<ParsedURL> ParsedURL::parse(std::string_view text) {
    for (const char c : text)
        if (!usable(c))
            return std::nullopt;
    ParsedURL url;
    url.text = std::string(text);
    std::string_view rest = text;

    // A scheme is letters first, then letters, digits, "+", "-" or ".", up to the first ":".
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon; ++i)
            scheme = scheme && schemeCharacter(rest[i], i == 0);
        if (scheme) {
            url.scheme = std::string(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    const auto cut = rest.find_first_of("?#");
    std::string_view hierarchy = rest.substr(0, cut);
    if (hierarchy.starts_with("//")) {
        hierarchy.remove_prefix(2);
        const auto slash = hierarchy.find('/');
        std::string_view authority = hierarchy.substr(0, slash);
        url.path = std::string(slash == std::string_view::npos ? "" : hierarchy.substr(slash));
        url.hasAuthority = true;
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userinfo = authority.substr(0, at);
            const auto separator = userinfo.find(':');
            url.hasUser = true;
            url.hasPassword = separator != std::string_view::npos;
            authority.remove_prefix(at + 1);
        }
        std::string_view port;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            url.host = std::string(authority.substr(0, close + 1));
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return std::nullopt;
                port = after.substr(1);
            }
        } else {
            const auto separator = authority.rfind(':');
            url.host = std::string(authority.substr(0, separator));
            if (separator != std::string_view::npos)
                port = authority.substr(separator + 1);
        }
        for (const char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
    } else {
        url.path = std::string(hierarchy);
    }
    return url;
}

std::string ParsedURL::decodedHost() const { return percentDecoded(host); }

std::string ParsedURL::lastPathComponent() const {
    std::string_view path_ = path;
    while (path_.size() > 1 && path_.ends_with('/'))
        path_.remove_suffix(1);
    if (path_ == "/")
        return "/";
    const auto slash = path_.rfind('/');
    return percentDecoded(slash == std::string_view::npos ? path_ : path_.substr(slash + 1));
}

} // namespace tarq::browser
