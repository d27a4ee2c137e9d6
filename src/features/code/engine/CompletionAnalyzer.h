#pragma once

#include "features/code/engine/CompletionContext.h"
#include "features/code/engine/YAMLLines.h"

#include "workflow/document/WorkflowCodec.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarq::features::code {

// Decides what completion fits at the caret of a workflow text, which span an
// accepted item replaces and whether the list may open while typing. Reads the
// caret's line up to the caret with a few fixed patterns and otherwise walks
// the line model by indentation; never parses the document. Pure; any thread.
struct CompletionAnalyzer {
    CompletionAnalyzer() = delete;

    // Keys whose value is a step list: "steps", "onError".
    static const std::set<std::u16string, std::less<>>& stepListKeys();
    // Mapping keys whose children are offered as keys.
    static const std::set<std::u16string, std::less<>>& knownMappings();

    // `cursor` is a UTF-16 offset, clamped to the text. A JSON text (by
    // `format` or by its first character) gets tool ids and expressions only.
    static CompletionRequest analyze(std::u16string_view text, Offset cursor,
                                     workflow::WorkflowFormat format);

    // The id of the step holding line `index`, or nullopt (also for an index
    // outside the lines).
    static std::optional<std::u16string> enclosingStepID(const YAMLLines& lines, Offset index);
};

} // namespace tarq::features::code
