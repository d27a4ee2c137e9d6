#include "tools/documents/DocumentPDFTools.h"

#include "tools/documents/DocumentToolManifests.h"
#include "tools/documents/PDFModule.h"
#include "tools/ToolSupport.h"

#include "core/Cancellation.h"
#include "core/Redactor.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

namespace tarq::tools {

namespace {

using Document = std::unique_ptr<PDFDocument>;

std::string plural(std::int64_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

std::string isoTime(time_t seconds) {
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900,
                       parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

} // namespace

namespace {

Document openPDF(const std::string& path, const std::string& shown) {
    Document document = pdfModule().open(path);
    if (!document)
        throw ToolError::unsupported(shown + " is not a readable PDF");
    return document;
}

// The version of the "%PDF-x.y" line within the first kilobyte.
void headerVersion(const std::string& path, int& major, int& minor) {
    std::ifstream in(path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const auto at = head.find("%PDF-");
    if (at != std::string::npos && at + 7 < head.size() && std::isdigit(head[at + 5]) &&
        head[at + 6] == '.' && std::isdigit(head[at + 7])) {
        major = head[at + 5] - '0';
        minor = head[at + 7] - '0';
    }
}

} // namespace

// documents.pdfText

DocumentsPDFTextTool::DocumentsPDFTextTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.pdfText"), paths) {}

ToolRequirements DocumentsPDFTextTool::requirements(const ToolInput& input,
                                                    const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    const auto* first = input.arguments.find("firstPage");
    const auto* last = input.arguments.find("lastPage");
    if (first && last && first->intValue() && last->intValue() &&
        *last->intValue() < *first->intValue())
        throw ToolError::invalidInput("lastPage is before firstPage");
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Extract the text of " + display(path)};
}

ToolResult DocumentsPDFTextTool::execute(const ToolInput& input,
                                         const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto shown = display(path);
    const auto file = openRegularFile(path);
    const auto document = openPDF(file.procPath(), shown);
    if (document->isLocked())
        throw ToolError::unsupported(shown + " is password-protected");
    const std::int64_t count = document->pageCount();
    const auto first = input.integer("firstPage", 1);
    const auto last = std::min(input.integer("lastPage", count), count);
    if (first > std::max<std::int64_t>(count, 1))
        throw ToolError::invalidInput(
            fmt::format("firstPage {} is beyond the {} pages of the document", first, count));
    auto budget = input.integer("maxBytes", 200'000);
    JSONValue::Array pages;
    bool hasText = false;
    bool truncated = false;
    for (auto number = first; count > 0; ++number) {
        throwIfStopped(context.stop);
        std::string text;
        if (number >= 1 && number <= count)
            text = document->pageText(static_cast<int>(number - 1));
        const bool nonEmpty = !unicode::trimmedWhitespaceAndNewlines(text).empty();
        auto cut = tarq::truncated(text, static_cast<std::size_t>(std::max<std::int64_t>(budget, 0)));
        budget -= static_cast<std::int64_t>(cut.text.size());
        hasText = hasText || nonEmpty;
        pages.push_back(JSONValue::object({{"page", number}, {"text", std::move(cut.text)}}));
        if (cut.truncated) {
            truncated = true;
            break;
        }
        if (budget < 1) {
            truncated = number < last;
            break;
        }
        if (number >= std::max(first, last))
            break;
    }
    const auto records = static_cast<std::int64_t>(pages.size());
    JSONValue output = JSONValue::object({
        {"pageCount", count},
        {"pages", std::move(pages)},
        {"hasText", hasText},
        {"truncated", truncated},
    });
    return successResult(std::move(output),
                         fmt::format("Text of {} of {} from {}{}", plural(records, "page"), count,
                                     shown, hasText ? "" : " (no text layer)"),
                         truncated);
}

// documents.pdfInfo

DocumentsPDFInfoTool::DocumentsPDFInfoTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.pdfInfo"), paths) {}

ToolRequirements DocumentsPDFInfoTool::requirements(const ToolInput& input,
                                                    const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Inspect the PDF " + display(path)};
}

ToolResult DocumentsPDFInfoTool::execute(const ToolInput& input,
                                         const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto shown = display(path);
    const auto file = openRegularFile(path);
    const auto document = openPDF(file.procPath(), shown);
    // A locked document's catalogue cannot be read: it shows no pages.
    const bool locked = document->isLocked();
    const std::int64_t count = locked ? 0 : document->pageCount();
    // Poppler holds no parsed file while a document is locked: its version
    // comes from the header line, and no permission is granted.
    int major = 0, minor = 0;
    if (locked)
        headerVersion(file.procPath(), major, minor);
    else
        document->version(major, minor);
    const bool encrypted = locked || document->isEncrypted();
    JSONValue output = JSONValue::object({
        {"path", path},
        {"pageCount", count},
        {"encrypted", encrypted},
        {"locked", locked},
        {"bytes", sizeOf(file)},
        {"version", fmt::format("{}.{}", major, minor)},
        {"allowsCopying", !locked && document->allowsCopying()},
        {"allowsPrinting", !locked && document->allowsPrinting()},
    });
    if (count > 0) {
        if (const auto box = document->pageBox(0)) {
            output.set("pageSize", JSONValue::object({{"widthPoints", box->widthPoints},
                                                      {"heightPoints", box->heightPoints},
                                                      {"rotation", box->rotation}}));
        }
    }
    if (!locked) {
        for (const auto& [key, name] : {std::pair{"title", "Title"}, std::pair{"author", "Author"},
                                        std::pair{"subject", "Subject"},
                                        std::pair{"creator", "Creator"},
                                        std::pair{"producer", "Producer"}}) {
            const auto value = document->info(name);
            if (!value.empty())
                output.set(key, value);
        }
        for (const auto& [key, name] :
             {std::pair{"created", "CreationDate"}, std::pair{"modified", "ModDate"}}) {
            if (const auto seconds = document->infoDate(name))
                output.set(key, isoTime(*seconds));
        }
        const auto keys = document->infoKeys();
        if (std::ranges::find(keys, "Keywords") != keys.end()) {
            JSONValue::Array keywords;
            const auto text = document->info("Keywords");
            std::size_t start = 0;
            while (start <= text.size()) {
                auto end = text.find_first_of(",;", start);
                if (end == std::string::npos)
                    end = text.size();
                const auto word = unicode::trimmedWhitespaceAndNewlines(
                    std::string_view(text).substr(start, end - start));
                if (!word.empty())
                    keywords.emplace_back(std::string(word));
                start = end + 1;
            }
            output.set("keywords", std::move(keywords));
        }
    }
    return successResult(std::move(output),
                         fmt::format("{}: {}{}", shown, plural(count, "page"),
                                     encrypted ? ", encrypted" : ""));
}

} // namespace tarq::tools
