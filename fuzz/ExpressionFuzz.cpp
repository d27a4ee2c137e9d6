// Fuzzes the expression language on one field text per input: the template
// splitter, the lexer and parser, the static analysis and the evaluator. Only
// WorkflowExpressionError may leave those entry points; any other exception,
// a crash, a leak, undefined behaviour or a broken consistency rule below is a
// finding.
#include "workflow/expression/ExpressionParser.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/JSONValue.h"
#include "core/Unicode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tarq::JSONValue;
using tarq::workflow::ExpressionContext;
using tarq::workflow::ExpressionHost;
using tarq::workflow::Instant;
using tarq::workflow::WorkflowExpression;
using tarq::workflow::WorkflowExpressionError;

[[noreturn]] void fail(const char* rule, std::string_view text) {
    std::fprintf(stderr, "broken rule: %s\ninput: %.*s\n", rule, static_cast<int>(text.size()), text.data());
    std::abort();
}

// Values of every kind, texts with combining marks and clusters, paths and
// dates, so that the functions have something to chew on.
const ExpressionContext& context() {
    static const ExpressionContext shared = [] {
        JSONValue::Array items;
        for (int i = 0; i < 20; ++i)
            items.push_back(JSONValue::object({{"name", "item-" + std::to_string(i)}, {"size", i}, {"ok", i % 2 == 0}}));
        JSONValue::Object params{
            {"suffix", "done"},
            {"count", 3},
            {"ratio", 0.5},
            {"flag", true},
            {"nothing", nullptr},
            {"big", JSONValue(9223372036854775807LL)},
            {"path", "/tmp/archive.tar.gz"},
            {"text", "Cafe\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 \xC3\x9F tab\there"},
            {"json", "{\"a\":[1,2.5,\"x\"],\"b\":null}"},
            {"date", "2026-03-01T09:05:00Z"},
            {"list", JSONValue::array({1, "two", 3.5, nullptr, JSONValue::array({true})})},
        };
        JSONValue::Object vars{{"threshold", 5}, {"name", "world"}, {"words", JSONValue::array({"a", "b", "c"})}};
        JSONValue::Object steps{
            {"fetch", JSONValue::object({{"output", JSONValue::object({{"items", JSONValue(items)}})}})},
            {"build-app", JSONValue::object({{"output", "ok"}, {"exitCode", 0}})},
        };
        JSONValue::Object locals{{"item", JSONValue::object({{"name", "local"}, {"size", 7}})}, {"index", 2}};
        ExpressionHost host{"/home/fuzz", "fuzz", "/tmp/fuzz", "Europe/Berlin"};
        auto made = ExpressionContext::withDefaultEnvironment(Instant(std::chrono::seconds(1772355900)),
                                                              "Europe/Berlin", host);
        made.params = std::move(params);
        made.vars = std::move(vars);
        made.steps = std::move(steps);
        made.locals = std::move(locals);
        return made;
    }();
    return shared;
}

// Static analysis must agree with itself: syntaxErrors reports a fault exactly
// when parsed throws, and renaming a step keeps a sound field sound.
void analyse(std::string_view text, bool isExpressionField) {
    bool sound = WorkflowExpression::syntaxErrors(text, isExpressionField).empty();
    try {
        WorkflowExpression::parsed(text, isExpressionField);
        WorkflowExpression::references(text, isExpressionField);
        if (!sound)
            fail("syntaxErrors reports a fault that parsed does not throw", text);
    } catch (const WorkflowExpressionError&) {
        if (sound)
            fail("parsed throws where syntaxErrors reports none", text);
    }
    std::string renamed = WorkflowExpression::renamingStep(text, "fetch", "load", isExpressionField);
    if (!sound && renamed != text)
        fail("renaming changed a field with a syntax error", text);
    if (sound && !WorkflowExpression::syntaxErrors(renamed, isExpressionField).empty())
        fail("renaming a step broke a sound field", text);
}

// The recogniser the validator uses reads a text as the parser does: the same
// error, or the references of the tree and the same parameter shape.
void recognise(std::string_view text) {
    using tarq::workflow::Expr;
    using tarq::workflow::ExpressionMention;
    using tarq::workflow::ExpressionParser;
    using tarq::workflow::ExpressionReferences;
    std::optional<Expr> tree;
    std::optional<WorkflowExpressionError> treeError;
    try {
        tree = ExpressionParser::parse(text, 3);
    } catch (const WorkflowExpressionError& error) {
        treeError = error;
    }
    std::optional<ExpressionParser::Summary> summary;
    std::optional<WorkflowExpressionError> error;
    try {
        summary = ExpressionParser::summarize(text, 3);
    } catch (const WorkflowExpressionError& failure) {
        error = failure;
    }
    if (treeError != error)
        fail("the recogniser fails otherwise than the parser", text);
    if (!tree)
        return;
    ExpressionReferences collected;
    collected.collect(*tree);
    if (!(summary->references == collected))
        fail("the recogniser finds other references than the tree holds", text);
    const auto* member = tree->as<Expr::Member>();
    const auto* root = member ? member->object->as<Expr::Name>() : nullptr;
    const bool isParameter = root && root->name == "params";
    if (summary->parameter != (isParameter ? std::optional<std::string>(member->name) : std::nullopt))
        fail("the recogniser sees another parameter than the tree", text);
}

// The outcome of evaluating a field: its value written out, or its error.
std::string outcome(std::string_view text) {
    try {
        return "value " + WorkflowExpression::evaluateField(text, context()).serialized();
    } catch (const WorkflowExpressionError& error) {
        return "error " + std::to_string(error.offset) + " " + error.message;
    }
}

// A second evaluation, served from the parsed-field cache, ends as the first.
// Every value the evaluator returns can be written and read back, except that
// text handed in as malformed UTF-8 may come back as it was.
void evaluate(std::string_view text) {
    std::string first = outcome(text);
    if (outcome(text) != first)
        fail("evaluating a field again gave another outcome", text);
    if (!first.starts_with("value ") || !tarq::unicode::isValidUTF8(text))
        return;
    try {
        JSONValue::parse(std::string_view(first).substr(6));
    } catch (const tarq::JSONParseError&) {
        fail("a result does not read back", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    analyse(text, true);
    analyse(text, false);
    recognise(text);
    evaluate(text);
    return 0;
}
