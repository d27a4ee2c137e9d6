#include "browser/DownloadFetcher.h"

#include "core/SHA256.h"
#include "core/Unicode.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace tarq::browser {
namespace {

void ensureCurl() {
    static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)ready;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

// The file name a Content-Disposition header suggests, else the URL's last segment.
std::string suggestedName(const std::string& disposition, const std::string& url) {
    const auto lower = asciiLowercased(disposition);
    if (const auto at = lower.find("filename="); at != std::string::npos) {
        auto value = trimmed(std::string_view(disposition).substr(at + 9));
        if (const auto end = value.find(';'); end != std::string::npos && !value.starts_with('"'))
            value = trimmed(value.substr(0, end));
        if (value.size() >= 2 && value.front() == '"') {
            const auto close = value.find('"', 1);
            value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        if (!value.empty())
            return value;
    }
    auto parsed = ParsedURL::parse(url);
    if (!parsed)
        return {};
    auto name = parsed->lastPathComponent();
    return name == "/" ? std::string() : name;
}

struct Transfer {
    CURL* curl = nullptr;
    std::int64_t maxBytes = 0;
    std::stop_token stop;
    const std::atomic<bool>* canceled = nullptr;
    int file = -1;
    std::string destination;
    SHA256 hasher;
    std::int64_t received = 0;
    std::optional<DownloadFailure::Case> failure;
    // The headers of the current answer.
    int status = 0;
    std::string location;
    std::string contentType;
    std::string disposition;
    bool answerChecked = false;

    void fail(DownloadFailure::Case why) {
        if (!failure)
            failure = std::move(why);
    }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.location.clear();
        transfer.contentType.clear();
        transfer.disposition.clear();
        transfer.answerChecked = false;
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return line.size();
    const auto name = asciiLowercased(std::string(line.substr(0, colon)));
    const auto value = trimmed(line.substr(colon + 1));
    if (name == "location")
        transfer.location = value;
    else if (name == "content-type")
        transfer.contentType = value;
    else if (name == "content-disposition")
        transfer.disposition = value;
    return line.size();
}

// Decides on the answer before its first body byte: status, declared length, the file.
bool checkAnswer(Transfer& transfer, CURL* curl) {
    transfer.answerChecked = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.status = static_cast<int>(status);
    if (status >= 300 && status < 400)
        return true; // a redirect's body is not kept
    if (status >= 400) {
        transfer.fail(DownloadFailure::HTTPStatus{static_cast<int>(status)});
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > transfer.maxBytes) {
        transfer.fail(DownloadFailure::TooLarge{static_cast<std::int64_t>(length)});
        return false;
    }
    return true;
}

bool openFile(Transfer& transfer) {
    if (transfer.file >= 0)
        return true;
    transfer.file = ::open(transfer.destination.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (transfer.file < 0) {
        const auto slash = transfer.destination.rfind('/');
        transfer.fail(DownloadFailure::Network{
            "cannot create " + transfer.destination.substr(slash == std::string::npos ? 0 : slash + 1)});
        return false;
    }
    return true;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const auto length = size * count;
    if (transfer.failure)
        return CURL_WRITEFUNC_ERROR;
    if (!transfer.answerChecked && !checkAnswer(transfer, transfer.curl))
        return CURL_WRITEFUNC_ERROR;
    if (transfer.status >= 300 && transfer.status < 400)
        return length;
    if (!openFile(transfer))
        return CURL_WRITEFUNC_ERROR;
    transfer.received += static_cast<std::int64_t>(length);
    if (transfer.received > transfer.maxBytes) {
        transfer.fail(DownloadFailure::TooLarge{transfer.received});
        return CURL_WRITEFUNC_ERROR;
    }
    std::size_t written = 0;
    while (written < length) {
        const auto n = ::write(transfer.file, data + written, length - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            transfer.fail(DownloadFailure::Network{std::string("could not write the file: ") +
                                                   std::strerror(errno)});
            return CURL_WRITEFUNC_ERROR;
        }
        written += static_cast<std::size_t>(n);
    }
    transfer.hasher.update(std::string_view(data, length));
    return length;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (transfer.stop.stop_requested() || transfer.canceled->load()) {
        transfer.fail(DownloadFailure::Canceled{});
        return 1;
    }
    return 0;
}

std::optional<std::string> resolved(const std::string& base, const std::string& location) {
    CURLU* url = curl_url();
    std::optional<std::string> out;
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            out = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(url);
    return out;
}

} // namespace

DownloadFetcher::DownloadFetcher(std::string destination, std::int64_t maxBytes,
                                 std::vector<std::string> allowedHosts,
                                 std::vector<std::string> cookies,
                                 std::optional<std::string> userAgent, double timeoutSeconds)
    : m_destination(std::move(destination)), m_maxBytes(maxBytes),
      m_allowedHosts(std::move(allowedHosts)), m_cookies(std::move(cookies)),
      m_userAgent(std::move(userAgent)), m_timeoutSeconds(timeoutSeconds) {}

DownloadedFile DownloadFetcher::run(const std::string& url, std::stop_token stop,
                                    const std::atomic<bool>& canceled) {
    ensureCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.maxBytes = m_maxBytes;
    transfer.stop = stop;
    transfer.canceled = &canceled;
    transfer.destination = m_destination;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(m_timeoutSeconds, 0.001)));

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(60.0, m_timeoutSeconds) * 1000) + 1);
    if (m_userAgent)
        curl_easy_setopt(handle, CURLOPT_USERAGENT, m_userAgent->c_str());
    // The cookie engine in memory only: no file is read or written.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    for (const auto& line : m_cookies)
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());

    const auto finish = [&](std::optional<DownloadFailure::Case> failure) -> DownloadedFile {
        if (transfer.file >= 0) {
            ::close(transfer.file);
            transfer.file = -1;
        }
        if (failure) {
            ::unlink(m_destination.c_str());
            throw DownloadFailure(std::move(*failure));
        }
        return {};
    };

    std::string current = url;
    for (int hop = 0;; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return finish(DownloadFailure::Timeout{m_timeoutSeconds});
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(handle, CURLOPT_URL, current.c_str());
        transfer.status = 0;
        transfer.location.clear();
        const auto code = curl_easy_perform(handle);
        if (transfer.failure)
            return finish(transfer.failure);
        if (code == CURLE_OPERATION_TIMEDOUT)
            return finish(DownloadFailure::Timeout{m_timeoutSeconds});
        if (code != CURLE_OK)
            return finish(DownloadFailure::Network{curl_easy_strerror(code)});
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.status = static_cast<int>(status);
        if (!transfer.answerChecked && !checkAnswer(transfer, handle))
            return finish(transfer.failure);
        if (status >= 300 && status < 400) {
            const auto next = transfer.location.empty() ? std::nullopt : resolved(current, transfer.location);
            if (!next)
                return finish(DownloadFailure::Network{"the server answered HTTP " +
                                                       std::to_string(status) +
                                                       " without a usable redirect"});
            if (auto checked = BrowserURLPolicy::check(*next, m_allowedHosts); !checked)
                return finish(DownloadFailure::Blocked{std::move(checked.error())});
            if (hop + 1 >= kMaxRedirects)
                return finish(DownloadFailure::Network{"too many redirects"});
            current = *next;
            continue;
        }
        if (!openFile(transfer)) // an empty body still leaves a file
            return finish(transfer.failure);
        finish(std::nullopt);
        DownloadedFile file;
        file.path = m_destination;
        file.bytes = transfer.received;
        file.sha256 = transfer.hasher.finishHex();
        if (!transfer.contentType.empty()) {
            auto type = transfer.contentType.substr(0, transfer.contentType.find(';'));
            file.mimeType = asciiLowercased(trimmed(type));
        }
        auto name = suggestedName(transfer.disposition, current);
        if (name.size() > 255)
            name = unicode::truncatedToGraphemes(name, 255);
        file.suggestedFilename = name;
        file.httpStatus = transfer.status;
        file.finalURL = current;
        return file;
    }
}

} // namespace tarq::browser
