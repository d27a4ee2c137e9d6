#include "browser/BrowserTools.h"
#include "browser/PagePrograms.h"

#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/Regex.h"
#include "core/ToolError.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarq::browser {
namespace {

JSONValue type(const char* name) { return JSONValue::object({{"type", name}}); }

constexpr const char* kNoPage = "No browser page is open for this run. Call browser.open first.";

// browser.waitFor's conditions.
struct Conditions {
    std::optional<std::string> selector;
    std::string state = "present";
    std::optional<std::string> text;
    std::optional<Regex> url;
    std::string description;
};

Conditions conditions(const ToolInput& input) {
    Conditions result;
    if (auto selector = input.optionalString("selector"))
        result.selector = std::string(unicode::trimmedWhitespaceAndNewlines(*selector));
    result.text = input.optionalString("text");
    const auto pattern = input.optionalString("urlMatches");
    if (auto state = input.optionalString("state"))
        result.state = *state;
    if (result.selector && result.selector->empty())
        throw ToolError::invalidInput("selector is empty");
    if (result.text && result.text->empty())
        throw ToolError::invalidInput("text is empty");
    if (!result.selector && !result.text && !pattern)
        throw ToolError::invalidInput("give at least one of selector, text or urlMatches");
    if (input.arguments.find("state") && !result.selector)
        throw ToolError::invalidInput("state needs a selector");
    if (pattern) {
        auto compiled = Regex::cached(*pattern);
        if (!compiled)
            throw ToolError::invalidInput("urlMatches is not a valid regular expression");
        result.url = std::move(*compiled);
    }
    if (const auto* timeout = input.arguments.find("timeoutSeconds"))
        if (const auto seconds = timeout->doubleValue(); seconds && *seconds <= 0)
            throw ToolError::invalidInput("timeoutSeconds must be positive");
    std::vector<std::string> phrases;
    if (result.selector)
        phrases.push_back(BrowserSupport::prefix(*result.selector, 120) + " to be " + result.state);
    if (result.text)
        phrases.push_back("the text \u201c" + BrowserSupport::prefix(*result.text, 80) + "\u201d");
    if (pattern)
        phrases.push_back("the URL to match " + BrowserSupport::prefix(*pattern, 120));
    for (std::size_t i = 0; i < phrases.size(); ++i)
        result.description += (i ? ", " : "") + phrases[i];
    return result;
}

// The URL condition; a pattern that gives up on hostile text counts as no match.
bool urlHolds(const Conditions& conditions, const std::string& url) {
    if (!conditions.url)
        return true;
    const auto found = conditions.url->search(url);
    return found && *found;
}

std::string displayed(const std::string& path) { return PathResolver::shared().display(path); }

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Moves `from` to `to`; without `overwrite` never over a file that appeared meanwhile.
void moveInto(const std::string& from, const std::string& to, bool overwrite) {
    const int flags = overwrite ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0)
        return;
    const int error = errno;
    ::unlink(from.c_str());
    if (error == EEXIST)
        throw ToolError::io(displayed(to) + " already exists; pass overwrite: true to replace it.");
    throw ToolError::io("Could not move the download to " + displayed(to) + ": " + std::strerror(error));
}

} // namespace

// browser.waitFor

BrowserWaitForTool::BrowserWaitForTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(
          std::move(manager),
          BrowserSupport::manifest(
              "browser.waitFor", "Wait for page state",
              "Wait until the open page reaches a state: an element matching a selector is present, "
              "visible or absent, the page text contains a string, and/or the URL matches a regular "
              "expression. Returns as soon as all given conditions hold; fails with a timeout otherwise.",
              JSONSchema::object(
                  {{"selector", JSONSchema::string("CSS selector to watch.")},
                   {"state", JSONSchema::string("What the selector must be.",
                                                std::vector<std::string>{"present", "visible", "absent"})},
                   {"text", JSONSchema::string("Text the page must contain.")},
                   {"urlMatches", JSONSchema::string("Regular expression the page URL must match.")},
                   {"timeoutSeconds", JSONSchema::number("How long to wait. Default 10.")}},
                  {}, false),
              BrowserSupport::schema({{"matched", type("boolean")},
                                      {"elapsedMs", type("integer")},
                                      {"url", type("string")},
                                      {"title", type("string")},
                                      {"dialogs", BrowserSupport::dialogsSchema()}},
                                     {"matched", "elapsedMs", "url", "title"}),
              SideEffect::read, ApprovalTier::readOnly, 120, true, true,
              {JSONValue::object({{"selector", "#results"}, {"state", "visible"}, {"timeoutSeconds", 15}})})) {}

ToolRequirements BrowserWaitForTool::requirements(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    const auto wanted = conditions(input);
    return ToolRequirements{BrowserSupport::pageCapabilities(*m_manager, context), ApprovalTier::readOnly,
                            "Wait on " + BrowserSupport::pageLabel(*m_manager, context) + " for " +
                                wanted.description};
}

ToolResult BrowserWaitForTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    using Clock = std::chrono::steady_clock;
    const auto wanted = conditions(input);
    const double budget = BrowserSupport::waitBudget(input, context, 10.0);
    const auto session = BrowserSupport::existingSession(*m_manager, context);
    return session->withExclusiveAccess(context.stop, [&]() -> ToolResult {
        session->setAllowedHosts(BrowserSupport::hostsWith(context, session->currentHost()));
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(budget));
        const bool pageChecks = wanted.selector || wanted.text;
        const auto pause = [&](std::chrono::nanoseconds length) {
            std::this_thread::sleep_for(std::max<std::chrono::nanoseconds>(length, std::chrono::nanoseconds(0)));
        };
        while (true) {
            if (context.stop.stop_requested())
                throw ToolError::canceled();
            if (session->isClosed())
                throw ToolError::notFound(kNoPage);
            bool finalCheck = false;
            const bool urlOK = urlHolds(wanted, session->currentURL().value_or(""));
            const auto remaining = deadline - Clock::now();
            if (pageChecks) {
                double slice = 0;
                if (remaining > Clock::duration::zero())
                    slice = std::min(std::chrono::duration<double>(remaining).count(), urlOK ? 0.5 : 0.1);
                try {
                    const auto answer = session->evaluate(
                        PagePrograms::wait(),
                        JSONValue::object({{"selector", wanted.selector ? JSONValue(*wanted.selector) : JSONValue()},
                                           {"state", wanted.state},
                                           {"text", wanted.text ? JSONValue(*wanted.text) : JSONValue()},
                                           {"sliceMs", std::max<std::int64_t>(1, static_cast<std::int64_t>(slice * 1000))}}),
                        context.stop);
                    const auto* error = answer.find("error");
                    if (error && error->asString() && *error->asString() == "invalid_selector")
                        throw ToolError::invalidInput(*wanted.selector + " is not a valid CSS selector.");
                    const auto* matched = answer.find("matched");
                    finalCheck = matched && matched->boolValue() == true;
                } catch (const PageScriptError&) {
                    // The page was replaced under the program: look again shortly.
                    pause(std::chrono::milliseconds(20));
                } catch (const ToolError& error) {
                    if (error.as<ToolError::Canceled>() && session->isClosed())
                        throw ToolError::notFound(kNoPage);
                    throw;
                }
            } else {
                if (!urlOK)
                    pause(remaining <= std::chrono::milliseconds(1)
                              ? std::chrono::nanoseconds(std::chrono::milliseconds(1))
                              : std::min<std::chrono::nanoseconds>(remaining, std::chrono::milliseconds(50)));
                finalCheck = true;
            }
            if (finalCheck) {
                const auto url = session->currentURL().value_or("");
                if (urlHolds(wanted, url)) {
                    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                    auto result = ToolResult::success(
                        JSONValue::object({{"matched", true},
                                           {"elapsedMs", static_cast<std::int64_t>(elapsed.count())},
                                           {"url", url},
                                           {"title", session->title()},
                                           {"dialogs", BrowserSupport::dialogs(session->takeDialogs())}}),
                        "Condition met: " + wanted.description);
                    result.untrusted = true;
                    return result;
                }
            }
            if (Clock::now() >= deadline)
                return BrowserSupport::timedOut(budget, "waiting for " + wanted.description);
        }
    });
}

// browser.screenshot

namespace {

std::string screenshotDestination(const ToolInput& input, const ToolExecutionContext& context) {
    const auto& paths = PathResolver::shared();
    if (auto path = input.optionalString("path")) {
        auto canonical = paths.canonical(*path, context.workingDirectory);
        if (!unicode::lowercased(canonical).ends_with(".png"))
            throw ToolError::invalidInput("path must end in .png");
        return canonical;
    }
    std::string id = context.callID;
    for (auto& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return paths.canonical("screenshots/browser-" + id + ".png", context.artifactsDirectory);
}

} // namespace

BrowserScreenshotTool::BrowserScreenshotTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(
          std::move(manager),
          BrowserSupport::manifest(
              "browser.screenshot", "Screenshot page",
              "Save a PNG picture of the visible part of the open page. Without a path the file goes "
              "to the run's artifacts folder.",
              JSONSchema::object(
                  {{"path", JSONSchema::string("Where to save the PNG. Default: the run's artifacts folder.")},
                   {"overwrite", JSONSchema::boolean("Replace an existing file. Default false.")}},
                  {}, false),
              BrowserSupport::schema({{"path", type("string")},
                                      {"width", type("integer")},
                                      {"height", type("integer")},
                                      {"bytes", type("integer")},
                                      {"sha256", type("string")},
                                      {"url", type("string")}},
                                     {"path", "width", "height", "bytes", "sha256"}),
              SideEffect::write, ApprovalTier::reversibleWrite, 30, false, true, {JSONValue::object()})) {}

ToolRequirements BrowserScreenshotTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext& context) const {
    const auto destination = screenshotDestination(input, context);
    auto tier = ApprovalTier::reversibleWrite;
    try {
        const auto artifacts = PathResolver::shared().canonical(context.artifactsDirectory, context.workingDirectory);
        if (destination == artifacts || destination.starts_with(artifacts + "/"))
            tier = ApprovalTier::readOnly;
    } catch (const ToolError&) {
    }
    std::vector<Capability> capabilities{Capability(Capability::FileWrite{destination})};
    for (auto& capability : BrowserSupport::pageCapabilities(*m_manager, context))
        capabilities.push_back(std::move(capability));
    return ToolRequirements{std::move(capabilities), tier,
                            "Save a screenshot of " + BrowserSupport::pageLabel(*m_manager, context) +
                                " to " + displayed(destination)};
}

ToolResult BrowserScreenshotTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto destination = screenshotDestination(input, context);
    const bool overwrite = input.boolean("overwrite", false);
    const auto session = BrowserSupport::existingSession(*m_manager, context);
    auto [image, url] = session->withExclusiveAccess(context.stop, [&] {
        auto picture = session->snapshotPNG(context.stop);
        return std::pair(std::move(picture), session->currentURL().value_or(""));
    });
    if (exists(destination) && !overwrite)
        throw ToolError::io(displayed(destination) + " already exists; pass overwrite: true to replace it.");
    const auto temporary = destination + ".tarq-new-" + randomUUIDString().substr(0, 8);
    try {
        std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(image.data.data(), static_cast<std::streamsize>(image.data.size()));
        file.close();
        if (!file)
            throw std::runtime_error(std::strerror(errno));
    } catch (const std::exception& error) {
        ::unlink(temporary.c_str());
        throw ToolError::io("Could not write " + displayed(destination) + ": " + error.what());
    }
    moveInto(temporary, destination, overwrite);
    const auto digest = tools::ToolSupport::sha256(destination, context.stop);
    Artifact artifact{randomUUIDString(), destination, "screenshot", static_cast<std::int64_t>(image.data.size()),
                      digest, Date::now(), "Browser screenshot of " + BrowserSupport::prefix(url, 200)};
    auto result = ToolResult::success(
        JSONValue::object({{"path", destination},
                           {"width", image.width},
                           {"height", image.height},
                           {"bytes", static_cast<std::int64_t>(image.data.size())},
                           {"sha256", digest},
                           {"url", url}}),
        "Saved a " + std::to_string(image.width) + "\u00d7" + std::to_string(image.height) +
            " screenshot to " + displayed(destination),
        {artifact});
    result.untrusted = true;
    return result;
}

// browser.download

namespace {

std::string downloadDestination(const ToolInput& input, const ParsedURL& url,
                                const ToolExecutionContext& context) {
    const auto& paths = PathResolver::shared();
    if (auto path = input.optionalString("path"))
        return paths.canonical(*path, context.workingDirectory);
    // Each character outside the set becomes one "_", whatever its length in bytes.
    std::string name;
    for (const char c : url.lastPathComponent()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue;
        name.push_back(std::isalnum(byte) || c == '.' || c == '_' || c == '-' ? c : '_');
    }
    name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
    name = name.substr(0, 120);
    if (name.empty() || name == "_")
        name = "download.bin";
    return paths.canonical("downloads/" + name, context.artifactsDirectory);
}

} // namespace

BrowserDownloadTool::BrowserDownloadTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(
          std::move(manager),
          BrowserSupport::manifest(
              "browser.download", "Download file",
              "Download a file with the TARQ browser's session (its cookies apply) into the run's "
              "artifacts folder or a given path, with a size cap. Returns the path, size and SHA-256. "
              "Pages never start downloads on their own.",
              JSONSchema::object(
                  {{"url", JSONSchema::string("Absolute https URL of the file.")},
                   {"path", JSONSchema::string("Where to save it. Default: downloads/<file name> in the run's artifacts folder.")},
                   {"maxBytes", JSONSchema::integer("Refuse anything larger. Default 52428800 (50 MB).", 1, 2147483648LL)},
                   {"overwrite", JSONSchema::boolean("Replace an existing file. Default false.")},
                   {"timeoutSeconds", JSONSchema::number("Give up after this many seconds.")}},
                  {"url"}, false),
              BrowserSupport::schema({{"path", type("string")},
                                      {"bytes", type("integer")},
                                      {"sha256", type("string")},
                                      {"url", type("string")},
                                      {"status", BrowserSupport::nullableInteger()},
                                      {"mimeType", JSONValue::object({{"type", JSONValue::array({"string", "null"})}})},
                                      {"suggestedFilename", type("string")}},
                                     {"path", "bytes", "sha256", "url"}),
              SideEffect::external, ApprovalTier::consequential, 600, false, true,
              {JSONValue::object({{"url", "https://example.com/reports/annual-report.pdf"}})})) {}

ToolRequirements BrowserDownloadTool::requirements(const ToolInput& input,
                                                   const ToolExecutionContext& context) const {
    const auto parsed = BrowserSupport::parseURL(input);
    const auto destination = downloadDestination(input, parsed.url, context);
    return ToolRequirements{{Capability(Capability::Browser{parsed.host}), Capability(Capability::FileWrite{destination})},
                            ApprovalTier::consequential,
                            "Download " + BrowserSupport::prefix(parsed.url.text, 200) + " to " + displayed(destination)};
}

ToolResult BrowserDownloadTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto parsed = BrowserSupport::parseURL(input);
    const auto destination = downloadDestination(input, parsed.url, context);
    const auto cap = std::clamp<std::int64_t>(input.integer("maxBytes", 52'428'800), 1, 2'147'483'648LL);
    const bool overwrite = input.boolean("overwrite", false);
    const double limit = std::max(context.timeoutSeconds, 1.0);
    double requested = limit;
    if (const auto* value = input.arguments.find("timeoutSeconds"))
        if (const auto seconds = value->doubleValue())
            requested = *seconds;
    if (exists(destination) && !overwrite)
        throw ToolError::io(displayed(destination) + " already exists; pass overwrite: true to replace it.");
    try {
        std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
    } catch (const std::filesystem::filesystem_error& error) {
        throw ToolError::io(std::string("Could not create the destination folder: ") + error.code().message());
    }
    const auto session = m_manager->openSession(context.runID);
    const auto shownURL = BrowserSupport::prefix(parsed.url.text, 200);
    return session->withExclusiveAccess(context.stop, [&]() -> ToolResult {
        session->setAllowedHosts(BrowserSupport::hostsWith(context, parsed.host));
        const auto temporary = destination + ".tarq-new-" + randomUUIDString().substr(0, 8);
        const double timeout = std::max(std::min(limit, requested), 0.05);
        DownloadedFile file;
        try {
            file = session->download(parsed.url.text, temporary, cap, timeout, context.stop);
        } catch (const DownloadFailure& failure) {
            if (const auto* status = failure.as<DownloadFailure::HTTPStatus>())
                return ToolResult::fromFailure(
                    ToolStatus::failed,
                    ToolFailure{"http_error",
                                "The server answered HTTP " + std::to_string(status->status) + " for " +
                                    shownURL + "; nothing was saved.",
                                std::nullopt, status->status >= 500});
            if (const auto* large = failure.as<DownloadFailure::TooLarge>())
                return ToolResult::fromFailure(
                    ToolStatus::failed,
                    ToolFailure{"too_large",
                                "The file is larger than the cap of " + std::to_string(cap) + " bytes (at least " +
                                    std::to_string(large->bytes) + " bytes); nothing was saved.",
                                "Raise maxBytes if the user agrees to a file of that size.", false});
            if (const auto* timedOut = failure.as<DownloadFailure::Timeout>())
                return BrowserSupport::timedOut(timedOut->seconds, "downloading from " + parsed.host);
            if (const auto* network = failure.as<DownloadFailure::Network>())
                throw ToolError::network("The download failed: " + network->message, true);
            if (const auto* blocked = failure.as<DownloadFailure::Blocked>())
                return blocked->block.toolResult();
            throw ToolError::canceled();
        }
        moveInto(temporary, destination, overwrite);
        Artifact artifact{randomUUIDString(), destination, "file", file.bytes, file.sha256, Date::now(),
                          "Downloaded from " + shownURL};
        auto result = ToolResult::success(
            JSONValue::object({{"path", destination},
                               {"bytes", file.bytes},
                               {"sha256", file.sha256},
                               {"url", file.finalURL.empty() ? parsed.url.text : file.finalURL},
                               {"status", file.httpStatus ? JSONValue(*file.httpStatus) : JSONValue()},
                               {"mimeType", file.mimeType ? JSONValue(*file.mimeType) : JSONValue()},
                               {"suggestedFilename", file.suggestedFilename}}),
            "Downloaded " + std::to_string(file.bytes) + " bytes to " + displayed(destination), {artifact});
        result.untrusted = true;
        return result;
    });
}

std::vector<std::shared_ptr<const TARQTool>>
TARQBrowserAutomationTools::all(std::shared_ptr<BrowserSessionManager> manager) {
    return {std::make_shared<BrowserOpenTool>(manager),       std::make_shared<BrowserReadTool>(manager),
            std::make_shared<BrowserFillTool>(manager),       std::make_shared<BrowserClickTool>(manager),
            std::make_shared<BrowserWaitForTool>(manager),    std::make_shared<BrowserScreenshotTool>(manager),
            std::make_shared<BrowserDownloadTool>(manager),   std::make_shared<BrowserCloseTool>(manager)};
}

} // namespace tarq::browser
