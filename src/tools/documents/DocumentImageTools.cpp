#include "tools/documents/DocumentImageTools.h"

#include "tools/documents/DocumentToolManifests.h"
#include "tools/files/FileOperations.h"
#include "tools/ToolSupport.h"

#include "core/Cancellation.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <set>

namespace tarq::tools {

namespace {

std::string extensionOf(std::string_view path) {
    const auto name = lastComponent(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string stem(std::string_view path) {
    const auto name = lastComponent(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string images(std::size_t count) { return count == 1 ? "image" : "images"; }

} // namespace

// documents.imageInfo

DocumentsImageInfoTool::DocumentsImageInfoTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.imageInfo"), paths) {}

ToolRequirements DocumentsImageInfoTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Inspect the image " + display(path)};
}

ToolResult DocumentsImageInfoTool::execute(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto file = openRegularFile(path);
    const auto found = ImageFiles::properties(file.procPath());
    if (!found) {
        if (found.error().failure == ImageFiles::Failure::invalid)
            throw ToolError::unsupported(display(path) + " cannot be read: " + found.error().detail);
        throw ToolError::unsupported(display(path) + " is not an image libvips can read");
    }
    const auto& image = *found;
    JSONValue output = JSONValue::object({
        {"path", path},
        {"width", image.width},
        {"height", image.height},
        {"format", image.format},
        {"typeIdentifier", image.typeIdentifier},
        {"bytes", sizeOf(file)},
        {"frames", image.frames},
        {"hasAlpha", image.hasAlpha},
    });
    if (image.colorModel)
        output.set("colorModel", *image.colorModel);
    if (image.bitsPerComponent)
        output.set("bitsPerComponent", *image.bitsPerComponent);
    if (image.dpi)
        output.set("dpi", *image.dpi);
    if (image.orientation)
        output.set("orientation", *image.orientation);
    if (image.colorProfile)
        output.set("colorProfile", *image.colorProfile);
    if (image.captured)
        output.set("captured", *image.captured);
    return successResult(std::move(output), fmt::format("{}: {}×{} {}", display(path), image.width,
                                                        image.height, image.format));
}

// documents.imageConvert

DocumentsImageConvertTool::DocumentsImageConvertTool(const PathResolver& paths)
    : DocumentTool(DocumentToolManifests::named("documents.imageConvert"), paths) {}

DocumentsImageConvertTool::Plan
DocumentsImageConvertTool::plan(const ToolInput& input, const ToolExecutionContext& context) const {
    const auto destination = resolve(input, "destination", context);
    std::optional<std::string> source;
    if (input.optionalString("source"))
        source = resolve(input, "source", context);
    std::vector<std::string> sources;
    for (const auto& path : input.strings("paths"))
        sources.push_back(paths().canonical(path, context.workingDirectory));
    if (source.has_value() == !sources.empty())
        throw ToolError::invalidInput("give source (one image) or paths (a batch), not both");

    const auto formatName = input.optionalString("format");
    if (source) {
        const auto format =
            ImageFiles::format(unicode::lowercased(formatName.value_or(extensionOf(destination))));
        if (!format)
            throw ToolError::invalidInput(
                "cannot infer the output format; set format or use a known extension");
        if (*source == destination)
            throw ToolError::invalidInput("destination is the source file");
        return {{{*source, destination}}, *format};
    }
    const auto format = formatName ? ImageFiles::format(*formatName) : std::nullopt;
    if (!format)
        throw ToolError::invalidInput("format is required for a batch");
    Plan plan{{}, *format};
    std::set<std::string> produced;
    for (const auto& path : sources) {
        const auto name = stem(path) + "." + std::string(format->extension);
        // Canonical like every judged path, so an output name that is a link
        // stands for the file it leads to.
        const auto output =
            paths().canonical(destination == "/" ? "/" + name : destination + "/" + name, "/");
        if (!produced.insert(unicode::lowercased(output)).second)
            throw ToolError::invalidInput("two sources would produce the same output name " + name);
        if (output == path)
            throw ToolError::invalidInput(
                name + " would replace its own source; choose another destination folder");
        plan.jobs.push_back({path, output});
    }
    return plan;
}

ToolRequirements DocumentsImageConvertTool::requirements(const ToolInput& input,
                                                         const ToolExecutionContext& context) const {
    const auto [jobs, format] = plan(input, context);
    std::vector<Capability> capabilities;
    for (const auto& job : jobs)
        capabilities.emplace_back(Capability::FileRead{job.source});
    for (const auto& job : jobs)
        capabilities.emplace_back(Capability::FileWrite{job.destination});
    const auto summary =
        jobs.size() == 1
            ? "Convert " + display(jobs[0].source) + " to " + display(jobs[0].destination)
            : fmt::format("Convert {} images to {} in {}", jobs.size(),
                          format.identifier == "public.jpeg" ? "jpeg" : format.extension,
                          display(parentFolder(jobs[0].destination)));
    return {std::move(capabilities), ApprovalTier::reversibleWrite, summary};
}

ToolResult DocumentsImageConvertTool::execute(const ToolInput& input,
                                              const ToolExecutionContext& context) const {
    const auto [jobs, format] = plan(input, context);
    const bool overwrite = input.boolean("overwrite", false);
    if (!ImageFiles::canWrite(format))
        throw ToolError::unsupported("This computer cannot write " + std::string(format.identifier) +
                                     " images");
    // One image names its paths as given; a batch by the paths it worked out.
    const auto single = input.optionalString("source");
    for (const auto& job : jobs) {
        requireJudged(job.source, context, Access::read, single ? named(*single, context) : "");
        requireJudged(job.destination, context, Access::write,
                      single ? named(input.string("destination"), context) : "");
    }
    for (const auto& job : jobs) {
        openRegularFile(job.source);
        const auto shown = display(job.destination);
        const auto item = place(job.destination, false, "Writing " + shown);
        const auto existing = item ? standing(*item, job.destination) : std::nullopt;
        if (existing && S_ISDIR(existing->st_mode))
            throw ToolError::invalidInput(shown + " is a directory");
        if (existing && !overwrite)
            throw ToolError::invalidInput(
                shown + " already exists; pass overwrite: true (a backup is kept) or choose "
                        "another destination");
    }
    if (input.dryRun) {
        JSONValue::Array planned;
        for (const auto& job : jobs)
            planned.push_back(
                JSONValue::object({{"source", job.source}, {"destination", job.destination}}));
        return ToolResult::simulated(
            JSONValue::object({{"wouldConvert", std::move(planned)}, {"count", jobs.size()}}),
            fmt::format("Would convert {} {}", jobs.size(), images(jobs.size())));
    }

    std::optional<std::int64_t> maxDimension;
    if (const auto* given = input.arguments.find("maxDimension"); given && given->intValue())
        maxDimension = *given->intValue();
    const double quality = input.number("quality", 0.85);
    JSONValue::Array converted;
    std::vector<Artifact> artifacts;
    for (const auto& job : jobs) {
        throwIfStopped(context.stop);
        const auto shownSource = display(job.source);
        const auto shown = display(job.destination);
        const auto source = openRegularFile(job.source);
        const auto item = place(job.destination, true, "Writing " + shown);
        StagingGuard staging(FileOperations::stagingName(item->folder.procPath(), ".tarq-image-"));
        const auto outcome = ImageFiles::convert(source.procPath(), staging.path(), format,
                                                 maxDimension, quality, context.stop);
        if (const auto* error = std::get_if<ImageFiles::Error>(&outcome)) {
            switch (error->failure) {
            case ImageFiles::Failure::notAnImage:
                throw ToolError::unsupported(shownSource + " is not an image libvips can read");
            case ImageFiles::Failure::invalid:
                throw ToolError::unsupported(shownSource + " cannot be read: " + error->detail);
            case ImageFiles::Failure::tooLarge:
                throw ToolError::unsupported(fmt::format(
                    "{} is {} pixels; images above {} pixels are not supported", shownSource,
                    error->detail, ImageFiles::kMaxPixels));
            case ImageFiles::Failure::cannotDecode:
                throw ToolError::unsupported(shownSource + " cannot be decoded");
            case ImageFiles::Failure::stopped:
                throw CancellationError();
            case ImageFiles::Failure::encodingFailed:
                throw ToolError::io("Encoding " + shown + " failed" +
                                    (error->detail.empty() ? "" : ": " + error->detail));
            }
        }
        const auto written = std::get<ImageFiles::Written>(outcome);
        std::optional<std::string> backup;
        wrapIO("Writing " + shown, [&] {
            const bool present = standing(*item, job.destination).has_value();
            if (present)
                backup = backupOf(*item, job.destination, context);
            putInPlace(staging, item->heldPath(), present,
                       ToolError::invalidInput(shown + " already exists"));
        });
        const auto placed = item->status();
        converted.push_back(JSONValue::object({
            {"source", job.source},
            {"destination", job.destination},
            {"width", written.width},
            {"height", written.height},
            {"bytes", placed ? static_cast<std::int64_t>(placed->st_size) : 0},
            {"backupPath", backup ? JSONValue(*backup) : JSONValue()},
        }));
        if (backup)
            artifacts.push_back(
                backupArtifact(*backup, shown, "before it was replaced", context.stop));
    }
    const auto count = converted.size();
    return successResult(
        JSONValue::object({{"converted", std::move(converted)}, {"count", count}}),
        fmt::format("Converted {} {} to {}", count, images(count),
                    format.identifier == "public.jpeg" ? "jpeg" : format.extension),
        false, std::move(artifacts));
}

} // namespace tarq::tools
