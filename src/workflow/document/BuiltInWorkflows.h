#pragma once

#include "workflow/document/WorkflowDocument.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// One example automation shipped with the program, for the template gallery,
// the source editor's sidebar and the workflow service. Identified by `slug`.
struct BuiltInWorkflow {
    std::string slug;
    std::string title;   // the document's metadata.name, or the slug
    std::string summary; // the document's metadata.description, or empty
    std::string yaml;    // the whole file text

    const std::string& id() const noexcept { return slug; }

    // The text read by WorkflowCodec::parse; throws its WorkflowParseError.
    WorkflowDocument document() const;

    friend bool operator==(const BuiltInWorkflow&, const BuiltInWorkflow&) = default;
};

// The example files: "*.yaml" in the folder "Examples" of the workflow
// module's resources, installed under <prefix>/share/tarq/workflow/Examples and
// staged at the same place below the build folder. The folder is found from
// the running executable, in one place only: the staged copy for an
// executable inside the build folder, else the installed copy beside the
// executable's bin folder. Nothing is cached; every call reads the folder
// again. Never throws: a missing or unlistable folder gives no
// examples, an unreadable file is passed over, and an invalid document is
// still listed, with its slug as title and an empty summary.
class BuiltInWorkflows {
public:
    BuiltInWorkflows() = delete;

    // In file-name order (plain byte comparison, so "10-" sorts before "2-").
    static std::vector<BuiltInWorkflow> all();
    // The first example of all() with exactly this slug.
    static std::optional<BuiltInWorkflow> workflow(std::string_view slug);

    // The same over a given folder.
    static std::vector<BuiltInWorkflow> all(const std::filesystem::path& folder);
    static std::optional<BuiltInWorkflow> workflow(std::string_view slug,
                                                   const std::filesystem::path& folder);

    // The file name without its extension, and without a leading run of ASCII
    // digits followed by "-": "03-clean-downloads.yaml" and "clean-downloads.yaml"
    // both give "clean-downloads".
    static std::string slug(std::string_view fileName);

    // The packaged Examples folder of the running executable, or nothing when
    // it is not there.
    static std::optional<std::filesystem::path> examplesFolder();
    // The same for the executable at `executable` (an absolute path).
    static std::optional<std::filesystem::path>
    examplesFolder(const std::filesystem::path& executable);
};

} // namespace tarq::workflow
