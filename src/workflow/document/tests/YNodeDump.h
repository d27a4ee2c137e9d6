#pragma once

#include "workflow/document/YNode.h"

#include <fmt/format.h>

#include <string>
#include <type_traits>

namespace tarq::workflow::testing {

// A one-line rendering of a tree with every position, so a table row can state
// a whole expected tree: ~ null, true/false, i42 int, d1.5 double, "text"
// string, [a, b] sequence, {key@L:C: value} mapping; each node ends in @L:C.
inline std::string dumpValue(const YNode& node);

inline std::string dump(const YNode& node)
{
    return fmt::format("{}@{}:{}", dumpValue(node), node.line, node.column);
}

inline std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '"' || c == '\\')
            out += fmt::format("\\{}", c);
        else if (static_cast<unsigned char>(c) < 0x20)
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out + "\"";
}

inline std::string dumpValue(const YNode& node)
{
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, YNode::Null>) {
                return "~";
            } else if constexpr (std::is_same_v<T, bool>) {
                return payload ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return fmt::format("i{}", payload);
            } else if constexpr (std::is_same_v<T, double>) {
                return fmt::format("d{}", payload);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return quoted(payload);
            } else if constexpr (std::is_same_v<T, YNode::Seq>) {
                std::string out = "[";
                for (const auto& element : payload)
                    out += (out.size() > 1 ? ", " : "") + dump(element);
                return out + "]";
            } else {
                std::string out = "{";
                for (const auto& entry : payload)
                    out += fmt::format("{}{}@{}:{}: {}", out.size() > 1 ? ", " : "", entry.key, entry.line,
                                       entry.column, dump(entry.value));
                return out + "}";
            }
        },
        node.value);
}

} // namespace tarq::workflow::testing
