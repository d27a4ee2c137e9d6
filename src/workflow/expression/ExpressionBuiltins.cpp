// The 25 eager functions of the expression language: they receive their
// arguments evaluated, check their count and kinds in a fixed order, and
// compute a value. Builders of strings and lists check the size limits while
// they build, so no call grows far past them.
#include "workflow/expression/ExpressionEvaluator.h"

#include "workflow/expression/ExpressionDates.h"
#include "workflow/expression/ExpressionText.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <map>

namespace tarq::workflow {

namespace {

constexpr std::string_view kDatePattern = "a date pattern such as \"yyyy-MM-dd\"";
constexpr std::size_t kQuotedCharacters = 40;

// The last component of a path, trailing slashes ignored; "/" for the root.
std::string_view lastComponent(std::string_view path) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos)
        return path.empty() ? path : std::string_view("/");
    std::string_view trimmed = path.substr(0, end + 1);
    std::size_t slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string_view withoutLastComponent(std::string_view path) {
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos)
        return path.empty() ? path : std::string_view("/");
    std::size_t slash = path.substr(0, end + 1).rfind('/');
    if (slash == std::string_view::npos)
        return {};
    std::size_t kept = path.substr(0, slash).find_last_not_of('/');
    return kept == std::string_view::npos ? std::string_view("/") : path.substr(0, kept + 1);
}

// ".gz" for "archive.tar.gz"; nothing for a name without an extension, one
// that ends in ".", or one whose only "." leads it (".profile").
std::string extensionOf(std::string_view path) {
    std::string_view name = lastComponent(path);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return std::string(name.substr(dot));
}

// Appends to a text under construction, failing once it passes the limit.
void appendBounded(std::string& out, std::string_view piece) {
    if (out.size() + piece.size() > ExpressionEvaluator::kMaxStringBytes)
        throw ExpressionEvaluator::stringTooLarge();
    out.append(piece);
}

class Builtins {
public:
    Builtins(ExpressionEvaluator& evaluator, std::string_view name, std::span<const EvalValue> arguments,
             std::int64_t at)
        : m_evaluator(evaluator), m_name(name), m_arguments(arguments), m_at(at) {}

    JSONValue run() {
        using Function = JSONValue (Builtins::*)();
        static const std::map<std::string_view, Function> functions{
            {"len", &Builtins::len},           {"contains", &Builtins::contains},
            {"startsWith", &Builtins::startsWith}, {"endsWith", &Builtins::endsWith},
            {"lower", &Builtins::lower},       {"upper", &Builtins::upper},
            {"trim", &Builtins::trim},         {"split", &Builtins::split},
            {"join", &Builtins::join},         {"replace", &Builtins::replace},
            {"basename", &Builtins::basename}, {"dirname", &Builtins::dirname},
            {"extname", &Builtins::extname},   {"joinPath", &Builtins::joinPath},
            {"toJSON", &Builtins::toJSON},     {"fromJSON", &Builtins::fromJSON},
            {"number", &Builtins::number},     {"string", &Builtins::string},
            {"keys", &Builtins::keys},         {"values", &Builtins::values},
            {"first", &Builtins::first},       {"last", &Builtins::last},
            {"slice", &Builtins::slice},       {"now", &Builtins::now},
            {"formatDate", &Builtins::formatDate},
        };
        auto function = functions.find(m_name);
        if (function == functions.end())
            throw error(fmt::format("unknown function '{}'", m_name));
        return (this->*function->second)();
    }

private:
    WorkflowExpressionError error(std::string message) const { return WorkflowExpressionError(std::move(message), m_at); }
    std::string_view kind(const JSONValue& value) const { return ExpressionEvaluator::kindDescription(value); }
    const JSONValue& argument(std::size_t index) const { return m_arguments[index].get(); }

    void arity(std::size_t lower, std::size_t upper) const {
        ExpressionEvaluator::checkArity(m_name, lower, upper, m_arguments.size(), m_at);
    }

    const std::string& str(const JSONValue& value, std::string_view what = "a string") const {
        if (const auto* text = value.asString())
            return *text;
        throw error(fmt::format("{}() expects {}, got {}", m_name, what, kind(value)));
    }

    const JSONValue::Array& list(const JSONValue& value) const {
        return ExpressionEvaluator::listArgument(m_name, value, m_at);
    }

    // ---- text ----

    JSONValue len() {
        arity(1, 1);
        const JSONValue& value = argument(0);
        if (const auto* text = value.asString())
            return JSONValue(static_cast<std::int64_t>(unicode::graphemeCount(*text)));
        if (const auto* array = value.asArray())
            return JSONValue(static_cast<std::int64_t>(array->size()));
        if (const auto* object = value.asObject())
            return JSONValue(static_cast<std::int64_t>(object->size()));
        if (value.isNull())
            return JSONValue(0);
        throw error(fmt::format("len() expects a string, list or object, got {}", kind(value)));
    }

    JSONValue contains() {
        arity(2, 2);
        const JSONValue& haystack = argument(0);
        const JSONValue& needle = argument(1);
        if (const auto* text = haystack.asString()) {
            if (!needle.isString())
                throw error(fmt::format("contains() expects a string to search for, got {}", kind(needle)));
            return JSONValue(text::containsText(*text, *needle.asString()));
        }
        if (const auto* array = haystack.asArray()) {
            for (const auto& element : *array) {
                if (ExpressionEvaluator::equal(element, needle))
                    return JSONValue(true);
            }
            return JSONValue(false);
        }
        if (const auto* object = haystack.asObject()) {
            if (!needle.isString())
                throw error(fmt::format("contains() expects a key, got {}", kind(needle)));
            return JSONValue(object->contains(*needle.asString()));
        }
        if (haystack.isNull())
            return JSONValue(false);
        throw error(fmt::format("contains() expects a string, list or object, got {}", kind(haystack)));
    }

    JSONValue startsWith() {
        arity(2, 2);
        const auto& text = str(argument(0));
        return JSONValue(text::hasPrefix(text, str(argument(1))));
    }

    JSONValue endsWith() {
        arity(2, 2);
        const auto& text = str(argument(0));
        return JSONValue(text::hasSuffix(text, str(argument(1))));
    }

    JSONValue lower() {
        arity(1, 1);
        return JSONValue(unicode::lowercased(str(argument(0))));
    }

    JSONValue upper() {
        arity(1, 1);
        return JSONValue(unicode::uppercased(str(argument(0))));
    }

    JSONValue trim() {
        arity(1, 1);
        return JSONValue(unicode::trimmedWhitespaceAndNewlines(str(argument(0))));
    }

    JSONValue split() {
        arity(2, 2);
        const auto& separator = str(argument(1));
        if (separator.empty())
            throw error("split() needs a non-empty separator");
        std::string_view text = str(argument(0));
        JSONValue::Array pieces;
        std::size_t start = 0;
        while (true) {
            if (pieces.size() == ExpressionEvaluator::kMaxListElements)
                throw ExpressionEvaluator::listTooLong();
            std::size_t found = text.find(separator, start);
            if (found == std::string_view::npos) {
                pieces.emplace_back(text.substr(start));
                return JSONValue(std::move(pieces));
            }
            pieces.emplace_back(text.substr(start, found - start));
            start = found + separator.size();
        }
    }

    JSONValue join() {
        arity(1, 2);
        std::string_view separator = m_arguments.size() == 2 ? std::string_view(str(argument(1))) : ",";
        const auto& elements = list(argument(0));
        std::string out;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0)
                appendBounded(out, separator);
            if (const auto* text = elements[i].asString())
                appendBounded(out, *text);
            else
                appendBounded(out, elements[i].serialized());
        }
        return JSONValue(std::move(out));
    }

    JSONValue replace() {
        arity(3, 3);
        const auto& search = str(argument(1));
        if (search.empty())
            throw error("replace() needs a non-empty search string");
        std::string_view text = str(argument(0));
        const auto& replacement = str(argument(2));
        std::string out;
        std::size_t start = 0;
        for (std::size_t found = text.find(search); found != std::string_view::npos;
             found = text.find(search, start)) {
            appendBounded(out, text.substr(start, found - start));
            appendBounded(out, replacement);
            start = found + search.size();
        }
        appendBounded(out, text.substr(start));
        return JSONValue(std::move(out));
    }

    // ---- paths ----

    JSONValue basename() {
        arity(1, 1);
        return JSONValue(lastComponent(str(argument(0))));
    }

    JSONValue dirname() {
        arity(1, 1);
        return JSONValue(withoutLastComponent(str(argument(0))));
    }

    JSONValue extname() {
        arity(1, 1);
        return JSONValue(extensionOf(str(argument(0))));
    }

    JSONValue joinPath() {
        if (m_arguments.empty())
            throw error("joinPath() needs at least one argument");
        std::string out;
        for (const auto& value : m_arguments) {
            std::string_view part = str(value.get());
            if (part.empty())
                continue;
            if (out.empty()) {
                appendBounded(out, part);
                continue;
            }
            if (out.back() == '/')
                out.pop_back();
            if (part.front() == '/')
                part.remove_prefix(1);
            appendBounded(out, "/");
            appendBounded(out, part);
        }
        return JSONValue(std::move(out));
    }

    // ---- JSON and conversion ----

    JSONValue toJSON() {
        arity(1, 1);
        return ExpressionEvaluator::bounded(argument(0).serialized());
    }

    JSONValue fromJSON() {
        arity(1, 1);
        const auto& text = str(argument(0));
        if (text.size() > ExpressionEvaluator::kMaxStringBytes)
            throw error("fromJSON() input is too large");
        try {
            return JSONValue::parse(text);
        } catch (const JSONParseError&) {
            throw error("fromJSON() could not parse its argument as JSON");
        }
    }

    JSONValue number() {
        arity(1, 1);
        const JSONValue& value = argument(0);
        if (value.isInt() || value.isNumber())
            return value;
        if (const auto* flag = std::get_if<bool>(&value.storage()))
            return JSONValue(*flag ? 1 : 0);
        const auto* text = value.asString();
        if (!text)
            throw error(fmt::format("number() cannot convert {}", kind(value)));
        std::string_view trimmed = text::trimmedSpacesAndTabs(*text);
        if (auto integer = text::decimalInteger(trimmed))
            return JSONValue(*integer);
        if (auto real = text::strictDouble(trimmed))
            return JSONValue(*real);
        throw error(fmt::format("number() cannot convert \"{}\"", unicode::truncatedToGraphemes(*text, kQuotedCharacters)));
    }

    JSONValue string() {
        arity(1, 1);
        return JSONValue(argument(0).displayString());
    }

    // ---- objects and lists ----

    const JSONValue::Object& object(const JSONValue& value) const {
        if (const auto* members = value.asObject())
            return *members;
        throw error(fmt::format("{}() expects an object, got {}", m_name, kind(value)));
    }

    JSONValue keys() {
        arity(1, 1);
        JSONValue::Array names;
        for (const auto& [key, member] : object(argument(0)))
            names.emplace_back(key);
        return JSONValue(std::move(names));
    }

    JSONValue values() {
        arity(1, 1);
        JSONValue::Array members;
        for (const auto& [key, member] : object(argument(0)))
            members.push_back(member);
        return JSONValue(std::move(members));
    }

    JSONValue first() {
        arity(1, 1);
        const auto& elements = list(argument(0));
        return elements.empty() ? JSONValue() : elements.front();
    }

    JSONValue last() {
        arity(1, 1);
        const auto& elements = list(argument(0));
        return elements.empty() ? JSONValue() : elements.back();
    }

    std::int64_t bound(const JSONValue& value) const {
        auto integer = value.intValue();
        if (!integer)
            throw error("slice() bounds must be integers");
        return *integer;
    }

    JSONValue slice() {
        arity(2, 3);
        std::int64_t start = bound(argument(1));
        std::optional<std::int64_t> end;
        if (m_arguments.size() == 3 && !argument(2).isNull())
            end = bound(argument(2));

        auto window = [&](std::size_t count) {
            auto n = static_cast<std::int64_t>(count);
            std::int64_t from = std::clamp(start < 0 ? start + n : start, std::int64_t{0}, n);
            std::int64_t to = !end ? n : std::min(*end < 0 ? *end + n : *end, n);
            return std::pair{static_cast<std::size_t>(from), to <= from ? static_cast<std::size_t>(from)
                                                                       : static_cast<std::size_t>(to)};
        };
        if (const auto* text = argument(0).asString()) {
            text::Characters characters(*text);
            auto [from, to] = window(characters.size());
            return JSONValue(characters.slice(from, to));
        }
        const auto& elements = list(argument(0));
        auto [from, to] = window(elements.size());
        return JSONValue(JSONValue::Array(elements.begin() + static_cast<std::ptrdiff_t>(from),
                                          elements.begin() + static_cast<std::ptrdiff_t>(to)));
    }

    // ---- dates ----

    JSONValue now() {
        arity(0, 0);
        return JSONValue(dates::internetDateTime(m_evaluator.context().now));
    }

    JSONValue formatDate() {
        arity(2, 3);
        const auto& context = m_evaluator.context();
        const JSONValue& date = argument(0);
        double milliseconds = 0;
        if (auto seconds = date.doubleValue()) {
            milliseconds = *seconds * 1000.0;
        } else if (const auto* text = date.asString()) {
            auto instant = ExpressionEvaluator::parseDate(*text, context.timeZone);
            if (!instant) {
                throw error(fmt::format("formatDate() could not read \"{}\" as an ISO 8601 date",
                                        unicode::truncatedToGraphemes(*text, kQuotedCharacters)));
            }
            milliseconds = dates::epochMilliseconds(*instant);
        } else {
            throw error("formatDate() expects an ISO 8601 string or a Unix timestamp");
        }
        std::string_view zone = context.timeZone;
        if (m_arguments.size() == 3) {
            zone = str(argument(2), "a time zone identifier");
            if (!dates::isKnownTimeZone(zone))
                throw error("formatDate(): unknown time zone");
        }
        const auto& pattern = str(argument(1), kDatePattern);
        return JSONValue(dates::format(milliseconds, pattern, zone));
    }

    ExpressionEvaluator& m_evaluator;
    std::string_view m_name;
    std::span<const EvalValue> m_arguments;
    std::int64_t m_at;
};

} // namespace

JSONValue ExpressionEvaluator::builtin(std::string_view name, std::span<const EvalValue> arguments, std::int64_t at) {
    return Builtins(*this, name, arguments, at).run();
}

void ExpressionEvaluator::checkArity(std::string_view name, std::size_t lower, std::size_t upper, std::size_t count,
                                     std::int64_t at) {
    if (count >= lower && count <= upper)
        return;
    std::string range = lower == upper ? fmt::format("{}", lower) : fmt::format("{} to {}", lower, upper);
    throw WorkflowExpressionError(
        fmt::format("{}() takes {} argument{}, got {}", name, range, upper == 1 ? "" : "s", count), at);
}

std::optional<Instant> ExpressionEvaluator::parseDate(std::string_view text, std::string_view timeZone) {
    return dates::parse(text, timeZone);
}

} // namespace tarq::workflow
