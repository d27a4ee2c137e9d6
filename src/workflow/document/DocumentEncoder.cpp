#include "workflow/document/DocumentEncoder.h"

#include <type_traits>
#include <utility>

namespace tarq::workflow {
namespace {

// Builds one mapping in output order.
class MapBuilder {
public:
    void add(std::string key, ENode value)
    {
        m_map.entries.push_back(ENode::Entry{std::move(key), std::move(value)});
    }
    void add(std::string key, std::string_view text)
    {
        add(std::move(key), ENode{JSONValue(text)});
    }
    void addTrue(std::string key) { add(std::move(key), ENode{JSONValue(true)}); }
    void addInteger(std::string key, std::int64_t value)
    {
        add(std::move(key), ENode{JSONValue(value)});
    }
    void addIfPresent(std::string key, const std::optional<std::string>& text)
    {
        if (text)
            add(std::move(key), std::string_view(*text));
    }
    void addIfNotEmpty(std::string key, std::string_view text)
    {
        if (!text.empty())
            add(std::move(key), text);
    }
    void addStrings(std::string key, const std::vector<std::string>& texts)
    {
        if (!texts.empty())
            add(std::move(key), ENode::strings(texts));
    }
    void addObject(std::string key, const JSONValue::Object& object)
    {
        if (!object.empty())
            add(std::move(key), json(object));
    }

    static ENode json(const JSONValue::Object& object)
    {
        ENode::Map map;
        map.entries.reserve(object.size());
        for (const auto& [key, member] : object)
            map.entries.push_back(ENode::Entry{key, ENode::json(member)});
        return ENode{std::move(map)};
    }

    bool isEmpty() const noexcept { return m_map.entries.empty(); }
    ENode done(bool flow = false) &&
    {
        m_map.flow = flow;
        return ENode{std::move(m_map)};
    }

private:
    ENode::Map m_map;
};

// A block sequence of the encoded values.
template <class T> ENode blockList(const std::vector<T>& values)
{
    ENode::Seq seq;
    seq.items.reserve(values.size());
    for (const auto& value : values)
        seq.items.push_back(DocumentEncoder::encode(value));
    return ENode{std::move(seq)};
}

ENode encodeParameter(const WorkflowParameter& parameter)
{
    MapBuilder map;
    map.add("name", std::string_view(parameter.name));
    map.add("type", rawValue(parameter.type));
    if (parameter.defaultValue)
        map.add("default", ENode::json(*parameter.defaultValue));
    map.addIfNotEmpty("description", parameter.description);
    if (parameter.required)
        map.addTrue("required");
    return std::move(map).done();
}

ENode encodeBudget(const WorkflowBudget& budget)
{
    MapBuilder map;
    if (budget.maxDurationSeconds)
        map.add("maxDurationSeconds", ENode::number(*budget.maxDurationSeconds));
    if (budget.maxProviderCostUSD)
        map.add("maxProviderCostUSD", ENode::number(*budget.maxProviderCostUSD));
    if (budget.maxToolCalls)
        map.addInteger("maxToolCalls", *budget.maxToolCalls);
    if (budget.maxTokens)
        map.addInteger("maxTokens", *budget.maxTokens);
    return std::move(map).done();
}

ENode encodeLayout(const std::map<std::string, WorkflowNodePosition>& layout)
{
    MapBuilder map;
    for (const auto& [id, position] : layout) {
        MapBuilder point;
        point.add("x", ENode::number(position.x));
        point.add("y", ENode::number(position.y));
        map.add(id, std::move(point).done(true));
    }
    return std::move(map).done();
}

ENode encodeRetry(const WorkflowRetryPolicy& retry)
{
    MapBuilder map;
    map.addInteger("maxAttempts", retry.maxAttempts);
    if (retry.backoffSeconds != 0)
        map.add("backoffSeconds", ENode::number(retry.backoffSeconds));
    if (retry.backoffMultiplier != 1)
        map.add("backoffMultiplier", ENode::number(retry.backoffMultiplier));
    if (retry.force)
        map.addTrue("force");
    return std::move(map).done(true);
}

ENode encodeAgent(const AgentReference& agent)
{
    if (const auto* profile = std::get_if<ProfileAgentReference>(&agent))
        return ENode{JSONValue(profile->name)};
    const auto& inlineAgent = std::get<InlineAgent>(agent);
    MapBuilder map;
    map.add("instructions", std::string_view(inlineAgent.instructions));
    map.addIfPresent("model", inlineAgent.model);
    map.addStrings("tools", inlineAgent.tools);
    return std::move(map).done();
}

// The kind's keys of a step, in their canonical order.
void addKind(MapBuilder& map, const WorkflowStepKind& kind)
{
    std::visit(
        [&](const auto& step) {
            using T = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<T, ToolStep>) {
                map.add("tool", std::string_view(step.tool));
                map.addObject("with", step.arguments);
            } else if constexpr (std::is_same_v<T, AgentStep>) {
                map.add("agent", encodeAgent(step.agent));
                map.addIfNotEmpty("objective", step.objective);
                map.addObject("inputs", step.inputs);
                if (!step.expect.empty())
                    map.add("expect", blockList(step.expect));
            } else if constexpr (std::is_same_v<T, ConditionStep>) {
                map.add("if", std::string_view(step.condition));
                map.addStrings("then", step.then);
                map.addStrings("else", step.otherwise);
            } else if constexpr (std::is_same_v<T, SwitchStep>) {
                map.add("switch", std::string_view(step.on));
                if (!step.cases.empty()) {
                    ENode::Seq cases;
                    for (const auto& found : step.cases) {
                        MapBuilder entry;
                        entry.add("value", ENode::json(found.value));
                        entry.add("steps", ENode::strings(found.steps));
                        cases.items.push_back(std::move(entry).done());
                    }
                    map.add("cases", ENode{std::move(cases)});
                }
                map.addStrings("default", step.defaultSteps);
            } else if constexpr (std::is_same_v<T, ForeachStep>) {
                map.add("foreach", ENode::json(step.items));
                if (step.itemName != "item")
                    map.add("as", std::string_view(step.itemName));
                if (step.concurrency != 1)
                    map.addInteger("concurrency", step.concurrency);
                map.addIfPresent("collect", step.collect);
                map.add("steps", blockList(step.steps));
            } else if constexpr (std::is_same_v<T, ParallelStep>) {
                ENode::Seq branches;
                for (const auto& branch : step.branches) {
                    MapBuilder entry;
                    entry.add("name", std::string_view(branch.name));
                    entry.add("steps", blockList(branch.steps));
                    branches.items.push_back(std::move(entry).done());
                }
                map.add("parallel", ENode{std::move(branches)});
            } else if constexpr (std::is_same_v<T, LoopStep>) {
                map.add("while", std::string_view(step.condition));
                map.addInteger("maxIterations", step.maxIterations);
                map.add("steps", blockList(step.steps));
            } else if constexpr (std::is_same_v<T, ApprovalStep>) {
                map.add("approval", std::string_view(step.message));
            } else if constexpr (std::is_same_v<T, DelayStep>) {
                map.add("delay", ENode::json(step.seconds));
            } else if constexpr (std::is_same_v<T, SetStep>) {
                map.add("set", MapBuilder::json(step.values));
            } else if constexpr (std::is_same_v<T, TransformStep>) {
                map.add("transform", std::string_view(step.expression));
                map.addIfPresent("into", step.into);
            } else if constexpr (std::is_same_v<T, VerifyStep>) {
                map.add("verify", blockList(step.assertions));
            } else if constexpr (std::is_same_v<T, SubworkflowStep>) {
                map.add("subworkflow", std::string_view(step.workflow));
                map.addObject("inputs", step.inputs);
            } else if constexpr (std::is_same_v<T, NotifyStep>) {
                map.add("notify", std::string_view(step.message));
                map.addIfPresent("title", step.title);
            } else if constexpr (std::is_same_v<T, FailStep>) {
                map.add("fail", std::string_view(step.message));
            } else {
                static_assert(std::is_same_v<T, OutputStep>, "every kind has its keys");
                map.add("output", MapBuilder::json(step.values));
                map.addStrings("artifacts", step.artifacts);
            }
        },
        static_cast<const WorkflowStepKind::variant&>(kind));
}

} // namespace

ENode DocumentEncoder::encode(const WorkflowDocument& document)
{
    MapBuilder metadata;
    metadata.add("id", std::string_view(document.metadata.id));
    metadata.add("name", std::string_view(document.metadata.name));
    metadata.addIfNotEmpty("description", document.metadata.description);
    metadata.addStrings("tags", document.metadata.tags);

    MapBuilder map;
    map.add("apiVersion", std::string_view(document.apiVersion));
    map.add("kind", std::string_view(document.kind));
    map.add("metadata", std::move(metadata).done());
    map.add("spec", encode(document.spec));
    return std::move(map).done();
}

ENode DocumentEncoder::encode(const WorkflowSpec& spec)
{
    MapBuilder map;
    if (!spec.triggers.empty())
        map.add("triggers", blockList(spec.triggers));
    if (!spec.parameters.empty()) {
        ENode::Seq parameters;
        for (const auto& parameter : spec.parameters)
            parameters.items.push_back(encodeParameter(parameter));
        map.add("parameters", ENode{std::move(parameters)});
    }
    if (!spec.permissions.isEmpty())
        map.add("permissions", encode(spec.permissions));
    if (!spec.budget.isEmpty())
        map.add("budget", encodeBudget(spec.budget));
    map.addObject("variables", spec.variables);
    map.add("steps", blockList(spec.steps));
    if (!spec.onError.empty())
        map.add("onError", blockList(spec.onError));
    if (!spec.layout.empty())
        map.add("layout", encodeLayout(spec.layout));
    return std::move(map).done();
}

ENode DocumentEncoder::encode(const WorkflowStep& step)
{
    MapBuilder map;
    map.add("id", std::string_view(step.id));
    map.addIfPresent("name", step.name);
    map.addStrings("needs", step.needs);
    map.addIfPresent("when", step.when);
    addKind(map, step.kind);
    if (step.retry)
        map.add("retry", encodeRetry(*step.retry));
    if (step.timeoutSeconds)
        map.add("timeoutSeconds", ENode::number(*step.timeoutSeconds));
    if (step.continueOnError)
        map.addTrue("continueOnError");
    map.addIfPresent("onError", step.onError);
    return std::move(map).done();
}

ENode DocumentEncoder::encode(const WorkflowTrigger& trigger)
{
    MapBuilder map;
    map.add("type", trigger.typeName());
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ScheduleTrigger>) {
                map.add("cron", std::string_view(payload.cron));
                map.addIfPresent("timezone", payload.timezone);
            } else if constexpr (std::is_same_v<T, OnceTrigger>) {
                map.add("at", std::string_view(payload.at));
            } else if constexpr (std::is_same_v<T, IntervalTrigger>) {
                map.add("seconds", ENode::number(payload.seconds));
            } else if constexpr (std::is_same_v<T, FileChangeTrigger>) {
                map.add("path", std::string_view(payload.path));
                map.addIfPresent("glob", payload.glob);
                if (payload.debounceSeconds)
                    map.add("debounceSeconds", ENode::number(*payload.debounceSeconds));
            } else if constexpr (std::is_same_v<T, AppLaunchTrigger>) {
                map.add("bundleID", std::string_view(payload.bundleID));
            } else {
                static_assert(std::is_same_v<T, ManualTrigger> || std::is_same_v<T, LoginTrigger>,
                              "every trigger with settings writes them");
            }
        },
        static_cast<const WorkflowTrigger::variant&>(trigger));
    return std::move(map).done();
}

ENode DocumentEncoder::encode(const WorkflowPermissions& permissions)
{
    MapBuilder map;
    if (!permissions.filesystem.isEmpty()) {
        MapBuilder filesystem;
        filesystem.addStrings("read", permissions.filesystem.read);
        filesystem.addStrings("write", permissions.filesystem.write);
        filesystem.addStrings("delete", permissions.filesystem.remove);
        map.add("filesystem", std::move(filesystem).done());
    }
    map.addStrings("processes", permissions.processes);
    map.addStrings("scripts", permissions.scripts);
    MapBuilder apps;
    apps.addStrings("automation", permissions.apps.automation);
    apps.addStrings("accessibility", permissions.apps.accessibility);
    apps.addStrings("control", permissions.apps.control);
    if (!apps.isEmpty())
        map.add("apps", std::move(apps).done());
    map.addStrings("network", permissions.network);
    map.addStrings("browser", permissions.browser);
    map.addStrings("secrets", permissions.secrets);
    if (permissions.clipboard.read || permissions.clipboard.write) {
        MapBuilder clipboard;
        if (permissions.clipboard.read)
            clipboard.addTrue("read");
        if (permissions.clipboard.write)
            clipboard.addTrue("write");
        map.add("clipboard", std::move(clipboard).done(true));
    }
    if (permissions.notifications)
        map.addTrue("notifications");
    map.addStrings("screen", permissions.screen);
    return std::move(map).done();
}

ENode DocumentEncoder::encode(const WorkflowAssertion& assertion)
{
    MapBuilder map;
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, FileContainsAssertion>) {
                map.add("fileContains", std::string_view(payload.path));
                map.add("text", std::string_view(payload.text));
            } else if constexpr (std::is_same_v<T, EqualsAssertion>) {
                ENode::Seq pair{.flow = true};
                pair.items = {ENode::json(payload.first), ENode::json(payload.second)};
                map.add("equals", ENode{std::move(pair)});
            } else if constexpr (std::is_same_v<T, TruthyAssertion>) {
                map.add("truthy", ENode::json(payload.value));
            } else if constexpr (std::is_same_v<T, StepSucceededAssertion>) {
                map.add("stepSucceeded", std::string_view(payload.stepID));
            } else {
                map.add(std::string(assertion.kindName()), std::string_view(payload.path));
            }
        },
        static_cast<const WorkflowAssertion::variant&>(assertion));
    return std::move(map).done();
}

} // namespace tarq::workflow
