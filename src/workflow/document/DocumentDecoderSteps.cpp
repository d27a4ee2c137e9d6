// The step layer of DocumentDecoder: step lists, the common step fields, the
// sixteen kinds (and the `verifier` shorthand), and assertion lists.

#include "workflow/document/DocumentDecoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <ranges>
#include <utility>

namespace tarq::workflow {
namespace {

// Restores the step id that diagnostics carry when a step is left, however it
// is left.
class CurrentStepScope {
public:
    explicit CurrentStepScope(std::optional<std::string>& current)
        : m_current(current), m_saved(current)
    {
    }
    ~CurrentStepScope() { m_current = std::move(m_saved); }
    CurrentStepScope(const CurrentStepScope&) = delete;
    CurrentStepScope& operator=(const CurrentStepScope&) = delete;

private:
    std::optional<std::string>& m_current;
    std::optional<std::string> m_saved;
};

// The keys the kinds read besides their own, each on some kind of step.
constexpr std::array<std::string_view, 16> kindFieldKeys = {
    "with",  "objective", "inputs", "expect",        "then", "else",  "cases", "default",
    "as",    "concurrency", "collect", "steps",      "maxIterations", "into", "title", "artifacts"};

bool isStepKey(std::string_view key)
{
    return std::ranges::find(DocumentDecoder::stepKindKeys, key) !=
               DocumentDecoder::stepKindKeys.end() ||
           std::ranges::find(kindFieldKeys, key) != kindFieldKeys.end();
}

std::string joined(auto&& texts)
{
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty())
            out += ", ";
        out += text;
    }
    return out;
}

} // namespace

std::vector<WorkflowStep> DocumentDecoder::decodeSteps(const YNode* node, const std::string& path)
{
    std::vector<WorkflowStep> steps;
    const auto elements = readSequence(node, path);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (auto step = decodeStep(elements[i], fmt::format("{}[{}]", path, i)))
            steps.push_back(std::move(*step));
    }
    return steps;
}

std::optional<WorkflowStep> DocumentDecoder::decodeStep(const YNode& node, const std::string& path)
{
    const CurrentStepScope scope(m_currentStep);
    auto frame = fields(node, path);
    if (!frame)
        return std::nullopt;
    m_stepPaths.insert(path);
    // Everything read from here on names this step; a step whose id is not a
    // text is reported under the enclosing step.
    const auto* idNode = frame->take("id");
    if (const auto* text = idNode ? idNode->asString() : nullptr)
        m_currentStep = *text;

    WorkflowStep step;
    auto id = readString(idNode, frame->pathOf("id"));
    if (!id) {
        if (!idNode)
            report("missing-field", "step needs an 'id'", node, path);
        return std::nullopt;
    }
    step.id = std::move(*id);

    step.name = readString(*frame, "name");
    step.needs = readStringList(*frame, "needs");
    step.when = readExpression(*frame, "when");
    step.retry = decodeRetry(frame->take("retry"), frame->pathOf("retry"));
    step.timeoutSeconds = readDouble(*frame, "timeoutSeconds");
    step.continueOnError = readBool(*frame, "continueOnError").value_or(false);
    step.onError = readString(*frame, "onError");

    std::vector<std::string_view> kindKeys;
    for (const auto key : stepKindKeys) {
        if (frame->has(key))
            kindKeys.push_back(key);
    }
    if (kindKeys.size() != 1) {
        if (kindKeys.empty()) {
            auto keys = stepKindKeys |
                        std::views::filter([](auto key) { return key != "verifier"; });
            report("invalid-step-kind",
                   fmt::format("step has no kind; add exactly one of: {}", joined(keys)), node,
                   path);
        } else {
            report("invalid-step-kind",
                   fmt::format("step declares several kinds ({}); keep exactly one",
                               joined(kindKeys)),
                   node, path);
        }
        // A key no step reads is named where it stands: often it is the kind mistyped.
        // Keys of some kind stay unreported, as nobody can tell which kind was meant.
        for (std::size_t i = 0; i < frame->entries().size(); ++i) {
            const auto& entry = frame->entries()[i];
            if (!frame->isTaken(i) && !isStepKey(entry.key))
                report("unknown-field",
                       fmt::format("unknown field '{}' (not a step kind)", entry.key),
                       entry.line, entry.column, frame->pathOf(entry.key));
        }
        return standIn(std::move(step), path);
    }

    auto kind = decodeKind(*frame, kindKeys.front(), step);
    finish(*frame, fmt::format("not valid on a '{}' step", kindKeys.front()));
    if (!kind)
        return standIn(std::move(step), path);
    step.kind = std::move(*kind);
    return step;
}

// The refused document's place for a step whose kind could not be read: its
// common fields as read, and a kind of no effect, so that what needs it and a
// cycle through it are still checked. The step list of an accepted document
// never holds one, since its kind was reported.
std::optional<WorkflowStep> DocumentDecoder::standIn(WorkflowStep step, const std::string& path)
{
    step.kind = SetStep{};
    m_standIns.push_back(path);
    return step;
}

// An integer is the short form (that many attempts, no backoff); a mapping
// without `maxAttempts` is reported and still gives one attempt.
std::optional<WorkflowRetryPolicy> DocumentDecoder::decodeRetry(const YNode* node,
                                                                const std::string& path)
{
    if (!node)
        return std::nullopt;
    if (const auto* attempts = node->asInt())
        return WorkflowRetryPolicy{.maxAttempts = *attempts};
    auto frame = fields(*node, path);
    if (!frame)
        return std::nullopt;
    WorkflowRetryPolicy retry;
    if (auto attempts = readInt(*frame, "maxAttempts"))
        retry.maxAttempts = *attempts;
    else if (!frame->has("maxAttempts"))
        report("missing-field", "retry needs 'maxAttempts'", *node, path);
    retry.backoffSeconds = readDouble(*frame, "backoffSeconds").value_or(0);
    retry.backoffMultiplier = readDouble(*frame, "backoffMultiplier").value_or(1.0);
    retry.force = readBool(*frame, "force").value_or(false);
    finish(*frame);
    return retry;
}

// Reads the kind under `key` and the step keys that belong to it. Every key of
// the kind is read even when the main value is rejected, so all problems are
// reported; the kind is then nothing.
std::optional<WorkflowStepKind> DocumentDecoder::decodeKind(Fields& step, std::string_view key,
                                                            const WorkflowStep& common)
{
    const auto* main = step.take(key);
    const auto mainPath = step.pathOf(key);

    if (key == "tool") {
        auto tool = readString(main, mainPath);
        auto arguments = readObject(step, "with");
        if (!tool)
            return std::nullopt;
        return ToolStep{std::move(*tool), std::move(arguments)};
    }
    if (key == "agent") {
        auto agent = decodeAgentReference(*main, mainPath);
        AgentStep payload;
        payload.objective = readString(step, "objective").value_or("");
        payload.inputs = readObject(step, "inputs");
        payload.expect = decodeAssertions(step.take("expect"), step.pathOf("expect"));
        if (!agent)
            return std::nullopt;
        payload.agent = std::move(*agent);
        return payload;
    }
    if (key == "verifier") {
        auto verifier = readString(main, mainPath);
        if (!verifier)
            return std::nullopt;
        note(fmt::format("step '{}': the 'verifier: {}' shorthand is written as a 'verify' step "
                         "asserting that each needed step succeeded",
                         common.id, *verifier));
        VerifyStep verify;
        for (const auto& needed : common.needs)
            verify.assertions.push_back(StepSucceededAssertion{needed});
        return verify;
    }
    if (key == "if") {
        auto condition = readExpression(main, mainPath);
        auto then = readStringList(step, "then");
        auto otherwise = readStringList(step, "else");
        if (!condition)
            return std::nullopt;
        return ConditionStep{std::move(*condition), std::move(then), std::move(otherwise)};
    }
    if (key == "switch") {
        SwitchStep payload;
        const auto casesPath = step.pathOf("cases");
        const auto cases = readSequence(step.take("cases"), casesPath);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (auto found = decodeSwitchCase(cases[i], fmt::format("{}[{}]", casesPath, i)))
                payload.cases.push_back(std::move(*found));
        }
        payload.defaultSteps = readStringList(step, "default");
        auto on = readExpression(main, mainPath);
        if (!on)
            return std::nullopt;
        payload.on = std::move(*on);
        return payload;
    }
    if (key == "foreach") {
        ForeachStep payload;
        payload.itemName = readString(step, "as").value_or("item");
        payload.concurrency = readInt(step, "concurrency").value_or(1);
        payload.collect = readString(step, "collect");
        payload.steps = decodeSteps(step.take("steps"), step.pathOf("steps"));
        if (!main->asString() && !main->asSeq()) {
            mismatch(fmt::format("'foreach' expects an expression string or a list, found {}",
                                 kindWord(*main)),
                     *main, mainPath);
            return std::nullopt;
        }
        payload.items = readJSON(*main, mainPath);
        return payload;
    }
    if (key == "parallel") {
        ParallelStep payload;
        const auto branches = readSequence(main, mainPath);
        for (std::size_t j = 0; j < branches.size(); ++j) {
            if (auto branch = decodeBranch(branches[j], fmt::format("{}[{}]", mainPath, j), j))
                payload.branches.push_back(std::move(*branch));
        }
        return payload;
    }
    if (key == "while") {
        const auto* limitNode = step.take("maxIterations");
        auto limit = readInt(limitNode, step.pathOf("maxIterations"));
        if (!limit && !limitNode)
            report("unbounded-loop", "a 'while' loop needs 'maxIterations'", step.node(),
                   step.path());
        auto steps = decodeSteps(step.take("steps"), step.pathOf("steps"));
        auto condition = readExpression(main, mainPath);
        if (!condition || !limit)
            return std::nullopt;
        return LoopStep{std::move(*condition), *limit, std::move(steps)};
    }
    if (key == "approval") {
        auto message = readString(main, mainPath);
        if (!message)
            return std::nullopt;
        return ApprovalStep{std::move(*message)};
    }
    if (key == "fail") {
        auto message = readString(main, mainPath);
        if (!message)
            return std::nullopt;
        return FailStep{std::move(*message)};
    }
    if (key == "delay") {
        if (!main->asInt() && !main->asDouble() && !main->asString()) {
            mismatch(fmt::format("'delay' expects a number of seconds or an expression string, "
                                 "found {}",
                                 kindWord(*main)),
                     *main, mainPath);
            return std::nullopt;
        }
        return DelayStep{readJSON(*main, mainPath)};
    }
    if (key == "set")
        return SetStep{readObject(main, mainPath)};
    if (key == "transform") {
        auto expression = readExpression(main, mainPath);
        auto into = readString(step, "into");
        if (!expression)
            return std::nullopt;
        return TransformStep{std::move(*expression), std::move(into)};
    }
    if (key == "verify")
        return VerifyStep{decodeAssertions(main, mainPath)};
    if (key == "subworkflow") {
        auto workflow = readString(main, mainPath);
        auto inputs = readObject(step, "inputs");
        if (!workflow)
            return std::nullopt;
        return SubworkflowStep{std::move(*workflow), std::move(inputs)};
    }
    if (key == "notify") {
        auto message = readString(main, mainPath);
        auto title = readString(step, "title");
        if (!message)
            return std::nullopt;
        return NotifyStep{std::move(*message), std::move(title)};
    }
    assert(key == "output" && "every kind key has a rule");
    auto values = readObject(main, mainPath);
    return OutputStep{std::move(values), readStringList(step, "artifacts")};
}

// A string names a saved profile; a mapping is an inline agent.
std::optional<AgentReference> DocumentDecoder::decodeAgentReference(const YNode& node,
                                                                    const std::string& path)
{
    if (const auto* profile = node.asString())
        return ProfileAgentReference{*profile};
    auto frame = fields(node, path);
    if (!frame)
        return std::nullopt;
    InlineAgent agent;
    if (auto instructions = readString(*frame, "instructions"))
        agent.instructions = std::move(*instructions);
    else if (!frame->has("instructions"))
        report("missing-field", "an inline agent needs 'instructions'", node, path);
    agent.model = readString(*frame, "model");
    agent.tools = readStringList(*frame, "tools");
    finish(*frame);
    return agent;
}

std::optional<SwitchCase> DocumentDecoder::decodeSwitchCase(const YNode& node,
                                                            const std::string& path)
{
    auto frame = fields(node, path);
    if (!frame)
        return std::nullopt;
    const auto* value = frame->take("value");
    if (!value) {
        report("missing-field", "a switch case needs a 'value'", node, path);
        return std::nullopt;
    }
    SwitchCase found{readJSON(*value, frame->pathOf("value")),
                     readStringList(*frame, "steps")};
    finish(*frame);
    return found;
}

std::optional<ParallelBranch> DocumentDecoder::decodeBranch(const YNode& node,
                                                            const std::string& path,
                                                            std::size_t index)
{
    auto frame = fields(node, path);
    if (!frame)
        return std::nullopt;
    ParallelBranch branch;
    branch.name = readString(*frame, "name")
                      .value_or(fmt::format("branch{}", index + 1));
    branch.steps = decodeSteps(frame->take("steps"), frame->pathOf("steps"));
    finish(*frame);
    return branch;
}

// MARK: Assertions

std::vector<WorkflowAssertion> DocumentDecoder::decodeAssertions(const YNode* node,
                                                                 const std::string& path)
{
    std::vector<WorkflowAssertion> assertions;
    const auto elements = readSequence(node, path);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto elementPath = fmt::format("{}[{}]", path, i);
        auto frame = fields(elements[i], elementPath);
        if (!frame)
            continue;
        const auto keys = std::ranges::count_if(WorkflowAssertion::kindNames,
                                                [&](auto key) { return frame->has(key); });
        if (keys != 1) {
            report("invalid-assertion",
                   fmt::format("an assertion needs exactly one of: {}",
                               joined(WorkflowAssertion::kindNames)),
                   elements[i], elementPath);
            continue;
        }
        const auto key = *std::ranges::find_if(WorkflowAssertion::kindNames,
                                               [&](auto name) { return frame->has(name); });
        auto assertion = decodeAssertion(*frame, key);
        finish(*frame);
        if (assertion)
            assertions.push_back(std::move(*assertion));
    }
    return assertions;
}

std::optional<WorkflowAssertion> DocumentDecoder::decodeAssertion(Fields& frame,
                                                                  std::string_view key)
{
    const auto* value = frame.take(key);
    const auto path = frame.pathOf(key);
    if (key == "fileContains") {
        const auto* textNode = frame.take("text");
        auto text = readString(textNode, frame.pathOf("text"));
        if (!text && !textNode)
            report("missing-field", "'fileContains' needs 'text'", frame.node(), frame.path());
        auto file = readString(value, path);
        if (!text || !file)
            return std::nullopt;
        return FileContainsAssertion{std::move(*file), std::move(*text)};
    }
    if (key == "equals") {
        const auto* pair = value->asSeq();
        if (!pair || pair->size() != 2) {
            report("invalid-assertion", "'equals' expects a list of exactly two values", *value,
                   path);
            return std::nullopt;
        }
        return EqualsAssertion{readJSON((*pair)[0], path + "[0]"),
                               readJSON((*pair)[1], path + "[1]")};
    }
    if (key == "truthy")
        return TruthyAssertion{readJSON(*value, path)};

    auto text = readString(value, path);
    if (!text)
        return std::nullopt;
    if (key == "fileExists")
        return FileExistsAssertion{std::move(*text)};
    if (key == "fileNonEmpty")
        return FileNonEmptyAssertion{std::move(*text)};
    if (key == "dirNonEmpty")
        return DirNonEmptyAssertion{std::move(*text)};
    assert(key == "stepSucceeded" && "every assertion key has a rule");
    return StepSucceededAssertion{std::move(*text)};
}

} // namespace tarq::workflow
