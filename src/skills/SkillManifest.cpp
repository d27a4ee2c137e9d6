#include "skills/SkillManifest.h"

#include "core/PathResolver.h"
#include "core/Regex.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace tarq::skills {

namespace {

const Regex& skillIdPattern() {
    static const Regex pattern = Regex::compile(R"(^skill\.[a-z][A-Za-z0-9]{1,48}$)").value();
    return pattern;
}

[[noreturn]] void unreadable(std::string_view key, std::string_view expected) {
    throw std::runtime_error("the value of \"" + std::string(key) + "\" is not " +
                             std::string(expected));
}

const JSONValue& member(const JSONValue& object, std::string_view key) {
    const JSONValue* found = object.find(key);
    if (!found) throw std::runtime_error("the key \"" + std::string(key) + "\" is missing");
    return *found;
}

std::string stringMember(const JSONValue& object, std::string_view key) {
    const JSONValue& value = member(object, key);
    if (!value.isString()) unreadable(key, "a string");
    return *value.asString();
}

std::vector<std::string> stringList(const JSONValue& value, std::string_view key) {
    const JSONValue::Array* array = value.asArray();
    if (!array) unreadable(key, "an array of strings");
    std::vector<std::string> list;
    for (const JSONValue& element : *array) {
        if (!element.isString()) unreadable(key, "an array of strings");
        list.push_back(*element.asString());
    }
    return list;
}

std::vector<std::string> optionalStringList(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.find(key);
    return value ? stringList(*value, key) : std::vector<std::string>{};
}

const JSONValue::Object& objectOf(const JSONValue& value, std::string_view key) {
    const JSONValue::Object* object = value.asObject();
    if (!object) unreadable(key, "an object");
    return *object;
}

JSONValue stringsJSON(const std::vector<std::string>& list) {
    JSONValue::Array array(list.begin(), list.end());
    return JSONValue(std::move(array));
}

bool isSupportedRuntime(std::string_view runtime) {
    for (std::string_view supported : SkillManifest::supportedRuntimes) {
        if (runtime == supported) return true;
    }
    return false;
}

void checkLocation(const std::string& location, const SkillManifest& manifest,
                   std::vector<std::string>& problems) {
    constexpr std::string_view inputPrefix = "$input.";
    if (location.starts_with(inputPrefix)) {
        std::string field = location.substr(inputPrefix.size());
        const JSONValue* properties = manifest.inputSchema.raw().find("properties");
        if (!properties || !properties->find(field)) {
            problems.push_back("permission " + location +
                               " refers to an input field that the schema does not define");
        }
        return;
    }
    if (location.starts_with("/") || location.starts_with("~/")) {
        const PathResolver& resolver = PathResolver::shared();
        std::string canonical;
        try {
            canonical = resolver.canonical(location, "/");
        } catch (const std::exception&) {
            return;
        }
        if (resolver.isProtected(canonical)) {
            problems.push_back("permission path " + location + " is a protected location");
        }
        return;
    }
    problems.push_back("permission path " + location +
                       " must be absolute, start with ~/, or be $input.<field>");
}

} // namespace

JSONValue SkillPermissions::toJSON() const {
    return JSONValue::object({{"fileRead", stringsJSON(fileRead)},
                              {"fileWrite", stringsJSON(fileWrite)},
                              {"network", stringsJSON(network)}});
}

SkillPermissions SkillPermissions::fromJSON(const JSONValue& json) {
    objectOf(json, "permissions");
    return SkillPermissions{optionalStringList(json, "fileRead"),
                            optionalStringList(json, "fileWrite"),
                            optionalStringList(json, "network")};
}

JSONValue SkillTestCase::toJSON() const {
    JSONValue::Object filesJSON;
    for (const auto& [path, text] : files) filesJSON.emplace(path, text);
    JSONValue::Object expected(expectOutput.begin(), expectOutput.end());
    return JSONValue::object({{"name", name},
                              {"input", input},
                              {"files", JSONValue(std::move(filesJSON))},
                              {"expectStatus", expectStatus},
                              {"expectOutput", JSONValue(std::move(expected))},
                              {"expectFiles", stringsJSON(expectFiles)}});
}

SkillTestCase SkillTestCase::fromJSON(const JSONValue& json) {
    objectOf(json, "tests");
    SkillTestCase test;
    test.name = stringMember(json, "name");
    if (const JSONValue* input = json.find("input")) test.input = *input;
    if (const JSONValue* files = json.find("files")) {
        for (const auto& [path, text] : objectOf(*files, "files")) {
            if (!text.isString()) unreadable("files", "an object of strings");
            test.files.emplace(path, *text.asString());
        }
    }
    if (json.find("expectStatus")) test.expectStatus = stringMember(json, "expectStatus");
    if (const JSONValue* expected = json.find("expectOutput")) {
        const JSONValue::Object& object = objectOf(*expected, "expectOutput");
        test.expectOutput = std::map<std::string, JSONValue>(object.begin(), object.end());
    }
    test.expectFiles = optionalStringList(json, "expectFiles");
    return test;
}

SideEffect SkillManifest::sideEffect() const {
    if (!permissions.network.empty()) return SideEffect::external;
    if (!permissions.fileWrite.empty()) return SideEffect::write;
    return SideEffect::read;
}

ApprovalTier SkillManifest::tier() const {
    if (!permissions.network.empty()) return ApprovalTier::consequential;
    if (!permissions.fileWrite.empty()) return ApprovalTier::reversibleWrite;
    return ApprovalTier::readOnly;
}

std::vector<std::string> SkillManifest::problems() const {
    std::vector<std::string> problems = toolManifest().problems();
    if (!skillIdPattern().search(id).value_or(false)) {
        problems.push_back("id must look like skill.camelCaseName");
    }
    if (!semver(version)) problems.push_back("version must be major.minor.patch");
    if (!isSupportedRuntime(runtime)) problems.push_back("runtime must be one of python, bash");
    if (entry.empty() || entry.starts_with("/") || entry.find("..") != std::string::npos) {
        problems.push_back("entry must be a relative path inside the package");
    }
    for (const std::string& location : permissions.fileRead) checkLocation(location, *this, problems);
    for (const std::string& location : permissions.fileWrite) checkLocation(location, *this, problems);
    for (const std::string& host : permissions.network) {
        if (host.find('/') != std::string::npos || host.find(' ') != std::string::npos ||
            host == "*") {
            problems.push_back("network permission " + host +
                               " must be a host name (\"*\" is not accepted)");
        }
    }
    if (timeoutSeconds > 600) problems.push_back("timeoutSeconds must not exceed 600");
    return problems;
}

ToolManifest SkillManifest::toolManifest() const {
    ToolManifest manifest;
    manifest.identifier = id;
    manifest.name = name;
    manifest.version = version;
    manifest.summary = summary;
    manifest.family = "skill";
    manifest.inputSchema = inputSchema;
    manifest.outputSchema = outputSchema;
    manifest.sideEffect = sideEffect();
    manifest.defaultTier = tier();
    manifest.defaultTimeoutSeconds = timeoutSeconds;
    manifest.maxOutputBytes = 262'144;
    manifest.concurrency = ToolConcurrency::unlimited;
    manifest.supportsDryRun = false;
    manifest.idempotent = sideEffect() == SideEffect::read;
    manifest.outputIsUntrusted = true;
    return manifest;
}

std::optional<std::array<std::int64_t, 3>> SkillManifest::semver(std::string_view text) {
    std::array<std::int64_t, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        std::string_view piece = text.substr(start, dot - start);
        start = dot + 1;
        if (piece.empty()) continue;
        if (count == 3) return std::nullopt;
        bool negative = false;
        if (piece.front() == '+' || piece.front() == '-') {
            negative = piece.front() == '-';
            piece.remove_prefix(1);
        }
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
        // "-0" parses to zero, which is not negative.
        if (negative && value != 0) return std::nullopt;
        parts[count++] = value;
    }
    if (count != 3) return std::nullopt;
    return parts;
}

JSONValue SkillManifest::toJSON() const {
    JSONValue::Array testsJSON;
    for (const SkillTestCase& test : tests) testsJSON.push_back(test.toJSON());
    JSONValue::Object checksumsJSON;
    for (const auto& [path, sum] : checksums) checksumsJSON.emplace(path, sum);
    return JSONValue::object({{"id", id},
                              {"name", name},
                              {"version", version},
                              {"summary", summary},
                              {"runtime", runtime},
                              {"entry", entry},
                              {"inputSchema", inputSchema.raw()},
                              {"outputSchema", outputSchema.raw()},
                              {"permissions", permissions.toJSON()},
                              {"timeoutSeconds", timeoutSeconds},
                              {"author", author},
                              {"tests", JSONValue(std::move(testsJSON))},
                              {"checksums", JSONValue(std::move(checksumsJSON))}});
}

SkillManifest SkillManifest::fromJSON(const JSONValue& json) {
    if (!json.isObject()) throw std::runtime_error("the manifest is not a JSON object");
    SkillManifest manifest;
    manifest.id = stringMember(json, "id");
    manifest.name = stringMember(json, "name");
    manifest.version = stringMember(json, "version");
    manifest.summary = stringMember(json, "summary");
    manifest.runtime = stringMember(json, "runtime");
    manifest.entry = stringMember(json, "entry");
    manifest.inputSchema = JSONSchema(member(json, "inputSchema"));
    manifest.outputSchema = JSONSchema(member(json, "outputSchema"));
    manifest.permissions = SkillPermissions::fromJSON(member(json, "permissions"));
    std::optional<double> timeout = member(json, "timeoutSeconds").doubleValue();
    if (!timeout) unreadable("timeoutSeconds", "a number");
    manifest.timeoutSeconds = *timeout;
    manifest.author = stringMember(json, "author");
    const JSONValue::Array* tests = member(json, "tests").asArray();
    if (!tests) unreadable("tests", "an array");
    for (const JSONValue& test : *tests) manifest.tests.push_back(SkillTestCase::fromJSON(test));
    for (const auto& [path, sum] : objectOf(member(json, "checksums"), "checksums")) {
        if (!sum.isString()) unreadable("checksums", "an object of strings");
        manifest.checksums.emplace(path, *sum.asString());
    }
    return manifest;
}

} // namespace tarq::skills
