#include "workflow/document/BuiltInWorkflows.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/document/WorkflowParseError.h"

#include "core/Unicode.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace tarq::workflow {
namespace {

// Where the examples sit below an installation prefix (or the build folder,
// which mirrors it).
const std::filesystem::path kExamplesBelowPrefix = "share/tarq/workflow/Examples";

std::optional<std::string> readText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    return text;
}

// Whether `path` lies below `folder`, component by component.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto at = path.begin();
    for (const auto& component : folder) {
        if (at == path.end() || *at != component)
            return false;
        ++at;
    }
    return at != path.end();
}

bool isDigits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

WorkflowDocument BuiltInWorkflow::document() const
{
    return WorkflowCodec::parse(yaml, WorkflowFormat::yaml);
}

std::string BuiltInWorkflows::slug(std::string_view fileName)
{
    const auto stem = std::filesystem::path(fileName).stem().string();
    const auto dash = stem.find('-');
    if (dash != std::string::npos && isDigits(std::string_view(stem).substr(0, dash)))
        return stem.substr(dash + 1);
    return stem;
}

std::optional<std::filesystem::path> BuiltInWorkflows::examplesFolder()
{
    std::error_code error;
    // The kernel's link to the running executable.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return examplesFolder(executable);
}

std::optional<std::filesystem::path>
BuiltInWorkflows::examplesFolder(const std::filesystem::path& executable)
{
    // Only the two places the build puts them: a folder searched upwards
    // could hand any program examples planted above it.
    std::error_code error;
    const auto build = std::filesystem::weakly_canonical(TARQ_BUILD_FOLDER, error);
    const auto folder = !error && isInside(executable.lexically_normal(), build)
                            ? build / kExamplesBelowPrefix
                            : (executable.parent_path() / TARQ_EXAMPLES_FROM_BINARIES)
                                  .lexically_normal();
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

std::vector<BuiltInWorkflow> BuiltInWorkflows::all()
{
    const auto folder = examplesFolder();
    return folder ? all(*folder) : std::vector<BuiltInWorkflow>{};
}

std::optional<BuiltInWorkflow> BuiltInWorkflows::workflow(std::string_view slug)
{
    const auto folder = examplesFolder();
    return folder ? workflow(slug, *folder) : std::nullopt;
}

std::vector<BuiltInWorkflow> BuiltInWorkflows::all(const std::filesystem::path& folder)
{
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() == ".yaml" && entry->is_regular_file(error))
            files.push_back(entry->path());
    }
    if (error)
        return {};
    std::ranges::sort(files, {}, [](const auto& path) { return path.filename().string(); });

    std::vector<BuiltInWorkflow> examples;
    for (const auto& file : files) {
        auto text = readText(file);
        if (!text || !unicode::isValidUTF8(*text))
            continue;
        BuiltInWorkflow example{.slug = slug(file.filename().string())};
        try {
            auto document = WorkflowCodec::parse(*text, WorkflowFormat::yaml);
            example.title = std::move(document.metadata.name);
            example.summary = std::move(document.metadata.description);
        } catch (const WorkflowParseError&) {
            example.title = example.slug;
        }
        example.yaml = std::move(*text);
        examples.push_back(std::move(example));
    }
    return examples;
}

std::optional<BuiltInWorkflow> BuiltInWorkflows::workflow(std::string_view slug,
                                                          const std::filesystem::path& folder)
{
    for (auto& example : all(folder)) {
        if (example.slug == slug)
            return std::move(example);
    }
    return std::nullopt;
}

} // namespace tarq::workflow
