#include "workflow/document/JSONWriter.h"

#include "workflow/document/ScalarText.h"

#include <cmath>

namespace tarq::workflow {

void JSONWriter::write(const ENode& node, int indent, std::string& out)
{
    if (const auto* scalar = node.asScalar()) {
        if (const auto* text = scalar->asString()) {
            ScalarText::appendQuoted(out, *text);
            return;
        }
        const auto number = scalar->isNumber() ? scalar->doubleValue() : std::nullopt;
        if (number && !std::isfinite(*number)) {
            out += "null";
            return;
        }
        // Booleans, integers, finite doubles and null read the same in both
        // texts; an array or object payload is compact JSON.
        ScalarText::appendYAML(out, *scalar, false);
        return;
    }
    const auto inner = std::size_t(2 * (indent + 1));
    if (const auto* seq = node.asSeq()) {
        if (seq->items.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < seq->items.size(); ++i) {
            out.append(inner, ' ');
            write(seq->items[i], indent + 1, out);
            out += i + 1 < seq->items.size() ? ",\n" : "\n";
        }
        out.append(std::size_t(2 * indent), ' ');
        out += ']';
        return;
    }
    const auto& map = *node.asMap();
    if (map.entries.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    for (std::size_t i = 0; i < map.entries.size(); ++i) {
        out.append(inner, ' ');
        ScalarText::appendQuoted(out, map.entries[i].key);
        out += ": ";
        write(map.entries[i].value, indent + 1, out);
        out += i + 1 < map.entries.size() ? ",\n" : "\n";
    }
    out.append(std::size_t(2 * indent), ' ');
    out += '}';
}

} // namespace tarq::workflow
