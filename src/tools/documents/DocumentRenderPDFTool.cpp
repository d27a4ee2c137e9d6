#include "tools/documents/DocumentRenderPDFTool.h"

#include "tools/documents/DocumentToolManifests.h"
#include "tools/documents/ImageFiles.h"
#include "tools/documents/PDFComposer.h"
#include "tools/files/FileOperations.h"
#include "tools/ToolSupport.h"

#include "core/Cancellation.h"
#include "core/Date.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tarq::tools {

namespace {

// Pictures are decoded at most this large on their longest side: about 290
// pixels per inch across the widest drawing of a page.
constexpr int kReportImageSide = 2000;

std::string pages(std::size_t count) {
    return fmt::format("{} page{}", count, count == 1 ? "" : "s");
}

} // namespace

DocumentsRenderPDFTool::DocumentsRenderPDFTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.renderPDF"), paths) {}

DocumentsRenderPDFTool::Plan
DocumentsRenderPDFTool::plan(const ToolInput& input, const ToolExecutionContext& context) const {
    Plan plan;
    plan.destination = resolve(input, "destination", context);
    if (!unicode::lowercased(plan.destination).ends_with(".pdf"))
        throw ToolError::invalidInput("destination must end with .pdf");
    plan.blocks = PDFBlock::parse(input.string("content"));
    for (const auto& block : plan.blocks) {
        const auto* image = std::get_if<PDFBlock::Image>(&block.value);
        if (!image)
            continue;
        if (image->path.find("://") != std::string::npos)
            throw ToolError::unsupported("Remote images are not supported; give a local file path");
        plan.images.emplace(image->path, paths().canonical(image->path, context.workingDirectory));
    }
    return plan;
}

ToolRequirements DocumentsRenderPDFTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const auto plan = this->plan(input, context);
    std::vector<Capability> capabilities{Capability::FileWrite{plan.destination}};
    // One read per written path: two spellings of one file are two entries.
    std::vector<std::string> reads;
    for (const auto& [written, canonical] : plan.images)
        reads.push_back(canonical);
    std::ranges::sort(reads);
    for (const auto& path : reads)
        capabilities.emplace_back(Capability::FileRead{path});
    auto summary = "Render a PDF to " + display(plan.destination);
    if (!plan.images.empty())
        summary += fmt::format(" with {} image{}", plan.images.size(),
                               plan.images.size() == 1 ? "" : "s");
    return {std::move(capabilities), ApprovalTier::reversibleWrite, std::move(summary)};
}

ToolResult DocumentsRenderPDFTool::execute(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto plan = this->plan(input, context);
    const auto& destination = plan.destination;
    const auto shown = display(destination);
    requireJudged(destination, context, Access::write, named(input.string("destination"), context));
    for (const auto& [written, canonical] : plan.images)
        requireJudged(canonical, context, Access::read, named(written, context));
    const auto step = "Writing " + shown;
    auto item = place(destination, false, step);
    const auto existing = item ? standing(*item, destination) : std::nullopt;
    if (existing && S_ISDIR(existing->st_mode))
        throw ToolError::invalidInput(shown + " is a directory");
    const bool present = existing.has_value();
    const auto taken = ToolError::invalidInput(
        shown + " already exists; pass overwrite: true to replace it (a backup is kept)");
    if (present && !input.boolean("overwrite", false))
        throw taken;
    // The pictures are read through descriptors opened now, without following links.
    std::map<std::string, FileDescriptor> pictures;
    for (const auto& [written, canonical] : plan.images)
        pictures.emplace(written, openRegularFile(canonical));

    const bool a4 = input.optionalString("pageSize") == "a4";
    PDFComposer composer(a4 ? 595.28 : 612, a4 ? 841.89 : 792, 56,
                         static_cast<double>(input.integer("fontSize", 11)));
    const auto title = input.optionalString("title");
    const auto author = input.optionalString("author");
    const PDFComposer::ImageLoader loader = [&](const std::string& written) {
        const auto found = pictures.find(written);
        auto pixels = found == pictures.end()
                          ? std::nullopt
                          : ImageFiles::decodeRGBA(found->second.procPath(), kReportImageSide);
        if (!pixels)
            throw ToolError::unsupported("Image " + written + " cannot be decoded");
        return ReportImage{static_cast<int>(pixels->originalWidth),
                           static_cast<int>(pixels->originalHeight), pixels->width,
                           pixels->height, std::move(pixels->rgba)};
    };
    if (title && !title->empty())
        composer.add({PDFBlock::Heading{1, *title}}, loader);
    for (const auto& block : plan.blocks) {
        throwIfStopped(context.stop);
        composer.add(block, loader);
    }
    const auto count = composer.pageCount();
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"path", destination},
                                                        {"pages", count},
                                                        {"wouldReplace", present}}),
                                     "Would render " + pages(count) + " to " + shown);

    if (!item)
        item = place(destination, true, step);
    std::optional<std::string> backup;
    wrapIO(step, [&] {
        StagingGuard staging(
            FileOperations::stagingName(item->folder.procPath(), ".tarq-render-", ".pdf"));
        composer.write(staging.path(), title, author);
        if (present)
            backup = backupOf(*item, destination, context);
        putInPlace(staging, item->heldPath(), present, taken);
    });
    const auto placed = item->status();
    const auto bytes = placed ? static_cast<std::int64_t>(placed->st_size) : 0;
    std::optional<std::string> digest;
    try {
        digest = digestOf(*item, destination, context.stop);
    } catch (const ToolError&) {
    }
    Artifact artifact{
        .id = randomUUIDString(),
        .path = destination,
        .kind = "report",
        .bytes = bytes,
        .sha256 = digest,
        .createdAt = Date::now(),
        .note = title ? *title : "Rendered PDF",
    };
    return successResult(JSONValue::object({{"path", destination},
                                            {"pages", count},
                                            {"bytes", bytes},
                                            {"backupPath", backup ? JSONValue(*backup) : JSONValue()}}),
                         "Rendered " + pages(count) + " to " + shown, false, {std::move(artifact)});
}

} // namespace tarq::tools
