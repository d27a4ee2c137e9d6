// Fuzzes completion and the tool id search over workflow texts. The first two
// bytes pick the caret, the third the format the editor believes; every
// further byte is one UTF-16 unit, bytes from 0xF0 up standing for units that
// need care (surrogate halves, combining marks, line separators). A crash,
// undefined behaviour or a broken rule below is a finding: the range to replace
// is the typed prefix right before the caret, and every tool id found lies
// inside the text, in order, and reads as its id.
#include "features/code/engine/CompletionAnalyzer.h"
#include "features/code/engine/CompletionEngine.h"
#include "features/code/engine/ToolDocs.h"

#include "FuzzText.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarq::features::code;

std::u16string decode(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<char16_t, 16> special{0xD83D, 0xDE00, 0x2028, 0x000D, 0xFEFF, 0x0301,
                                                      0x00E9, 0x2029, 0x00A0, 0x3000, 0x0085, 0xD840,
                                                      0xDC00, 0x000B, 0x200D, 0x0000};
    return decodeUnits(data, size, special);
}

std::shared_ptr<const std::vector<tarq::ToolManifest>> fuzzTools() {
    tarq::ToolManifest tool;
    tool.identifier = "fs.read";
    tool.inputSchema = tarq::JSONSchema(tarq::JSONValue::object(
        {{"properties", tarq::JSONValue::object({{"path", tarq::JSONValue::object({{"type", "string"}})}})},
         {"required", tarq::JSONValue::array({"path"})}}));
    tool.outputSchema = tool.inputSchema;
    return std::make_shared<const std::vector<tarq::ToolManifest>>(std::vector<tarq::ToolManifest>{tool});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const auto text = decode(data + 3, size - 3);
    const Offset caret = (Offset(data[0]) << 8 | data[1]) % (Offset(text.size()) + 2) - 1;
    const auto format = data[2] % 2 ? tarq::workflow::WorkflowFormat::json : tarq::workflow::WorkflowFormat::yaml;

    const auto request = CompletionAnalyzer::analyze(text, caret, format);
    const auto prefix = completionPrefix(request.context);
    const Offset clamped = std::clamp<Offset>(caret, 0, Offset(text.size()));
    if (request.replaceRange.end() != clamped || request.replaceRange.location < 0)
        fail("the replace range does not end at the caret");
    if (std::u16string_view(text).substr(request.replaceRange.location, prefix.size()) != prefix)
        fail("the replace range is not the prefix");
    static const auto tools = fuzzTools();
    const auto catalog = CompletionCatalog::scrape(text, tools);
    CompletionEngine::candidates(request.context, catalog);

    Offset previousEnd = 0;
    for (const auto& occurrence : ToolDocs::ranges(text)) {
        const auto& range = occurrence.range;
        if (range.location < previousEnd || range.end() > Offset(text.size()))
            fail("a tool id is out of order or outside the text");
        if (std::string(text.begin() + range.location, text.begin() + range.end()) != occurrence.id)
            fail("a tool id does not read as its range");
        previousEnd = range.end();
    }
    ToolDocs::toolID(text, caret);
    return 0;
}
