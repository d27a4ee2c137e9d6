#include "scheduler/LaunchAgentPlist.h"

#include "core/Regex.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarq::scheduler::LaunchAgentPlist {
namespace fs = std::filesystem;

ValidationError::ValidationError(std::vector<std::string> problems)
    : m_problems(std::move(problems)),
      m_text(fmt::format("Invalid LaunchAgent configuration: {}", fmt::join(m_problems, "; "))) {}

std::string plistName(const std::string& label) {
    return label + ".plist";
}

namespace {

bool matchesWhole(std::string_view pattern, std::string_view text) {
    const auto compiled = Regex::compile(pattern);
    const auto whole = compiled->matchesWhole(text);
    return whole && *whole;
}

bool isRelativeInsideBundle(const std::string& path) {
    if (path.empty() || path.starts_with("/"))
        return false;
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "..")
            return false;
    }
    return true;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

void writeValue(const JSONValue& value, int depth, std::string& out) {
    const std::string indent(std::size_t(depth), '\t');
    if (const auto* text = value.asString()) {
        out += fmt::format("{}<string>{}</string>\n", indent, escaped(*text));
    } else if (value.isBool()) {
        out += fmt::format("{}<{}/>\n", indent, value == JSONValue(true) ? "true" : "false");
    } else if (const auto* array = value.asArray()) {
        out += indent + "<array>\n";
        for (const auto& element : *array)
            writeValue(element, depth + 1, out);
        out += indent + "</array>\n";
    } else if (const auto* object = value.asObject()) {
        out += indent + "<dict>\n";
        for (const auto& [key, member] : *object) {
            out += fmt::format("{}\t<key>{}</key>\n", indent, escaped(key));
            writeValue(member, depth + 1, out);
        }
        out += indent + "</dict>\n";
    } else {
        out += fmt::format("{}<integer>{}</integer>\n", indent, value.serialized());
    }
}

JSONValue strings(const std::vector<std::string>& values) {
    JSONValue::Array array;
    for (const auto& value : values)
        array.emplace_back(value);
    return array;
}

// ---- reading

std::optional<JSONValue> fromXML(const xmlNode* node, int depth);

std::string textOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::optional<JSONValue> fromXML(const xmlNode* node, int depth) {
    if (depth > 64)
        return std::nullopt;
    const std::string name = reinterpret_cast<const char*>(node->name);
    if (name == "string" || name == "date" || name == "data")
        return JSONValue(textOf(node));
    if (name == "true" || name == "false")
        return JSONValue(name == "true");
    if (name == "integer") {
        try {
            return JSONValue(static_cast<long long>(std::stoll(textOf(node))));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (name == "real") {
        try {
            return JSONValue(std::stod(textOf(node)));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (name == "array") {
        JSONValue::Array array;
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            auto element = fromXML(child, depth + 1);
            if (!element)
                return std::nullopt;
            array.push_back(std::move(*element));
        }
        return array;
    }
    if (name == "dict") {
        JSONValue::Object object;
        std::optional<std::string> key;
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            if (!key) {
                if (std::string_view(reinterpret_cast<const char*>(child->name)) != "key")
                    return std::nullopt;
                key = textOf(child);
                continue;
            }
            auto member = fromXML(child, depth + 1);
            if (!member)
                return std::nullopt;
            object.insert_or_assign(*key, std::move(*member));
            key.reset();
        }
        if (key)
            return std::nullopt;
        return object;
    }
    return std::nullopt;
}

std::optional<JSONValue> parseXML(const std::string& bytes) {
    xmlDoc* document = xmlReadMemory(bytes.data(), int(bytes.size()), "plist.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document)
        return std::nullopt;
    std::optional<JSONValue> result;
    const xmlNode* root = xmlDocGetRootElement(document);
    if (root && std::string_view(reinterpret_cast<const char*>(root->name)) == "plist") {
        for (const xmlNode* child = root->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                result = fromXML(child, 0);
                break;
            }
        }
    }
    xmlFreeDoc(document);
    return result;
}

// The binary format ("bplist00"): a trailer names the offset table, whose
// entries locate objects by index; containers hold object indexes.
class BinaryReader {
public:
    explicit BinaryReader(const std::string& bytes) : m_bytes(bytes) {}

    std::optional<JSONValue> read() {
        if (m_bytes.size() < 40 || !m_bytes.starts_with("bplist00"))
            return std::nullopt;
        const std::size_t trailer = m_bytes.size() - 32;
        m_offsetSize = byte(trailer + 6);
        m_refSize = byte(trailer + 7);
        m_count = number(trailer + 8, 8);
        const auto top = number(trailer + 16, 8);
        m_table = number(trailer + 24, 8);
        if (!m_offsetSize || !m_refSize || m_offsetSize > 8 || m_refSize > 8 || m_count == 0 ||
            m_table >= trailer || m_count > (trailer - m_table) / m_offsetSize || top >= m_count)
            return std::nullopt;
        return object(top, 0);
    }

private:
    std::uint8_t byte(std::size_t at) const { return std::uint8_t(m_bytes[at]); }
    std::uint64_t number(std::size_t at, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | byte(at + i);
        return value;
    }
    bool inside(std::size_t at, std::size_t size) const {
        return at <= m_bytes.size() - 32 && size <= m_bytes.size() - 32 - at;
    }
    // The count of a marker's low nibble, or of the int object after it.
    std::optional<std::uint64_t> length(std::size_t& at, std::uint8_t low) const {
        if (low != 0xF)
            return low;
        if (!inside(at, 1) || (byte(at) & 0xF0) != 0x10)
            return std::nullopt;
        const std::size_t size = std::size_t(1) << (byte(at) & 0x0F);
        if (size > 8 || !inside(at + 1, size))
            return std::nullopt;
        const auto value = number(at + 1, size);
        at += 1 + size;
        return value;
    }
    std::optional<JSONValue> object(std::uint64_t index, int depth) {
        if (index >= m_count || depth > 64)
            return std::nullopt;
        const std::size_t at0 = number(m_table + index * m_offsetSize, m_offsetSize);
        if (!inside(at0, 1))
            return std::nullopt;
        const std::uint8_t marker = byte(at0);
        const std::uint8_t high = marker >> 4, low = marker & 0x0F;
        std::size_t at = at0 + 1;
        switch (high) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return JSONValue(marker == 0x09);
            return std::nullopt;
        case 0x1: {
            const std::size_t size = std::size_t(1) << low;
            if (size > 8 || !inside(at, size))
                return std::nullopt;
            return JSONValue(static_cast<long long>(number(at, size)));
        }
        case 0x5: {
            const auto count = length(at, low);
            if (!count || !inside(at, *count))
                return std::nullopt;
            return JSONValue(m_bytes.substr(at, *count));
        }
        case 0xA:
        case 0xD: {
            const auto count = length(at, low);
            const std::size_t refs = high == 0xD ? 2 : 1;
            if (!count || *count > m_count || !inside(at, *count * refs * m_refSize))
                return std::nullopt;
            if (high == 0xA) {
                JSONValue::Array array;
                for (std::uint64_t i = 0; i < *count; ++i) {
                    auto element = object(number(at + i * m_refSize, m_refSize), depth + 1);
                    if (!element)
                        return std::nullopt;
                    array.push_back(std::move(*element));
                }
                return array;
            }
            JSONValue::Object dictionary;
            for (std::uint64_t i = 0; i < *count; ++i) {
                auto key = object(number(at + i * m_refSize, m_refSize), depth + 1);
                auto value = object(number(at + (*count + i) * m_refSize, m_refSize), depth + 1);
                if (!key || !value || !key->asString())
                    return std::nullopt;
                dictionary.insert_or_assign(*key->asString(), std::move(*value));
            }
            return dictionary;
        }
        default:
            return JSONValue(nullptr); // reals, dates, data, UTF-16 text: present, not read
        }
    }

    const std::string& m_bytes;
    std::size_t m_offsetSize = 0, m_refSize = 0;
    std::uint64_t m_count = 0, m_table = 0;
};

} // namespace

std::vector<std::string> problems(const Configuration& c) {
    std::vector<std::string> found;
    if (!matchesWhole("[A-Za-z0-9][A-Za-z0-9_-]*(\\.[A-Za-z0-9_-]+)+", c.label))
        found.push_back(fmt::format(
            "label must be a reverse-DNS identifier such as tarqsys.automation.agent (got '{}')",
            c.label));
    if (c.programArguments.empty())
        found.push_back("programArguments is empty");
    if (std::ranges::any_of(c.programArguments,
                            [](const std::string& a) { return a.find('\0') != std::string::npos; }))
        found.push_back("programArguments contains a NUL byte");
    if (c.bundleProgram) {
        if (!isRelativeInsideBundle(*c.bundleProgram))
            found.push_back(fmt::format(
                "bundleProgram must be a path relative to the app bundle without '..' (got '{}')",
                *c.bundleProgram));
    } else if (!c.programArguments.empty() && !c.programArguments.front().starts_with("/")) {
        found.push_back(fmt::format(
            "programArguments[0] must be an absolute path when bundleProgram is not set (got '{}')",
            c.programArguments.front()));
    }
    static const std::vector<std::string> types = {"Background", "Standard", "Adaptive",
                                                   "Interactive"};
    if (std::ranges::find(types, c.processType) == types.end())
        found.push_back(fmt::format(
            "processType must be Background, Standard, Adaptive or Interactive (got '{}')",
            c.processType));
    for (const auto& [field, value] : {std::pair{"standardOutPath", c.standardOutPath},
                                       std::pair{"standardErrorPath", c.standardErrorPath}}) {
        if (value && !value->starts_with("/"))
            found.push_back(fmt::format(
                "{} must be an absolute path (launchd does not expand ~): '{}'", field, *value));
    }
    if (c.throttleIntervalSeconds && *c.throttleIntervalSeconds < 1)
        found.push_back("throttleIntervalSeconds must be at least 1");
    for (const auto& [key, value] : c.environment) {
        if (key.empty() || key.find('=') != std::string::npos)
            found.push_back(fmt::format("environment key '{}' is not valid", key));
    }
    return found;
}

JSONValue propertyList(const Configuration& c) {
    if (auto found = problems(c); !found.empty())
        throw ValidationError(std::move(found));
    JSONValue::Object list;
    list["Label"] = c.label;
    list["ProgramArguments"] = strings(c.programArguments);
    list["RunAtLoad"] = c.runAtLoad;
    list["ProcessType"] = c.processType;
    if (c.bundleProgram)
        list["BundleProgram"] = *c.bundleProgram;
    if (c.keepAliveOnFailure)
        list["KeepAlive"] = JSONValue::object({{"SuccessfulExit", false}});
    if (c.standardOutPath)
        list["StandardOutPath"] = *c.standardOutPath;
    if (c.standardErrorPath)
        list["StandardErrorPath"] = *c.standardErrorPath;
    if (!c.environment.empty()) {
        JSONValue::Object environment;
        for (const auto& [key, value] : c.environment)
            environment[key] = value;
        list["EnvironmentVariables"] = std::move(environment);
    }
    if (c.throttleIntervalSeconds)
        list["ThrottleInterval"] = static_cast<long long>(*c.throttleIntervalSeconds);
    if (!c.associatedBundleIdentifiers.empty())
        list["AssociatedBundleIdentifiers"] = strings(c.associatedBundleIdentifiers);
    return list;
}

std::string xmlData(const Configuration& configuration) {
    const JSONValue list = propertyList(configuration);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    writeValue(list, 0, out);
    out += "</plist>\n";
    return out;
}

void write(const Configuration& configuration, const fs::path& file) {
    const std::string data = xmlData(configuration);
    const fs::path temporary = file.string() + fmt::format(".tmp-{}", ::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << data;
        out.flush();
        if (!out)
            throw fs::filesystem_error("cannot write", temporary,
                                       std::make_error_code(std::errc::io_error));
    }
    try {
        fs::rename(temporary, file);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

std::optional<JSONValue> parsePropertyList(const std::string& bytes) {
    if (bytes.starts_with("bplist"))
        return BinaryReader(bytes).read();
    return parseXML(bytes);
}

std::vector<std::string> problemsInPlistAt(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {"cannot read " + file.string()};
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return {"cannot read " + file.string()};
    const auto list = parsePropertyList(bytes.str());
    if (!list || !list->isObject())
        return {"not a property list dictionary"};
    const auto* label = list->find("Label");
    if (!label || !label->asString() || label->asString()->empty())
        return {"Label is missing"};
    std::vector<std::string> found;
    if (file.stem().string() != *label->asString())
        found.push_back(fmt::format("file name must be {}.plist", *label->asString()));
    const auto* arguments = list->find("ProgramArguments");
    const bool hasArguments =
        arguments && arguments->asArray() && !arguments->asArray()->empty() &&
        std::ranges::all_of(*arguments->asArray(), [](const JSONValue& v) { return v.asString(); });
    if (!hasArguments && !list->find("Program") && !list->find("BundleProgram"))
        found.push_back("no program to run (ProgramArguments, Program or BundleProgram)");
    if (const auto* keepAlive = list->find("KeepAlive"); keepAlive && *keepAlive == JSONValue(true))
        found.push_back("KeepAlive = true restarts the agent even after a deliberate clean exit; "
                        "use SuccessfulExit = false");
    return found;
}

} // namespace tarq::scheduler::LaunchAgentPlist
