#pragma once

#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/document/YAMLParser.h"
#include "workflow/document/YNode.h"

#include "core/Coding.h"
#include "core/ToolManifest.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// Raw values "yaml" and "json".
enum class WorkflowFormat { yaml, json };
TARQ_ENUM(WorkflowFormat, yaml, json);

// A place in a workflow text: line and column from 1, columns in Unicode scalars.
struct WorkflowSourcePosition {
    int line = 0;
    int column = 0;
    friend bool operator==(const WorkflowSourcePosition&, const WorkflowSourcePosition&) = default;
};

// What the reader makes of a text.
struct WorkflowSyntaxTree {
    YNode root;
    std::vector<YAMLComment> comments; // in the order met
    bool hasDocumentMarker = false;    // a leading "---" was read
};

struct WorkflowDiagnosis {
    std::optional<WorkflowDocument> document; // nothing when the text was refused
    std::vector<WorkflowDiagnostic> diagnostics;
};

// The validator as the codec sees it: the diagnostics of a decoded document,
// in the validator's order; they may carry line 0 and a model path, which
// `diagnose` turns into a source position. The caller binds what the
// validator needs besides the document (tool manifests, agent and workflow
// names). Must not throw.
using WorkflowValidation = std::function<std::vector<WorkflowDiagnostic>(const WorkflowDocument&)>;

// The one entry between automation text and WorkflowDocument: parse (YAML and
// JSON through the same reader and decoder), emit canonical text, tell the
// format, list what rewriting a text would lose, map model paths to source
// positions, and diagnose a text with the validator. Stateless; every function
// is pure and callable from any thread.
//
// Model paths: the root is ""; a mapping entry is its key at the root, else
// parent + "." + key; a sequence element is parent + "[" + index + "]"
// (spec.steps[2].with.path). Keys are used as written.
class WorkflowCodec {
public:
    WorkflowCodec() = delete;

    // Throws WorkflowParseError with one "syntax" diagnostic.
    static WorkflowSyntaxTree syntaxTree(std::string_view text);

    // The format is not used: the reader takes both. Throws WorkflowParseError
    // with the reader's "syntax" diagnostic or every decoder diagnostic; the
    // decoder's notes are dropped.
    static WorkflowDocument parse(std::string_view text,
                                  WorkflowFormat format = WorkflowFormat::yaml);

    // The canonical text; JSON ends with one line feed, like YAML. Never fails.
    static std::string emit(const WorkflowDocument& document, WorkflowFormat format);

    // json when the first character other than tab, LF, CR, space and U+FEFF
    // is "{"; yaml otherwise (an empty text, a leading comment, a "[").
    static WorkflowFormat detectFormat(std::string_view text);

    // Notes for the user on what rewriting `source` from its model in `format`
    // would change: the parse or decode refusal alone, or the removed
    // comments, the removed "---" marker, the decoder's notes and the
    // canonical-form note, in that order. Empty when nothing would be lost.
    static std::vector<std::string> roundTripLoss(std::string_view source, WorkflowFormat format);

    // Model path to position of every node of the text; a key's path points at
    // the key, the root is under "". Empty when the text does not parse.
    static std::map<std::string, WorkflowSourcePosition> sourcePositions(std::string_view source);

    // Gives every diagnostic without a line the position of its path, or of the
    // nearest enclosing path the text has (at worst the root). Diagnostics that
    // have a line, and all other fields and the order, are unchanged.
    static std::vector<WorkflowDiagnostic> locate(std::vector<WorkflowDiagnostic> diagnostics,
                                                  std::string_view source);

    // A refused text gives no document and the reader's or decoder's
    // diagnostics, followed, when the decoder could read the rest, by what
    // the validator finds there (DocumentDecoder::Partial), placed with
    // `locate`; an accepted one gives the document and the validator's
    // diagnostics placed with `locate`. An empty `validate` checks nothing.
    // Never throws.
    static WorkflowDiagnosis diagnose(std::string_view source, WorkflowFormat format,
                                      const WorkflowValidation& validate);
    // The same with WorkflowValidator::validate and its catalogue: the tool
    // manifests, the agent profile names, and the ids and names of the stored
    // workflows.
    static WorkflowDiagnosis diagnose(std::string_view source, WorkflowFormat format,
                                      const std::vector<ToolManifest>& tools,
                                      const std::vector<std::string>& agents,
                                      const std::vector<std::string>& workflows);

private:
    // The text without its comments: each commented line is cut before its
    // first comment and loses its trailing blanks, and dropped when nothing is
    // left; other lines stay as they are.
    static std::string withoutComments(std::string_view text,
                                       const std::vector<YAMLComment>& comments);
};

} // namespace tarq::workflow
