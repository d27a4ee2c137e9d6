// The checks of a tool step: the tool exists, its literal arguments fit the
// input schema, and the permissions block declares what it will touch.
#include "workflow/validation/Validation.h"

#include "workflow/expression/ExpressionTemplate.h"
#include "workflow/validation/ValidationText.h"

#include "core/Capability.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>

namespace tarq::workflow {

using validation::contains;

namespace {

constexpr std::size_t kMaxSuggestions = 12;

// A string argument, or one string element of an array argument. Its label
// names it in a diagnostic path: with.path, with.paths[2].
struct ArgumentText {
    std::string_view value;
    std::string_view name;
    std::optional<std::size_t> element;

    std::string label() const {
        return element ? fmt::format("with.{}[{}]", name, *element) : fmt::format("with.{}", name);
    }
};

// The texts of one argument: the argument itself when it is a string, its
// string elements when it is an array; nothing otherwise.
std::vector<ArgumentText> argumentTexts(const ToolStep& step, std::string_view name) {
    std::vector<ArgumentText> texts;
    const auto found = step.arguments.find(name);
    if (found == step.arguments.end())
        return texts;
    if (const auto* text = found->second.asString()) {
        texts.push_back({*text, name, std::nullopt});
    } else if (const auto* array = found->second.asArray()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (const auto* element = (*array)[i].asString())
                texts.push_back({*element, name, i});
        }
    }
    return texts;
}

bool isSchemeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool isRegisteredNameCharacter(char c) {
    // unreserved, pct-encoded and sub-delims of RFC 3986; bytes of non-ASCII
    // names pass as they are.
    return static_cast<unsigned char>(c) >= 0x80 || isSchemeCharacter(c) || c == '_' || c == '~' ||
           c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
           c == '*' || c == ',' || c == ';' || c == '=';
}

// The host component of a URL reference (RFC 3986), without user information,
// port or IPv6 brackets. Nothing when the text has no authority ("example.com/x"
// is a path), or when the authority is malformed.
std::optional<std::string> urlHost(std::string_view text) {
    const auto isBlankOrControl = [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    };
    if (std::any_of(text.begin(), text.end(), isBlankOrControl))
        return std::nullopt;
    std::string_view rest = text;
    if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0) {
        const auto scheme = text.substr(0, colon);
        const bool isScheme =
            ((scheme[0] >= 'A' && scheme[0] <= 'Z') || (scheme[0] >= 'a' && scheme[0] <= 'z')) &&
            std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter);
        if (isScheme)
            rest = text.substr(colon + 1);
    }
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return std::nullopt;
        port = after.empty() ? after : after.substr(1);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
        if (!std::all_of(host.begin(), host.end(), isRegisteredNameCharacter))
            return std::nullopt;
    }
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (host.empty())
        return std::nullopt;
    return std::string(host);
}

// Which path arguments of a tool need which filesystem declaration. The
// answers are fixed tables, asked for every file tool step.
struct PathNeed {
    std::string_view verb; // read, write, delete
    std::span<const std::string_view> arguments;
};

using Arguments = std::initializer_list<std::string_view>;

std::span<const PathNeed> pathNeeds(std::string_view tool) {
    const auto isOneOf = [&](Arguments names) {
        return std::find(names.begin(), names.end(), tool) != names.end();
    };
    static constexpr std::string_view kPathOrPaths[] = {"path", "paths"};
    static constexpr std::string_view kCompared[] = {"path", "paths", "source", "destination"};
    static constexpr std::string_view kPath[] = {"path"};
    static constexpr std::string_view kCopied[] = {"source", "paths", "path"};
    static constexpr std::string_view kDestination[] = {"destination"};
    static constexpr std::string_view kMoved[] = {"source", "paths"};
    static constexpr std::string_view kMovedTo[] = {"source", "paths", "destination"};
    static constexpr std::string_view kSource[] = {"source"};
    static constexpr std::string_view kDestinationOrPath[] = {"destination", "path"};
    static constexpr std::string_view kDocument[] = {"path", "source", "paths"};

    static constexpr PathNeed kRead[] = {{"read", kPathOrPaths}};
    static constexpr PathNeed kCompare[] = {{"read", kCompared}};
    static constexpr PathNeed kWrite[] = {{"write", kPath}};
    static constexpr PathNeed kCopy[] = {{"read", kCopied}, {"write", kDestination}};
    static constexpr PathNeed kMove[] = {{"read", kMoved}, {"write", kMovedTo}};
    static constexpr PathNeed kDelete[] = {{"delete", kPathOrPaths}};
    static constexpr PathNeed kConvert[] = {{"read", kSource}, {"write", kDestinationOrPath}};
    static constexpr PathNeed kDocuments[] = {{"read", kDocument}, {"write", kDestination}};
    static constexpr PathNeed kCapture[] = {{"write", kDestinationOrPath}};
    static constexpr PathNeed kCommit[] = {{"read", kPath}, {"write", kPath}};
    static constexpr PathNeed kGit[] = {{"read", kPath}};

    if (isOneOf({"filesystem.list", "filesystem.search", "filesystem.read", "filesystem.metadata",
                 "filesystem.checksum", "filesystem.waitForChange"}))
        return kRead;
    if (tool == "filesystem.compare")
        return kCompare;
    if (isOneOf({"filesystem.write", "filesystem.mkdir"}))
        return kWrite;
    if (isOneOf({"filesystem.copy", "filesystem.archive", "filesystem.unarchive"}))
        return kCopy;
    if (tool == "filesystem.move")
        return kMove;
    if (isOneOf({"filesystem.trash", "filesystem.delete"}))
        return kDelete;
    if (isOneOf({"documents.csvWrite", "documents.renderPDF", "documents.imageConvert"}))
        return kConvert;
    if (tool.starts_with("documents.") || isOneOf({"screen.ocr", "screen.compare"}))
        return kDocuments;
    if (isOneOf({"screen.capture", "browser.screenshot", "browser.download"}))
        return kCapture;
    // Git tools ask for their repository folder, the "path" argument (the run's
    // working folder when absent): reading it, and writing it for a commit.
    // git.createPatch writes its patch into the run's artifacts folder, which
    // the executor exempts, so it needs no write declaration.
    if (tool == "git.commit")
        return kCommit;
    if (tool.starts_with("git."))
        return kGit;
    return {};
}

// A path argument of the tool whose text is empty or only whitespace: the
// tool refuses it ("path is empty") once the run reaches it. Other texts may
// be empty on purpose (the content of an empty file, a field cleared).
bool isBlankPath(std::string_view tool, std::string_view argument, const JSONValue& value) {
    const auto* text = value.asString();
    if (!text || text->find_first_not_of(" \t\n\v\f\r") != std::string::npos)
        return false;
    return std::ranges::any_of(pathNeeds(tool), [&](const PathNeed& need) {
        return std::ranges::find(need.arguments, argument) != need.arguments.end();
    });
}

// The script runtime a tool runs its code in, if it is one of the script tools.
std::optional<std::string_view> scriptRuntime(std::string_view tool) {
    static constexpr std::pair<std::string_view, std::string_view> kRuntimes[] = {
        {"shell.script", "bash"},           {"python.run", "python"},
        {"script.swift", "swift"},          {"script.javascript", "javascript"},
        {"applescript.run", "applescript"}, {"jxa.run", "jxa"}};
    for (const auto& [identifier, runtime] : kRuntimes) {
        if (identifier == tool)
            return runtime;
    }
    return std::nullopt;
}

} // namespace

bool Validation::isLiteral(const JSONValue& value) {
    if (const auto* text = value.asString())
        return !contains(*text, "${{");
    if (const auto* array = value.asArray())
        return std::all_of(array->begin(), array->end(),
                           [](const auto& element) { return isLiteral(element); });
    if (const auto* object = value.asObject())
        return std::all_of(object->begin(), object->end(),
                           [](const auto& member) { return isLiteral(member.second); });
    return true;
}

std::optional<std::string> Validation::symbolic(std::string_view text) const {
    if (!contains(text, "${{"))
        return std::string(text);
    std::string resolved;
    bool isSymbolic = true;
    const auto& parameters = m_doc.spec.parameters;
    try {
        ExpressionTemplate::walk(
            text, [&](std::string_view literal) { resolved += literal; },
            [&](std::string_view source, std::int64_t) {
                if (!isSymbolic)
                    return;
                const auto name = parameterOf(source);
                if (!name) {
                    isSymbolic = false;
                    return;
                }
                const auto parameter =
                    std::find_if(parameters.begin(), parameters.end(),
                                 [&](const auto& p) { return p.name == *name; });
                const auto* fallback = parameter != parameters.end() && parameter->defaultValue
                                           ? parameter->defaultValue->asString()
                                           : nullptr;
                if (fallback && !contains(*fallback, "${{"))
                    resolved += *fallback;
                else
                    resolved += "«" + *name + "»";
            });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!isSymbolic)
        return std::nullopt;
    return resolved;
}

std::optional<Validation::HostCoverage>
Validation::hostCovered(std::string_view value, const std::vector<std::string>& patterns) const {
    std::vector<std::string> resolved;
    for (const auto& pattern : patterns) {
        if (auto written = symbolic(pattern))
            resolved.push_back(std::move(*written));
    }
    return coverage(value, resolved);
}

std::optional<Validation::HostCoverage>
Validation::coverage(std::string_view value,
                     const std::vector<std::string>& resolvedPatterns) const {
    const auto resolved = symbolic(value);
    if (!resolved || contains(*resolved, "«"))
        return std::nullopt;
    const auto host = urlHost(*resolved);
    if (!host)
        return std::nullopt;
    HostCoverage coverage{unicode::lowercased(*host), false};
    const Capability needed = Capability::Network{coverage.host};
    coverage.ok =
        std::any_of(resolvedPatterns.begin(), resolvedPatterns.end(), [&](const auto& pattern) {
            return Capability(Capability::Network{pattern}).covers(needed);
        });
    return coverage;
}

const Validation::DeclaredEntries& Validation::declaredEntries() {
    if (m_declared)
        return *m_declared;
    const auto resolved = [&](const std::vector<std::string>& entries) {
        std::vector<std::string> values;
        for (const auto& entry : entries) {
            if (auto value = symbolic(entry))
                values.push_back(std::move(*value));
        }
        return values;
    };
    const auto roots = [&](const std::vector<std::string>& entries) {
        std::vector<std::string> forms;
        for (const auto& entry : resolved(entries)) {
            if (auto form = lexical(entry))
                forms.push_back(std::move(*form));
        }
        return forms;
    };
    const auto& permissions = m_doc.spec.permissions;
    m_declared = DeclaredEntries{
        roots(permissions.filesystem.read),   roots(permissions.filesystem.write),
        roots(permissions.filesystem.remove), resolved(permissions.processes),
        resolved(permissions.scripts),        resolved(permissions.apps.accessibility),
        resolved(permissions.apps.control),   resolved(permissions.network),
        resolved(permissions.browser)};
    return *m_declared;
}

void Validation::checkTool(const ToolStep& step, const Place& location) {
    const auto& id = location.step.id;
    const auto invalidArgument = [&](std::string message, std::string suffix) {
        report(Severity::error, "invalid-argument", std::move(message), id, location.path + suffix);
    };
    const auto manifest = m_tools->find(step.tool);
    if (manifest == m_tools->end()) {
        std::string_view family = step.tool;
        while (family.starts_with('.'))
            family.remove_prefix(1);
        family = family.substr(0, family.find('.'));
        std::vector<std::string> candidates;
        const auto prefix = std::string(family) + ".";
        for (auto tool = m_tools->lower_bound(prefix);
             tool != m_tools->end() && tool->first.starts_with(prefix) &&
             candidates.size() < kMaxSuggestions;
             ++tool)
            candidates.emplace_back(tool->first);
        const auto suggestion = candidates.empty() ? std::string()
                                                   : fmt::format("; tools of '{}': {}", family,
                                                                 validation::joined(candidates));
        report(Severity::error, "unknown-tool",
               fmt::format("unknown tool '{}'{}", step.tool, suggestion), id,
               location.path + ".tool");
        return;
    }

    auto input = m_inputSchemas.find(manifest->second);
    if (input == m_inputSchemas.end()) {
        const auto& schema = manifest->second->inputSchema.raw();
        InputSchema facts;
        facts.properties = schema.find("properties");
        if (facts.properties && !facts.properties->asObject())
            facts.properties = nullptr;
        const auto* additional = schema.find("additionalProperties");
        facts.isClosed = additional && additional->boolValue() == false;
        facts.required = schema.find("required");
        if (facts.required && !facts.required->isArray())
            facts.required = nullptr;
        input = m_inputSchemas.emplace(manifest->second, facts).first;
    }
    const auto* propertiesValue = input->second.properties;
    const auto* properties = propertiesValue ? propertiesValue->asObject() : nullptr;
    const bool isClosed = input->second.isClosed;

    if (const auto* required = input->second.required) {
        for (const auto& name : *required->asArray()) {
            if (!name.isString())
                continue;
            const auto argument = step.arguments.find(*name.asString());
            if (argument == step.arguments.end()) {
                invalidArgument(
                    fmt::format("tool '{}' requires argument '{}'", step.tool, *name.asString()),
                    ".with");
                continue;
            }
            if (isBlankPath(step.tool, argument->first, argument->second))
                invalidArgument(fmt::format("tool '{}' requires argument '{}'{}", step.tool,
                                            argument->first, validation::kBlankArgumentSuffix),
                                ".with." + argument->first);
        }
    }
    for (const auto& [name, value] : step.arguments) {
        const JSONValue* property = properties ? propertiesValue->find(name) : nullptr;
        const auto suffix = [&name] { return ".with." + name; }; // for a diagnostic only
        if (!property) {
            if (!isClosed)
                continue;
            std::vector<std::string> known;
            if (properties) {
                for (const auto& [propertyName, propertySchema] : *properties)
                    known.push_back(propertyName);
            }
            const auto knownList = known.empty()
                                       ? std::string()
                                       : fmt::format(" (known: {})", validation::joined(known));
            invalidArgument(
                fmt::format("tool '{}' has no argument '{}'{}", step.tool, name, knownList),
                suffix());
            continue;
        }
        if (!isLiteral(value))
            continue;
        auto propertySchema = m_propertySchemas.find(property);
        if (propertySchema == m_propertySchemas.end())
            propertySchema = m_propertySchemas.emplace(property, JSONSchema(*property)).first;
        for (const auto& violation : propertySchema->second.validate(value)) {
            const auto sub = violation.path.empty() ? std::string() : "." + violation.path;
            invalidArgument(
                fmt::format("argument '{}{}' of '{}': {}", name, sub, step.tool, violation.message),
                suffix());
        }
    }
    checkSufficiency(step, location);
}

void Validation::checkSufficiency(const ToolStep& step, const Place& location) {
    const auto& tool = step.tool;
    const auto& permissions = m_doc.spec.permissions;
    const auto warn = [&](std::string message, std::string_view suffix) {
        report(Severity::warning, "permission-missing", std::move(message), location.step.id,
               location.path + "." + std::string(suffix));
    };
    const auto& declared = declaredEntries();
    const auto isListed = [](const std::vector<std::string>& entries, std::string_view value) {
        return std::find(entries.begin(), entries.end(), value) != entries.end();
    };

    // Group 1: paths under the declared filesystem roots, compared lexically.
    for (const auto& [verb, arguments] : pathNeeds(tool)) {
        const auto& roots = verb == "read"    ? declared.readRoots
                            : verb == "write" ? declared.writeRoots
                                              : declared.deleteRoots;
        for (const auto argument : arguments) {
            for (const auto& text : argumentTexts(step, argument)) {
                const auto& value = text.value;
                const auto resolved = symbolic(value);
                const auto form = resolved ? lexical(*resolved) : std::nullopt;
                if (!form)
                    continue;
                const bool covered = std::any_of(roots.begin(), roots.end(), [&](const auto& root) {
                    return root == "/" || root == *form ||
                           (form->starts_with(root) && (*form)[root.size()] == '/');
                });
                // Named as the workflow's settings label the list.
                const std::string_view list = verb == "read"    ? "Read files in"
                                              : verb == "write" ? "Create or change files in"
                                                                : "Move to the Trash or delete in";
                if (!covered)
                    warn(fmt::format("'{}' uses {} '{}', which the workflow's permissions do not "
                                     "cover (“{}”)",
                                     tool, argument, value, list),
                         text.label());
            }
        }
    }

    // Group 2: hosts.
    const auto checkHosts = [&](const std::vector<std::string>& patterns, std::string_view list) {
        for (const auto& text : argumentTexts(step, "url")) {
            const auto found = coverage(text.value, patterns);
            if (found && !found->ok)
                warn(fmt::format("'{}' contacts '{}', which permissions.{} does not list", tool,
                                 found->host, list),
                     text.label());
        }
    };
    if (tool == "http.request")
        checkHosts(declared.network, "network");
    else if (tool == "browser.open")
        checkHosts(declared.browser, "browser");

    // Group 3: the first matching row only.
    const auto needBundles = [&](const std::vector<std::string>& entries, std::string_view noun) {
        for (const auto& text : argumentTexts(step, "bundleID")) {
            if (!contains(text.value, "${{") && !isListed(entries, text.value))
                warn(fmt::format("'{}' needs {} '{}', which the workflow does not declare", tool,
                                 noun, text.value),
                     text.label());
        }
    };
    if (tool == "shell.run") {
        // The policy compares what the tool asks for, byte for byte: the
        // normalised path of an executable given by path, the bare name as
        // written for one looked up by name.
        const auto found = step.arguments.find("executable");
        const auto* written = found == step.arguments.end() ? nullptr : found->second.asString();
        const auto resolved = written ? symbolic(*written) : std::nullopt;
        if (!resolved || contains(*resolved, "«"))
            return;
        const auto executable = validation::trimmedSpacesAndTabs(*resolved);
        const auto needed = contains(executable, "/") ? lexical(executable)
                                                      : std::optional<std::string>(executable);
        if (needed && !needed->empty() && !isListed(declared.processes, *needed))
            warn(fmt::format("'shell.run' executes '{}', which permissions.processes does not list",
                             *needed),
                 "with.executable");
    } else if (const auto runtime = scriptRuntime(tool)) {
        if (!isListed(declared.scripts, *runtime))
            warn(fmt::format("'{}' needs the script runtime '{}', which the workflow does not "
                             "declare",
                             tool, *runtime),
                 "tool");
    } else if (tool == "clipboard.read") {
        if (!permissions.clipboard.read)
            warn("'clipboard.read' needs permissions.clipboard.read", "tool");
    } else if (tool == "clipboard.write") {
        if (!permissions.clipboard.write)
            warn("'clipboard.write' needs permissions.clipboard.write", "tool");
    } else if (tool == "notifications.post") {
        if (!permissions.notifications)
            warn("'notifications.post' needs permissions.notifications", "tool");
    } else if (tool == "screen.capture") {
        if (permissions.screen.empty())
            warn("'screen.capture' needs a permissions.screen scope (display, window:<bundleID> "
                 "or region)",
                 "tool");
    } else if (tool == "system.launchApp" || tool == "system.quitApp") {
        needBundles(declared.control, "app control of");
    } else if (tool.starts_with("accessibility.") && tool != "accessibility.status") {
        needBundles(declared.accessibility, "accessibility control of");
    }
}

} // namespace tarq::workflow
