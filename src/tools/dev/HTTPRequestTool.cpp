#include "tools/dev/HTTPRequestTool.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/ToolSupport.h"

#include "core/Cancellation.h"
#include "core/Regex.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>

namespace tarq::tools::dev {

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::int64_t kDefaultMaxBytes = 200'000;

struct URLHandle {
    CURLU* handle = curl_url();
    ~URLHandle() { curl_url_cleanup(handle); }
    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || !text)
            return std::nullopt;
        std::string value(text);
        curl_free(text);
        return value;
    }
};

void ensureCurl() {
    static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)ready;
}

std::string base64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const unsigned char byte : bytes) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

const Regex& tokenPattern() {
    static const Regex pattern = Regex::compile("^[A-Za-z0-9!#$%&'*+.^_`|~-]+$").value();
    return pattern;
}

void checkHeaderName(const std::string& name) {
    const auto matches = tokenPattern().search(name);
    if (name.empty() || !matches || !*matches)
        throw ToolError::invalidInput("invalid header name " + name);
    const auto lower = asciiLowercased(name);
    if (lower == "host" || lower == "content-length")
        throw ToolError::invalidInput("header " + name + " cannot be set");
}

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
    std::stop_token stop;
    std::size_t maxBytes = 0;
    std::string body;
    bool truncated = false;
    bool stopped = false;
    JSONValue::Object headers;
    std::optional<std::string> location;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto length = size * count;
    const auto room = transfer.maxBytes - transfer.body.size();
    if (length > room) {
        transfer.body.append(data, room);
        transfer.truncated = true;
        return 0; // ends the transfer
    }
    transfer.body.append(data, length);
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A new status line starts a new head (after 100 Continue, for one).
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();
        transfer.location.reset();
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return line.size();
    const auto name = asciiLowercased(unicode::trimmedWhitespaceAndNewlines(line.substr(0, colon)));
    const auto value = std::string(unicode::trimmedWhitespaceAndNewlines(line.substr(colon + 1)));
    if (name == "location")
        transfer.location = value;
    transfer.headers[name] = value;
    return line.size();
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) {
        transfer.stopped = true;
        return 1;
    }
    return 0;
}

ToolError mapped(CURLcode code, const std::string& host, const char* detail) {
    const std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return ToolError::network(fmt::format("Request to {} failed ({}): {}", host, static_cast<int>(code), text), true);
    default:
        return ToolError::network(fmt::format("Request to {} failed ({}): {}", host, static_cast<int>(code), text), false);
    }
}

struct Response {
    long status = 0;
    Transfer transfer;
};

Response perform(const std::string& url, const std::string& method,
                 const std::map<std::string, std::string>& headers,
                 const std::optional<std::string>& body, double timeoutSeconds,
                 std::size_t maxBytes, const std::string& host, std::stop_token stop) {
    ensureCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        throw ToolError::internalError("Cannot start an HTTP transfer");
    Response response;
    response.transfer.stop = stop;
    response.transfer.maxBytes = maxBytes;
    CURL* handle = easy.get();
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max(1.0, timeoutSeconds * 1000)));
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "TARQ-OS-Automation/1.0");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response.transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &response.transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    const bool sendsBody = body && method != "GET" && method != "HEAD";
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (sendsBody) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    const auto add = [&](const std::string& line) {
        list.reset(curl_slist_append(list.release(), line.c_str()));
    };
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
        hasContentType = hasContentType || asciiLowercased(name) == "content-type";
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // Only what the caller sets: no form type or 100-continue of libcurl's own.
    if (!hasContentType)
        add("Content-Type:");
    add("Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
    const auto code = curl_easy_perform(handle);
    if (response.transfer.stopped || stop.stop_requested())
        throw ToolError::canceled();
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && response.transfer.truncated))
        throw mapped(code, host, errors);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status == 0)
        throw ToolError::network("The server did not answer with HTTP", false);
    return response;
}

std::optional<std::string> resolvedLocation(const std::string& base, const std::string& location) {
    URLHandle url;
    if (curl_url_set(url.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(url.handle, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return url.part(CURLUPART_URL);
}

std::string hostOf(const std::string& url) {
    URLHandle handle;
    if (curl_url_set(handle.handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    return asciiLowercased(handle.part(CURLUPART_HOST).value_or(""));
}

JSONSchema stringMapSchema(std::optional<std::string> description) {
    auto raw = JSONValue::object({{"type", "object"}, {"additionalProperties", JSONValue::object({{"type", "string"}})}});
    if (description)
        raw.set("description", *description);
    return JSONSchema(std::move(raw));
}

} // namespace

bool HTTPRequestTool::isLoopback(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    if (!host.starts_with("127."))
        return false;
    int pieces = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const auto dot = host.find('.', at);
        const auto piece = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (!piece.empty()) {
            if (!std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; }))
                return false;
            ++pieces;
        }
        if (dot == std::string_view::npos)
            break;
        at = dot + 1;
    }
    return pieces == 4;
}

bool HTTPRequestTool::hasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

std::pair<std::string, std::string> HTTPRequestTool::checked(std::string_view text) {
    const auto url = std::string(unicode::trimmedWhitespaceAndNewlines(text));
    URLHandle handle;
    const auto invalid = [] { return ToolError::invalidInput("url must be an absolute http(s) URL"); };
    if (curl_url_set(handle.handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw invalid();
    const auto scheme = handle.part(CURLUPART_SCHEME);
    auto host = handle.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        throw invalid();
    if (handle.part(CURLUPART_USER) || handle.part(CURLUPART_PASSWORD))
        throw ToolError::invalidInput("credentials in the URL are not allowed; use secretHeaders");
    const auto lowerScheme = asciiLowercased(*scheme);
    const auto lowerHost = asciiLowercased(*host);
    if (lowerScheme == "http") {
        if (!isLoopback(lowerHost))
            throw ToolError::unsupported("Plain http is only allowed for loopback addresses; use https");
    } else if (lowerScheme != "https") {
        throw ToolError::unsupported("Unsupported URL scheme " + lowerScheme);
    }
    return {url, lowerHost};
}

HTTPRequestTool::HTTPRequestTool() {
    m_manifest = ToolManifest{
        .identifier = "http.request",
        .name = "HTTP request",
        .version = "1.0.0",
        .summary = "Sends one HTTP request (HTTPS only, plain HTTP allowed for loopback) to a declared "
                   "host and returns status, headers and a bounded body. Redirects to another host are "
                   "reported, not followed. Secrets go in secretHeaders by reference and are never echoed.",
        .family = "http",
        .inputSchema = JSONSchema::object(
            {
                {"method", JSONSchema::string("Default GET.", std::vector<std::string>{
                                                                  "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})},
                {"url", JSONSchema::string("Absolute URL.")},
                {"headers", stringMapSchema(std::nullopt)},
                {"secretHeaders", stringMapSchema("Header name → secret reference name. The header value is "
                                                  "the secret (prefix it with secretPrefix if needed).")},
                {"secretPrefix", JSONSchema::string("Text put before each secret value, for example \"Bearer \".")},
                {"body", JSONSchema::string("Request body text.")},
                {"timeoutSeconds", Schema::timeout()},
                {"maxBytes", JSONSchema::integer("Response body bound (default 200000).", 1, 5'000'000)},
                {"followRedirects",
                 JSONSchema::boolean("Follow redirects that stay on the same host (default true).")},
            },
            {"url"}, false),
        .outputSchema = openObjectSchema({{"status", JSONSchema::integer()},
                                          {"url", JSONSchema::string()},
                                          {"headers", JSONSchema::any()},
                                          {"body", JSONSchema::string()},
                                          {"bodyEncoding", JSONSchema::string()},
                                          {"truncated", JSONSchema::boolean()},
                                          {"redirect", JSONSchema::any()}},
                                         {"status", "url", "headers", "body", "truncated"}),
        .sideEffect = SideEffect::external,
        .defaultTier = ApprovalTier::consequential,
        .defaultTimeoutSeconds = 300,
        .maxOutputBytes = 8'000'000,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = false,
        .idempotent = false,
        .redactedInputKeys = {},
        .outputIsUntrusted = true,
        .examples = {JSONValue::object({{"url", "https://api.example.com/v1/items"},
                                        {"secretHeaders", JSONValue::object({{"Authorization", "example-api-token"}})},
                                        {"secretPrefix", "Bearer "}})},
    };
}

HTTPRequestTool::Plan HTTPRequestTool::plan(const ToolInput& input) {
    Plan plan;
    std::tie(plan.url, plan.host) = checked(input.string("url"));
    plan.headers = input.stringMap("headers");
    plan.secretHeaders = input.stringMap("secretHeaders");
    for (const auto& [name, value] : plan.headers)
        checkHeaderName(name);
    for (const auto& [name, reference] : plan.secretHeaders)
        checkHeaderName(name);
    for (const auto& [name, value] : plan.headers) {
        if (hasLineBreak(value))
            throw ToolError::invalidInput("header " + name + " contains a line break");
    }
    for (const auto& [name, reference] : plan.secretHeaders) {
        if (reference.empty())
            throw ToolError::invalidInput("secretHeaders." + name + " is empty");
    }
    plan.method = input.optionalString("method").value_or("GET");
    return plan;
}

ToolRequirements HTTPRequestTool::requirements(const ToolInput& input,
                                               const ToolExecutionContext&) const {
    const auto checkedPlan = plan(input);
    std::vector<Capability> capabilities{Capability::Network{checkedPlan.host}};
    std::set<std::string> references;
    for (const auto& [name, reference] : checkedPlan.secretHeaders)
        references.insert(reference);
    for (const auto& reference : references)
        capabilities.emplace_back(Capability::Secret{reference});
    const auto& method = checkedPlan.method;
    const bool reads = method == "GET" || method == "HEAD" || method == "OPTIONS";
    URLHandle url;
    std::string shown = checkedPlan.host;
    if (curl_url_set(url.handle, CURLUPART_URL, checkedPlan.url.c_str(), 0) == CURLUE_OK) {
        curl_url_set(url.handle, CURLUPART_QUERY, nullptr, 0);
        curl_url_set(url.handle, CURLUPART_FRAGMENT, nullptr, 0);
        shown = url.part(CURLUPART_URL).value_or(shown);
    }
    std::string summary = method + " " + shown;
    if (!references.empty()) {
        summary += " with secret ";
        bool first = true;
        for (const auto& reference : references) {
            summary += (first ? "" : ", ") + reference;
            first = false;
        }
    }
    return ToolRequirements{
        .capabilities = std::move(capabilities),
        .tier = reads ? ApprovalTier::readOnly : ApprovalTier::consequential,
        .summary = escapedControls(summary),
    };
}

ToolResult HTTPRequestTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto checkedPlan = plan(input);
    const double timeout = std::min(input.number("timeoutSeconds", 30), context.timeoutSeconds);
    const auto maxBytes = static_cast<std::size_t>(std::max<std::int64_t>(1, input.integer("maxBytes", kDefaultMaxBytes)));
    const bool followRedirects = input.boolean("followRedirects", true);
    auto headers = checkedPlan.headers;
    if (!checkedPlan.secretHeaders.empty()) {
        if (!context.secrets)
            throw ToolError::unsupported("No secret store is available to resolve secretHeaders");
        const auto prefix = input.optionalString("secretPrefix").value_or("");
        for (const auto& [name, reference] : checkedPlan.secretHeaders) {
            std::string value;
            try {
                value = context.secrets->secret(reference, context.stop);
            } catch (const ToolError&) {
                throw;
            } catch (const CancellationError&) {
                throw ToolError::canceled();
            } catch (const std::exception&) {
                throw ToolError::notFound("Secret " + reference + " could not be resolved");
            }
            if (hasLineBreak(prefix + value))
                throw ToolError::invalidInput("secret " + reference + " is not usable as a header value");
            headers[name] = prefix + value;
        }
    }
    std::optional<std::string> body = input.optionalString("body");
    if (context.stop.stop_requested())
        throw ToolError::canceled();
    auto url = checkedPlan.url;
    auto method = checkedPlan.method;
    int followed = 0;
    JSONValue redirect;
    Response response;
    for (;;) {
        response = perform(url, method, headers, body, timeout, maxBytes, checkedPlan.host, context.stop);
        const auto status = response.status;
        if (status < 300 || status > 399 || !response.transfer.location)
            break;
        const auto target = resolvedLocation(url, *response.transfer.location);
        if (!target)
            break;
        const auto targetHost = hostOf(*target);
        const bool sameHost = targetHost == checkedPlan.host;
        bool acceptable = true;
        try {
            (void)checked(*target);
        } catch (const ToolError&) {
            acceptable = false;
        }
        if (acceptable && followRedirects && sameHost && followed < kMaxRedirects) {
            if (status == 303 || ((status == 301 || status == 302) && method != "GET" && method != "HEAD")) {
                method = "GET";
                body.reset();
            }
            if (context.stop.stop_requested())
                throw ToolError::canceled();
            ++followed;
            url = *target;
            continue;
        }
        redirect = JSONValue::object({
            {"location", *target},
            {"host", targetHost},
            {"sameHost", sameHost},
            {"followed", false},
            {"note", sameHost ? "Redirect not followed."
                              : "Redirect to a different host: request it explicitly so it is authorised on its own."},
        });
        break;
    }
    auto& transfer = response.transfer;
    if (method == "HEAD")
        transfer.body.clear();
    std::string text;
    std::string encoding = "utf8";
    const auto contentType = [&] {
        const auto found = transfer.headers.find("content-type");
        return found == transfer.headers.end() ? std::string() : asciiLowercased(found->second.displayString());
    }();
    std::string_view bytes = transfer.body;
    bool decoded = unicode::isValidUTF8(bytes);
    for (std::size_t drop = 1; !decoded && transfer.truncated && drop <= 3 && drop <= bytes.size(); ++drop) {
        if (unicode::isValidUTF8(bytes.substr(0, bytes.size() - drop))) {
            bytes = bytes.substr(0, bytes.size() - drop);
            decoded = true;
        }
    }
    if (decoded) {
        text = std::string(bytes);
    } else if (contentType.starts_with("text/")) {
        text = latin1ToUTF8(transfer.body);
    } else {
        text = base64(transfer.body);
        encoding = "base64";
    }
    const auto byteCount = static_cast<std::int64_t>(transfer.body.size());
    auto result = ToolResult::success(
        JSONValue::object({
            {"status", static_cast<std::int64_t>(response.status)},
            {"url", url},
            {"headers", JSONValue(transfer.headers)},
            {"body", text},
            {"bodyEncoding", encoding},
            {"bytes", byteCount},
            {"truncated", transfer.truncated},
            {"redirect", redirect},
            {"redirectsFollowed", followed},
        }),
        fmt::format("{} {} → {} ({} bytes{})", checkedPlan.method, checkedPlan.host, response.status,
                    byteCount, transfer.truncated ? ", truncated" : ""));
    result.truncated = transfer.truncated;
    result.untrusted = true;
    return result;
}

} // namespace tarq::tools::dev
