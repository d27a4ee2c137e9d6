#include "tools/documents/JSONQuery.h"

#include "tools/documents/CSVCodec.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace tarq::tools {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) {
        if (text.size() == 1)
            return std::nullopt;
    }
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('+') || negative)
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

JSONQuery::Step bracket(std::string_view content) {
    content = trimmed(content);
    if (content == "*")
        return JSONQuery::All{};
    if (auto position = decimalInteger(content))
        return JSONQuery::Index{*position};
    if (content.starts_with('?'))
        return JSONQuery::filter(content.substr(1));
    const auto first = content.find_first_not_of("\"'");
    if (first == std::string_view::npos)
        return JSONQuery::Key{""};
    return JSONQuery::Key{
        std::string(content.substr(first, content.find_last_not_of("\"'") - first + 1))};
}

void endSegment(std::string& pending, std::vector<JSONQuery::Step>& steps) {
    if (pending.empty())
        return;
    if (pending == "*")
        steps.emplace_back(JSONQuery::All{});
    else
        steps.emplace_back(JSONQuery::Key{pending});
    pending.clear();
}

std::string textForm(const JSONValue& value) {
    if (const auto* text = value.asString())
        return *text;
    return value.serialized(false);
}

} // namespace

std::vector<JSONQuery::Step> JSONQuery::parse(std::string_view query) {
    query = trimmed(query);
    if (query.starts_with('$'))
        query.remove_prefix(1);
    std::vector<Step> steps;
    std::string pending;
    for (std::size_t index = 0; index < query.size(); ++index) {
        const char c = query[index];
        if (c == '.') {
            endSegment(pending, steps);
        } else if (c == '[') {
            endSegment(pending, steps);
            const auto close = query.find(']', index + 1);
            if (close == std::string_view::npos)
                throw ToolError::invalidInput("query: missing ]");
            steps.push_back(bracket(query.substr(index + 1, close - index - 1)));
            index = close;
        } else {
            pending += c;
        }
    }
    endSegment(pending, steps);
    return steps;
}

JSONQuery::Filter JSONQuery::filter(std::string_view text) {
    static constexpr std::array<std::string_view, 7> operators{"==", "!=", ">=", "<=",
                                                                "~=", ">",  "<"};
    for (const auto op : operators) {
        const auto at = text.find(op);
        if (at == std::string_view::npos)
            continue;
        auto field = trimmed(text.substr(0, at));
        const auto raw = trimmed(text.substr(at + op.size()));
        if (field.empty() || raw.empty())
            break;
        JSONValue value;
        if (raw.size() >= 2 && ((raw.front() == '"' && raw.back() == '"') ||
                                (raw.front() == '\'' && raw.back() == '\'')))
            value = std::string(raw.substr(1, raw.size() - 2));
        else if (raw == "true" || raw == "false")
            value = raw == "true";
        else if (raw == "null")
            value = JSONValue();
        else if (auto integer = decimalInteger(raw))
            value = *integer;
        else if (isCNumber(raw))
            value = std::strtod(std::string(raw).c_str(), nullptr);
        else
            value = std::string(raw);
        if (field.starts_with("@."))
            field.remove_prefix(2);
        return Filter{std::string(field), std::string(op), std::move(value)};
    }
    throw ToolError::invalidInput("query: filter must look like [?field==value]");
}

bool JSONQuery::matches(const JSONValue& candidate, std::string_view field, std::string_view op,
                        const JSONValue& value) {
    const JSONValue* found = candidate.findAtPath(field);
    if (!found)
        return op == "!=";
    const bool numeric = (found->isInt() || found->isNumber()) && (value.isInt() || value.isNumber());
    if (numeric) {
        const double left = *found->doubleValue();
        const double right = *value.doubleValue();
        if (op == "==")
            return left == right;
        if (op == "!=")
            return left != right;
        if (op == ">")
            return left > right;
        if (op == ">=")
            return left >= right;
        if (op == "<")
            return left < right;
        if (op == "<=")
            return left <= right;
        return false;
    }
    const auto left = textForm(*found);
    const auto right = textForm(value);
    if (op == "==")
        return left == right;
    if (op == "!=")
        return left != right;
    if (op == "~=")
        return unicode::lowercased(left).find(unicode::lowercased(right)) != std::string::npos;
    const int order = left.compare(right); // UTF-8 bytes sort in code-point order
    if (op == ">")
        return order > 0;
    if (op == ">=")
        return order >= 0;
    if (op == "<")
        return order < 0;
    return order <= 0;
}

JSONQuery::Selection JSONQuery::evaluate(const JSONValue& document, std::string_view query) {
    const auto steps = parse(query);
    Selection selection{{document}, false};
    for (const auto& step : steps) {
        std::vector<JSONValue> next;
        for (const auto& value : selection.values) {
            std::visit(
                [&](const auto& s) {
                    using S = std::decay_t<decltype(s)>;
                    if constexpr (std::is_same_v<S, Key>) {
                        if (const auto* member = value.isObject() ? value.find(s.name) : nullptr) {
                            next.push_back(*member);
                        } else if (auto position = decimalInteger(s.name);
                                   position && *position >= 0 && value.isArray()) {
                            if (const auto* element = value.at(*position))
                                next.push_back(*element);
                        }
                    } else if constexpr (std::is_same_v<S, Index>) {
                        if (const auto* elements = value.asArray()) {
                            const auto count = static_cast<std::int64_t>(elements->size());
                            const auto position = s.position < 0 ? count + s.position : s.position;
                            if (position >= 0 && position < count)
                                next.push_back((*elements)[static_cast<std::size_t>(position)]);
                        }
                    } else {
                        auto take = [&](const JSONValue& element) {
                            if constexpr (std::is_same_v<S, Filter>) {
                                if (!matches(element, s.field, s.op, s.value))
                                    return;
                            }
                            next.push_back(element);
                        };
                        if (const auto* elements = value.asArray())
                            for (const auto& element : *elements)
                                take(element);
                        else if (const auto* members = value.asObject())
                            for (const auto& [key, member] : *members)
                                take(member);
                    }
                },
                step);
        }
        if (std::holds_alternative<All>(step) || std::holds_alternative<Filter>(step))
            selection.multiple = true;
        selection.values = std::move(next);
    }
    return selection;
}

} // namespace tarq::tools
