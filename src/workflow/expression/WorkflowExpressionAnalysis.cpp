// The static analysis members of WorkflowExpression: parsing a field,
// collecting its references, reporting its first syntax error, renaming a step.
#include "workflow/expression/WorkflowExpression.h"

#include "workflow/expression/ExpressionLexer.h"
#include "workflow/expression/ExpressionParser.h"
#include "workflow/expression/ExpressionTemplate.h"
#include "workflow/expression/ExpressionText.h"

#include <algorithm>

namespace tarq::workflow {

namespace {

using Source = TemplatePart;

// The expression texts of a field with their offsets, viewing `text`; none
// when the template does not split.
std::vector<Source> expressionSources(std::string_view text, bool isExpressionField) {
    if (holdsTemplate(text)) {
        try {
            return ExpressionTemplate::parts(text);
        } catch (const WorkflowExpressionError&) {
            return {};
        }
    }
    if (isExpressionField)
        return {Source{text, 0}};
    return {};
}

struct Edit {
    CharacterRange range;
    std::string replacement;
};

bool isStepIndexAt(const std::vector<ExprTok>& tokens, std::size_t j, std::string_view id) {
    const auto* root = tokens[j].kind.as<ExprToken::Ident>();
    const auto* literal = tokens[j + 2].kind.as<ExprToken::String>();
    return root && root->name == "steps" && tokens[j + 1].kind.is<ExprToken::LBracket>() && literal
           && literal->value == id && tokens[j + 3].kind.is<ExprToken::RBracket>()
           && (j == 0 || !tokens[j - 1].kind.is<ExprToken::Dot>());
}

// `steps['<from>']` in either quote, wherever it stands except after a ".".
void addIndexEdits(const text::Characters& field, const Source& source, std::string_view from,
                   std::string_view to, std::vector<Edit>& edits) {
    std::vector<ExprTok> tokens;
    try {
        tokens = ExpressionLexer(source.source, 0).tokenize();
    } catch (const WorkflowExpressionError&) {
        return;
    }
    if (tokens.size() < 4)
        return;
    for (std::size_t j = 0; j + 4 <= tokens.size(); ++j) {
        if (!isStepIndexAt(tokens, j, from))
            continue;
        CharacterRange range{source.offset + tokens[j + 2].start, source.offset + tokens[j + 2].end};
        std::string quote(field[static_cast<std::size_t>(range.start)]);
        edits.push_back({range, quote + std::string(to) + quote});
    }
}

} // namespace

std::vector<Expr> WorkflowExpression::parsed(std::string_view text, bool isExpressionField) {
    std::vector<Expr> trees;
    if (holdsTemplate(text)) {
        const auto parts = ExpressionTemplate::parts(text);
        trees.reserve(parts.size());
        for (const auto& part : parts)
            trees.push_back(ExpressionParser::parse(part.source, part.offset));
    } else if (isExpressionField) {
        trees.push_back(ExpressionParser::parse(text, 0));
    }
    return trees;
}

ExpressionReferences WorkflowExpression::references(std::string_view text, bool isExpressionField) {
    ExpressionReferences references;
    for (const auto& tree : parsed(text, isExpressionField))
        references.collect(tree);
    return references;
}

std::vector<WorkflowExpressionError> WorkflowExpression::syntaxErrors(std::string_view text, bool isExpressionField) {
    try {
        parsed(text, isExpressionField);
        return {};
    } catch (const WorkflowExpressionError& error) {
        return {error};
    } catch (const std::exception& error) {
        return {WorkflowExpressionError(error.what(), 0)};
    }
}

std::string WorkflowExpression::renamingStep(std::string_view text, std::string_view from, std::string_view to,
                                             bool isExpressionField) {
    ExpressionReferences found;
    try {
        found = references(text, isExpressionField);
    } catch (const std::exception&) {
        return std::string(text);
    }
    std::vector<Edit> edits;
    for (const auto& step : found.stepRanges) {
        if (step.id == from)
            edits.push_back({step.range, std::string(to)});
    }
    text::Characters field(text);
    for (const auto& source : expressionSources(text, isExpressionField))
        addIndexEdits(field, source, from, to, edits);
    if (edits.empty())
        return std::string(text);

    // The ranges never overlap, so the edits can be applied left to right.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& lhs, const Edit& rhs) { return lhs.range.start < rhs.range.start; });
    std::string out;
    std::size_t at = 0;
    for (const auto& edit : edits) {
        auto start = static_cast<std::size_t>(edit.range.start);
        out += field.slice(at, start);
        out += edit.replacement;
        at = static_cast<std::size_t>(edit.range.end);
    }
    out += field.slice(at, field.size());
    return out;
}

} // namespace tarq::workflow
