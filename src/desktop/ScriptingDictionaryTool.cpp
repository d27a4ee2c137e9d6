#include "desktop/ScriptingDictionaryTool.h"

#include "desktop/AutomationTool.h"
#include "desktop/Subprocess.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <libxml/xmlreader.h>

#include <filesystem>
#include <memory>

namespace tarq::desktop {

namespace {

constexpr std::size_t maxSuites = 40;
constexpr std::size_t maxParameters = 24;
constexpr std::size_t maxProperties = 60;
constexpr std::size_t maxElements = 40;
constexpr std::size_t maxValues = 40;

struct ReaderRelease {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

std::optional<std::string> attribute(xmlTextReaderPtr reader, const char* name) {
    xmlChar* value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The parser's state while the reader walks the document.
class SdefState {
public:
    explicit SdefState(std::int64_t maxItems) : m_maxItems(static_cast<std::size_t>(maxItems)) {}

    void start(const std::string& name, xmlTextReaderPtr reader) {
        const auto get = [&](const char* key) { return attribute(reader, key); };
        if (name != "suite" && get("hidden") == "yes")
            return;
        if (name == "suite") {
            m_suite = JSONValue::object({{"name", get("name").value_or("")}});
            setText(*m_suite, "description", get("description"), 200);
            m_commands.clear();
            m_classes.clear();
            m_enumerations.clear();
        } else if (name == "command") {
            m_command = JSONValue::object({{"name", get("name").value_or("")}});
            setText(*m_command, "description", get("description"), 200);
            m_parameters.clear();
        } else if (name == "direct-parameter") {
            if (!m_command)
                return;
            JSONValue parameter = JSONValue::object();
            setText(parameter, "type", get("type"), 200);
            setText(parameter, "description", get("description"), 200);
            if (get("optional") == "yes")
                parameter.set("optional", true);
            m_command->set("directParameter", std::move(parameter));
        } else if (name == "parameter") {
            if (!m_command)
                return;
            JSONValue parameter = JSONValue::object({{"name", get("name").value_or("")}});
            setText(parameter, "type", get("type"), 200);
            setText(parameter, "description", get("description"), 120);
            if (get("optional") == "yes")
                parameter.set("optional", true);
            if (m_parameters.size() >= maxParameters)
                m_summary.truncated = true;
            else
                m_parameters.push_back(std::move(parameter));
        } else if (name == "result") {
            if (m_command)
                setText(*m_command, "result", get("type"), 200);
        } else if (name == "type") {
            auto type = get("type");
            if (!type)
                return;
            if (get("list") == "yes")
                type = "list of " + *type;
            if (m_class && !m_properties.empty() && !m_properties.back().find("type"))
                m_properties.back().set("type", *type);
        } else if (name == "class" || name == "class-extension") {
            m_class = JSONValue::object(
                {{"name", get("name").value_or(get("extends").value_or(""))}});
            if (name == "class-extension")
                setText(*m_class, "extends", get("extends"), 200);
            setText(*m_class, "inherits", get("inherits"), 200);
            setText(*m_class, "plural", get("plural"), 200);
            setText(*m_class, "description", get("description"), 200);
            m_properties.clear();
            m_elements.clear();
        } else if (name == "property") {
            if (!m_class)
                return;
            JSONValue property = JSONValue::object({{"name", get("name").value_or("")}});
            setText(property, "type", get("type"), 200);
            setText(property, "description", get("description"), 120);
            if (auto access = get("access"))
                property.set("access", *access);
            if (m_properties.size() >= maxProperties)
                m_summary.truncated = true;
            else
                m_properties.push_back(std::move(property));
        } else if (name == "element") {
            const auto type = get("type");
            if (m_class && type && m_elements.size() < maxElements)
                m_elements.emplace_back(*type);
        } else if (name == "enumeration") {
            m_enumeration = JSONValue::object({{"name", get("name").value_or("")}});
            m_enumerators.clear();
        } else if (name == "enumerator") {
            const auto value = get("name");
            if (m_enumeration && value && m_enumerators.size() < maxValues)
                m_enumerators.emplace_back(*value);
        }
    }

    void end(const std::string& name) {
        if (name == "command" && m_command) {
            if (!m_parameters.empty())
                m_command->set("parameters", JSONValue(m_parameters));
            ++m_summary.commandCount;
            append(m_commands, std::move(*m_command), m_maxItems);
            m_command.reset();
        } else if ((name == "class" || name == "class-extension") && m_class) {
            if (!m_properties.empty())
                m_class->set("properties", JSONValue(m_properties));
            if (!m_elements.empty())
                m_class->set("elements", JSONValue(m_elements));
            ++m_summary.classCount;
            append(m_classes, std::move(*m_class), m_maxItems);
            m_class.reset();
        } else if (name == "enumeration" && m_enumeration) {
            m_enumeration->set("values", JSONValue(m_enumerators));
            append(m_enumerations, std::move(*m_enumeration), m_maxItems);
            m_enumeration.reset();
        } else if (name == "suite" && m_suite) {
            m_suite->set("commands", JSONValue(m_commands));
            m_suite->set("classes", JSONValue(m_classes));
            if (!m_enumerations.empty())
                m_suite->set("enumerations", JSONValue(m_enumerations));
            append(m_summary.suites, std::move(*m_suite), maxSuites);
            m_suite.reset();
        }
    }

    SdefParser::Summary summary() && { return std::move(m_summary); }

private:
    static void setText(JSONValue& object, const char* key, const std::optional<std::string>& value,
                        std::size_t limit) {
        if (!value || value->empty())
            return;
        if (unicode::graphemeCount(*value) <= limit)
            object.set(key, *value);
        else
            object.set(key, unicode::truncatedToGraphemes(*value, limit) + "\u2026");
    }
    void append(std::vector<JSONValue>& list, JSONValue value, std::size_t bound) {
        if (list.size() < bound)
            list.push_back(std::move(value));
        else
            m_summary.truncated = true;
    }

    std::size_t m_maxItems;
    SdefParser::Summary m_summary;
    std::optional<JSONValue> m_suite, m_command, m_class, m_enumeration;
    JSONValue::Array m_commands, m_classes, m_enumerations, m_parameters, m_properties,
        m_elements, m_enumerators;
};

} // namespace

std::optional<SdefParser::Summary> SdefParser::parse(std::string_view xml, std::int64_t maxItems) {
    // No network, no DTD, no entity substitution: the document is the
    // application's and may point anywhere.
    std::unique_ptr<xmlTextReader, ReaderRelease> reader(xmlReaderForMemory(
        xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOXINCNODE));
    if (!reader)
        return std::nullopt;
    SdefState state(maxItems);
    int status = 0;
    bool sawElement = false;
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        const int type = xmlTextReaderNodeType(reader.get());
        if (type != XML_READER_TYPE_ELEMENT && type != XML_READER_TYPE_END_ELEMENT)
            continue;
        const auto* rawName = xmlTextReaderConstName(reader.get());
        const std::string name = rawName ? reinterpret_cast<const char*>(rawName) : "";
        if (type == XML_READER_TYPE_END_ELEMENT) {
            state.end(name);
            continue;
        }
        sawElement = true;
        const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
        state.start(name, reader.get());
        if (empty)
            state.end(name);
    }
    if (status != 0 || !sawElement)
        return std::nullopt;
    return std::move(state).summary();
}

ScriptingDictionaryTool::ScriptingDictionaryTool(const AppResolver& resolver, ScriptHosts hosts,
                                                 const PathResolver& paths)
    : m_resolver(resolver), m_hosts(std::move(hosts)), m_paths(paths) {
    m_manifest =
        AutomationManifest{
            .identifier = "applescript.dictionary",
            .name = "Scripting dictionary",
            .summary = "Summarises an application's AppleScript/JXA scripting dictionary (suites, "
                       "commands with parameters, classes with properties). Reports unsupported "
                       "when the application is not scriptable.",
            .family = "applescript",
            .input = {{"bundleID", bundleIDSchema()},
                      {"path", JSONSchema::string("Path of the application's desktop entry, as an "
                                                  "alternative to bundleID.")},
                      {"maxItems",
                       JSONSchema::integer(
                           "Maximum commands and classes returned per suite (default 60).", 1,
                           500)}},
            .output = {{"application", JSONSchema::string()},
                       {"path", JSONSchema::string()},
                       {"suites", JSONSchema::array(JSONSchema::object(
                                      {{"name", JSONSchema::string()},
                                       {"commands", JSONSchema::array(JSONSchema::any())},
                                       {"classes", JSONSchema::array(JSONSchema::any())}},
                                      {"name"}, true))},
                       {"commandCount", JSONSchema::integer()},
                       {"classCount", JSONSchema::integer()}},
            .outputRequired = {"application", "path", "suites"},
            .sideEffect = SideEffect::read,
            .tier = ApprovalTier::readOnly,
            .timeoutSeconds = 30,
            .idempotent = true,
            .outputIsUntrusted = true,
            .examples = {JSONValue::object({{"bundleID", "org.gnome.Nautilus"}})},
        }
            .build();
}

std::string ScriptingDictionaryTool::appPath(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    if (const auto path = input.optionalString("path"); path && !path->empty()) {
        std::string canonical = m_paths.canonical(*path, context.workingDirectory);
        // The desktop entry stands where another system has its bundle.
        if (!canonical.ends_with(".desktop"))
            throw ToolError::invalidInput("path must be an application entry (.desktop)");
        return canonical;
    }
    if (const JSONValue* bundle = input.arguments.find("bundleID"); bundle && bundle->isString()) {
        const std::string bundleID = m_resolver.validatedBundleID(*bundle->asString());
        const auto url = m_resolver.urlForBundleID(bundleID);
        if (!url)
            throw ToolError::notFound("No installed application has the bundle identifier " +
                                      bundleID);
        return PathResolver::resolveSymlinks(*url);
    }
    throw ToolError::invalidInput("bundleID or path is required");
}

ToolRequirements ScriptingDictionaryTool::requirements(const ToolInput& input,
                                                       const ToolExecutionContext& context) const {
    const std::string path = appPath(input, context);
    return {{Capability::FileRead{path}},
            ApprovalTier::readOnly,
            "Read the scripting dictionary of " + m_paths.display(path)};
}

ToolResult ScriptingDictionaryTool::execute(const ToolInput& input,
                                            const ToolExecutionContext& context) const {
    const std::string path = appPath(input, context);
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw ToolError::notFound("No application at " + path);
    const double limit = std::max(0.1, std::min(context.timeoutSeconds,
                                                input.number("timeoutSeconds", 20)));
    const SubprocessOutput output =
        Subprocess::run(m_hosts.sdef, {path}, std::nullopt, limit, 16'777'216, context.stop);
    if (output.timedOut)
        throw ToolError::timeout(limit);
    const std::string application = std::filesystem::path(path).stem().string();
    if (output.exitCode != 0 || output.stdout.empty())
        throw ToolError::unsupported(
            application +
            " has no scripting dictionary: it cannot be driven with AppleScript or JXA beyond the "
            "standard open/quit events. Use the accessibility tools instead.");
    const auto summary = SdefParser::parse(output.stdout, input.integer("maxItems", 60));
    if (!summary)
        throw ToolError::internalError("The scripting definition of " + application +
                                       " could not be parsed");
    if (summary->suites.empty())
        throw ToolError::unsupported(application + " publishes an empty scripting dictionary");
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = JSONValue::object({{"application", application},
                                       {"path", path},
                                       {"suites", JSONValue(summary->suites)},
                                       {"commandCount", summary->commandCount},
                                       {"classCount", summary->classCount},
                                       {"truncated", summary->truncated}});
    result.summary = application + ": " + std::to_string(summary->suites.size()) + " suites, " +
                     std::to_string(summary->commandCount) + " commands, " +
                     std::to_string(summary->classCount) + " classes";
    result.truncated = summary->truncated;
    result.untrusted = true;
    return result;
}

} // namespace tarq::desktop
