#pragma once

#include "features/workflow/ArgumentForm.h"

#include "core/JSONValue.h"
#include "workflow/document/WorkflowDocument.h"

#include <expected>
#include <map>
#include <string>
#include <vector>

namespace tarq::features::workflow {

// What a person typed into the run parameter form, by parameter name. A
// parameter without an entry has not been edited.
using ParameterTexts = std::map<std::string, std::string, std::less<>>;

// The run parameter form: one text per declared parameter turned into the
// values a run receives. Pure functions, any thread; cheap enough for every
// keystroke.
class ParameterForm {
public:
    ParameterForm() = delete;

    // The parameter's text as the form shows it: the typed text when there is
    // one, else the editable text of its default ("" for none or null).
    static std::string currentText(const tarq::workflow::WorkflowParameter& parameter,
                                   const ParameterTexts& texts);

    // The values of the parameters the person actually supplied, in a map by
    // name; or the message of the first parameter, in declared order, whose
    // text does not fit. A text equal to the default's text, and a blank text
    // of an optional or defaulted parameter, supply nothing: the workflow
    // service fills those in. Strings and paths are kept untrimmed; numbers
    // accept a decimal comma; lists are JSON when they begin with "[", else
    // words separated by commas or lines. Texts under undeclared names are
    // ignored.
    static std::expected<JSONValue::Object, FormError>
    values(const std::vector<tarq::workflow::WorkflowParameter>& parameters,
           const ParameterTexts& texts);
};

} // namespace tarq::features::workflow
