#pragma once

#include "features/code/engine/Snippet.h"
#include "features/code/engine/WorkbenchLanguage.h"

#include <string>
#include <vector>

namespace tarq::features::code {

// The built-in scripts of each workbench language: bash and python have four,
// the others two. Every body ends with a line feed. Pure functions.
namespace ScriptTemplates {

// The language's templates in menu order, built anew on each call.
std::vector<Snippet> templates(WorkbenchLanguage language);

// The body of the language's first template: the buffer of a language the
// user has not written in yet.
std::string starter(WorkbenchLanguage language);

} // namespace ScriptTemplates

} // namespace tarq::features::code
