#include "browser/BrowserTools.h"
#include "browser/PagePrograms.h"

#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

namespace tarq::browser {
namespace {

using Properties = std::map<std::string, JSONSchema>;

JSONValue type(const char* name) { return JSONValue::object({{"type", name}}); }

std::size_t countOf(const JSONValue& output, std::string_view key) {
    const auto* value = output.find(key);
    return value && value->isArray() ? value->asArray()->size() : 0;
}

std::string codeOf(const JSONValue& answer) {
    const auto* code = answer.find("code");
    return code && code->isString() ? *code->asString() : "unknown";
}

bool okOf(const JSONValue& answer) {
    const auto* ok = answer.find("ok");
    return ok && ok->boolValue() == true;
}

std::string stringOf(const JSONValue& object, std::string_view key) {
    const auto* value = object.find(key);
    return value && value->isString() ? *value->asString() : "";
}

JSONValue statusValue(const std::optional<int>& status) {
    return status ? JSONValue(*status) : JSONValue(nullptr);
}

} // namespace

// browser.open

BrowserOpenTool::BrowserOpenTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(std::move(manager),
                  BrowserSupport::manifest(
                      "browser.open", "Open page",
                      "Open a URL in the TARQ browser (a private WebKit view with no access to the "
                      "desktop browsers' cookies) and wait for the page to load. Returns the final URL, "
                      "HTTP status and title. Only https, or http on this computer's loopback.",
                      JSONSchema::object({{"url", JSONSchema::string("Absolute https URL.")},
                                          {"timeoutSeconds", JSONSchema::number("Give up after this many seconds.")}},
                                         {"url"}, false),
                      BrowserSupport::schema({{"url", type("string")},
                                              {"status", BrowserSupport::nullableInteger()},
                                              {"title", type("string")},
                                              {"redirected", type("boolean")},
                                              {"dialogs", BrowserSupport::dialogsSchema()}},
                                             {"url", "title", "redirected", "dialogs"}),
                      SideEffect::external, ApprovalTier::reversibleWrite, 60, false, true,
                      {JSONValue::object({{"url", "https://example.com/"}})})) {}

ToolRequirements BrowserOpenTool::requirements(const ToolInput& input, const ToolExecutionContext&) const {
    const auto parsed = BrowserSupport::parseURL(input);
    return ToolRequirements{{Capability(Capability::Browser{parsed.host})},
                            ApprovalTier::reversibleWrite,
                            "Open " + BrowserSupport::prefix(parsed.url.text, 200) + " in the TARQ browser"};
}

ToolResult BrowserOpenTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto parsed = BrowserSupport::parseURL(input);
    const double budget = BrowserSupport::waitBudget(input, context, std::nullopt);
    const auto session = m_manager->openSession(context.runID);
    return session->withExclusiveAccess(context.stop, [&] {
        session->setAllowedHosts(BrowserSupport::hostsWith(context, parsed.host));
        session->takeDialogs();
        const auto outcome = session->load(parsed.url.text, budget, context.stop);
        const auto dialogs = BrowserSupport::dialogs(session->takeDialogs());
        if (outcome.blocked) {
            auto result = outcome.blocked->toolResult();
            result.output.set("dialogs", dialogs);
            return result;
        }
        if (outcome.timedOut)
            return BrowserSupport::timedOut(budget, "loading " + parsed.host);
        if (outcome.error)
            throw ToolError::network("Could not load " + BrowserSupport::prefix(parsed.url.text, 200) +
                                         ": " + *outcome.error,
                                     true);
        auto summary = "Opened " + BrowserSupport::prefix(outcome.url, 200);
        if (outcome.httpStatus)
            summary += " (HTTP " + std::to_string(*outcome.httpStatus) + ")";
        auto result = ToolResult::success(JSONValue::object({{"url", outcome.url},
                                                             {"status", statusValue(outcome.httpStatus)},
                                                             {"title", outcome.title},
                                                             {"redirected", outcome.url != parsed.url.text},
                                                             {"dialogs", dialogs}}),
                                          std::move(summary));
        result.untrusted = true;
        return result;
    });
}

// browser.close

BrowserCloseTool::BrowserCloseTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(std::move(manager),
                  BrowserSupport::manifest(
                      "browser.close", "Close browser",
                      "Close the TARQ browser session of this run and discard its cookies and page state.",
                      JSONSchema::object({}, {}, false),
                      BrowserSupport::schema({{"closed", type("boolean")}}, {"closed"}), SideEffect::write,
                      ApprovalTier::readOnly, 10, true, false, {JSONValue::object()})) {}

ToolRequirements BrowserCloseTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return ToolRequirements{{}, ApprovalTier::readOnly, "Close the TARQ browser session of this run"};
}

ToolResult BrowserCloseTool::execute(const ToolInput&, const ToolExecutionContext& context) const {
    const bool closed = m_manager->close(context.runID);
    return ToolResult::success(JSONValue::object({{"closed", closed}}),
                               closed ? "Closed the browser session" : "No browser session was open");
}

// browser.read

BrowserReadTool::BrowserReadTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(
          std::move(manager),
          BrowserSupport::manifest(
              "browser.read", "Read page",
              "Read the page currently open in the TARQ browser as structured data: title, URL, "
              "visible text, headings, links, forms with their fields, buttons and tables. Every "
              "interactive element comes with a CSS selector that browser.fill, browser.click and "
              "browser.waitFor accept. Password and payment-card values are never returned.",
              JSONSchema::object(
                  {{"maxBytes", JSONSchema::integer("Upper bound for the visible text, in bytes.", 1000, 200000)},
                   {"maxItems", JSONSchema::integer("Upper bound for each list (links, fields, buttons\u2026).", 1, 1000)}},
                  {}, false),
              BrowserSupport::schema({{"title", type("string")},
                                      {"url", type("string")},
                                      {"text", type("string")},
                                      {"headings", type("array")},
                                      {"links", type("array")},
                                      {"forms", type("array")},
                                      {"fields", type("array")},
                                      {"buttons", type("array")},
                                      {"tables", type("array")},
                                      {"truncated", type("boolean")},
                                      {"dialogs", BrowserSupport::dialogsSchema()}},
                                     {"title", "url", "text", "headings", "links", "forms", "buttons",
                                      "tables", "truncated"}),
              SideEffect::read, ApprovalTier::readOnly, 20, true, true, {JSONValue::object()})) {}

ToolRequirements BrowserReadTool::requirements(const ToolInput&, const ToolExecutionContext& context) const {
    return ToolRequirements{BrowserSupport::pageCapabilities(*m_manager, context), ApprovalTier::readOnly,
                            "Read the page open on " + BrowserSupport::pageLabel(*m_manager, context)};
}

ToolResult BrowserReadTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto maxBytes = input.integer("maxBytes", 40000);
    const auto maxItems = input.integer("maxItems", 200);
    const auto session = BrowserSupport::existingSession(*m_manager, context);
    return session->withExclusiveAccess(context.stop, [&] {
        session->setAllowedHosts(BrowserSupport::hostsWith(context, session->currentHost()));
        auto output = BrowserSupport::script(*session, PagePrograms::read(),
                                             JSONValue::object({{"maxTextChars", maxBytes},
                                                                {"maxItems", maxItems},
                                                                {"maxTableRows", 50},
                                                                {"maxTableColumns", 20}}),
                                             context.stop);
        if (!output.isObject())
            throw ToolError::io("The page returned no readable structure.");
        const auto cut = truncated(stringOf(output, "text"), static_cast<std::size_t>(maxBytes));
        const auto* flag = output.find("truncated");
        const bool wasCut = (flag && flag->boolValue() == true) || cut.truncated;
        output.set("text", cut.text);
        output.set("truncated", wasCut);
        output.set("dialogs", BrowserSupport::dialogs(session->takeDialogs()));
        auto summary = "Read " + BrowserSupport::prefix(stringOf(output, "url"), 200) + ": " +
                       std::to_string(countOf(output, "links")) + " links, " +
                       std::to_string(countOf(output, "forms")) + " forms, " +
                       std::to_string(countOf(output, "buttons")) + " buttons";
        auto result = ToolResult::success(std::move(output), std::move(summary));
        result.truncated = wasCut;
        result.untrusted = true;
        return result;
    });
}

// browser.fill

namespace {

struct FillMode {
    std::optional<std::string> value;
    std::optional<std::string> secretRef;
    std::optional<bool> checked;
};

FillMode fillMode(const ToolInput& input) {
    FillMode mode;
    if (const auto* value = input.arguments.find("value"); value && value->isString())
        mode.value = *value->asString();
    if (const auto* secret = input.arguments.find("secretRef"); secret && secret->isString())
        mode.secretRef = *secret->asString();
    if (const auto* checked = input.arguments.find("checked"); checked && checked->isBool())
        mode.checked = checked->boolValue();
    if (int(mode.value.has_value()) + int(mode.secretRef.has_value()) + int(mode.checked.has_value()) != 1)
        throw ToolError::invalidInput("give exactly one of value, secretRef or checked");
    if (mode.secretRef && mode.secretRef->find_first_not_of(" \t") == std::string::npos)
        throw ToolError::invalidInput("secretRef is empty");
    return mode;
}

// The answer of the fill or click program when it refused; thrown or returned.
ToolResult refusal(const std::string& tool, const JSONValue& answer, const std::string& selector) {
    const auto code = codeOf(answer);
    if (auto failure = BrowserSupport::selectorFailure(code, selector))
        return *failure;
    if (code == "not_found")
        throw ToolError::notFound("No element matches " + selector + " on the page.");
    if (code == "invalid_selector")
        throw ToolError::invalidInput(selector + " is not a valid CSS selector.");
    if (code == "host_changed")
        throw ToolError::permissionDenied("The page moved to another host than the one this call was "
                                          "approved for. Read the page again before acting on it.");
    if (tool == "browser.fill") {
        if (code == "secret_required")
            return ToolResult::fromFailure(
                ToolStatus::denied,
                ToolFailure{"secret_required",
                            selector + " is a password or payment-card field: it can only be filled "
                                       "with secretRef, from a stored secret.",
                            "Ask the user to store the secret, then call browser.fill with secretRef. "
                            "Never type such a value directly.",
                            false});
        if (code == "no_such_option")
            throw ToolError::invalidInput("The select " + selector + " has no option with that value or label.");
        if (code == "radio_cannot_uncheck")
            throw ToolError::invalidInput("A radio button cannot be unchecked; check another one of its group.");
        if (code == "not_fillable") {
            const auto* kind = answer.find("type");
            throw ToolError::unsupported(selector + " is a " +
                                         (kind && kind->isString() ? *kind->asString() : "control") +
                                         " that cannot be filled.");
        }
        if (code == "secret_target")
            throw ToolError::unsupported(selector + " is a " + stringOf(answer, "type") +
                                         "; a stored secret is only entered into an input or a textarea.");
    }
    throw ToolError::internalError(tool + " failed with code " + code + ".");
}

} // namespace

BrowserFillTool::BrowserFillTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(
          std::move(manager),
          BrowserSupport::manifest(
              "browser.fill", "Fill field",
              "Set the value of a form control on the open page (text field, textarea, select by "
              "option value or label, checkbox or radio) and dispatch input/change events. Password "
              "and payment-card fields only accept secretRef, the name of a stored secret, so the "
              "value never passes through a model.",
              JSONSchema::object(
                  {{"selector", JSONSchema::string("CSS selector of the field, as returned by browser.read.")},
                   {"value", JSONSchema::string("Text to enter, or the option to select.")},
                   {"secretRef", JSONSchema::string("Reference name of a stored secret to enter instead of a value.")},
                   {"checked", JSONSchema::boolean("For a checkbox or radio button: the state to set.")}},
                  {"selector"}, false),
              BrowserSupport::schema({{"filled", type("boolean")},
                                      {"selector", type("string")},
                                      {"tag", type("string")},
                                      {"type", type("string")},
                                      {"secure", type("boolean")},
                                      {"valueLength", BrowserSupport::nullableInteger()}},
                                     {"filled", "selector", "tag", "type", "secure"}),
              SideEffect::external, ApprovalTier::consequential, 20, false, false,
              {JSONValue::object({{"selector", "#email"}, {"value", "ada@example.com"}}),
               JSONValue::object({{"selector", "#password"}, {"secretRef", "example.com/password"}})})) {}

ToolRequirements BrowserFillTool::requirements(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto selector = BrowserSupport::selector(input);
    const auto mode = fillMode(input);
    auto capabilities = BrowserSupport::pageCapabilities(*m_manager, context);
    m_approved.remember(context.callID, m_manager->currentHost(context.runID));
    std::string what;
    if (mode.secretRef) {
        capabilities.push_back(Capability(Capability::Secret{*mode.secretRef}));
        what = "the secret " + *mode.secretRef;
    } else if (mode.checked) {
        what = *mode.checked ? "checked" : "unchecked";
    } else {
        what = "a value of " + std::to_string(unicode::graphemeCount(*mode.value)) + " characters";
    }
    return ToolRequirements{std::move(capabilities), ApprovalTier::consequential,
                            "Fill " + BrowserSupport::prefix(selector, 120) + " on " +
                                BrowserSupport::pageLabel(*m_manager, context) + " with " + what};
}

ToolResult BrowserFillTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto selector = BrowserSupport::selector(input);
    const auto mode = fillMode(input);
    const auto approved = m_approved.take(context.callID);
    const auto session = BrowserSupport::existingSession(*m_manager, context);
    std::optional<std::string> value = mode.value;
    if (mode.secretRef) {
        if (!context.secrets)
            throw ToolError::permissionDenied("No secret store is available to this run, so " +
                                              *mode.secretRef + " cannot be used.");
        try {
            value = context.secrets->secret(*mode.secretRef, context.stop);
        } catch (const ToolError&) {
            throw;
        } catch (...) {
            throw ToolError::notFound("The secret " + *mode.secretRef + " could not be read from the secret store.");
        }
    }
    return session->withExclusiveAccess(context.stop, [&] {
        const auto current = session->currentHost();
        session->setAllowedHosts(BrowserSupport::hostsWith(context, current));
        ApprovedHosts::requireSameHost(approved, current);
        const auto answer = BrowserSupport::script(
            *session, PagePrograms::fill(),
            JSONValue::object({{"selector", selector},
                               {"value", value ? JSONValue(*value) : JSONValue(nullptr)},
                               {"checked", mode.checked ? JSONValue(*mode.checked) : JSONValue(nullptr)},
                               {"secret", mode.secretRef.has_value()},
                               {"expectedHost", *approved}}),
            context.stop);
        if (!okOf(answer))
            return refusal("browser.fill", answer, selector);
        const auto* secureValue = answer.find("secure");
        const bool secure = secureValue && secureValue->boolValue() == true;
        auto output = JSONValue::object({{"filled", true},
                                         {"selector", selector},
                                         {"tag", stringOf(answer, "tag")},
                                         {"type", stringOf(answer, "type")},
                                         {"secure", secure}});
        const auto* length = answer.find("valueLength");
        output.set("valueLength", secure || !length ? JSONValue(nullptr) : *length);
        if (const auto* checked = answer.find("checked"); checked && !checked->isNull())
            output.set("checked", *checked);
        return ToolResult::success(std::move(output), "Filled " + BrowserSupport::prefix(selector, 120) +
                                                          (secure ? " from a stored secret" : ""));
    });
}

// browser.click

BrowserClickTool::BrowserClickTool(std::shared_ptr<BrowserSessionManager> manager)
    : BrowserTool(
          std::move(manager),
          BrowserSupport::manifest(
              "browser.click", "Click element",
              "Click an element of the open page by CSS selector, after checking that it exists, is "
              "visible and is enabled. Waits for any navigation that follows and reports it. A "
              "navigation to a host the run was not granted is blocked.",
              JSONSchema::object(
                  {{"selector", JSONSchema::string("CSS selector of the element, as returned by browser.read.")},
                   {"timeoutSeconds", JSONSchema::number("Give up waiting for a navigation after this many seconds.")}},
                  {"selector"}, false),
              BrowserSupport::schema({{"clicked", type("boolean")},
                                      {"selector", type("string")},
                                      {"navigated", type("boolean")},
                                      {"url", type("string")},
                                      {"title", type("string")},
                                      {"status", BrowserSupport::nullableInteger()},
                                      {"dialogs", BrowserSupport::dialogsSchema()}},
                                     {"clicked", "selector", "navigated", "url", "title", "dialogs"}),
              SideEffect::external, ApprovalTier::consequential, 60, false, true,
              {JSONValue::object({{"selector", "button[type=\"submit\"]"}})})) {}

ToolRequirements BrowserClickTool::requirements(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto selector = BrowserSupport::selector(input);
    m_approved.remember(context.callID, m_manager->currentHost(context.runID));
    return ToolRequirements{BrowserSupport::pageCapabilities(*m_manager, context), ApprovalTier::consequential,
                            "Click " + BrowserSupport::prefix(selector, 120) + " on " +
                                BrowserSupport::pageLabel(*m_manager, context)};
}

ToolResult BrowserClickTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto selector = BrowserSupport::selector(input);
    const double budget = BrowserSupport::waitBudget(input, context, std::nullopt);
    const auto approved = m_approved.take(context.callID);
    const auto session = BrowserSupport::existingSession(*m_manager, context);
    return session->withExclusiveAccess(context.stop, [&] {
        const auto current = session->currentHost();
        session->setAllowedHosts(BrowserSupport::hostsWith(context, current));
        ApprovedHosts::requireSameHost(approved, current);
        session->takeDialogs();
        const auto since = session->marker();
        const auto answer = BrowserSupport::script(
            *session, PagePrograms::click(),
            JSONValue::object({{"selector", selector}, {"expectedHost", *approved}}), context.stop);
        if (!okOf(answer))
            return refusal("browser.click", answer, selector);
        const auto outcome = session->settle(since, false, budget, context.stop);
        const auto dialogs = BrowserSupport::dialogs(session->takeDialogs());
        if (outcome.blocked) {
            auto result = outcome.blocked->toolResult();
            result.output.set("clicked", true);
            result.output.set("dialogs", dialogs);
            return result;
        }
        if (outcome.timedOut)
            return BrowserSupport::timedOut(budget, "waiting for the navigation that followed the click");
        if (outcome.error)
            throw ToolError::network("The click started a navigation that failed: " + *outcome.error, false);
        auto summary = "Clicked " + BrowserSupport::prefix(selector, 120);
        if (outcome.navigated)
            summary += ", now on " + BrowserSupport::prefix(outcome.url, 200);
        auto result = ToolResult::success(
            JSONValue::object({{"clicked", true},
                               {"selector", selector},
                               {"element", JSONValue::object({{"tag", stringOf(answer, "tag")},
                                                              {"text", stringOf(answer, "text")},
                                                              {"href", stringOf(answer, "href")}})},
                               {"navigated", outcome.navigated},
                               {"url", outcome.url},
                               {"title", outcome.title},
                               {"status", statusValue(outcome.httpStatus)},
                               {"dialogs", dialogs}}),
            std::move(summary));
        result.untrusted = true;
        return result;
    });
}

} // namespace tarq::browser
