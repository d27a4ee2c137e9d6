#include "workflow/document/DocumentEncoder.h"

#include "workflow/document/YAMLWriter.h"

#include <type_traits>
#include <utility>

namespace tarq::workflow {
namespace {

class TreeSeq;

// Builds one mapping of the tree in output order. The encoders below write
// through this or through YAMLWriter::BlockMap, which has the same calls.
class TreeMap {
public:
    // `capacity`: the entries the mapping usually gets, so they are not moved
    // while it grows.
    explicit TreeMap(std::size_t capacity = 0) { m_map.entries.reserve(capacity); }

    void node(YAMLWriter::Key key, ENode value)
    {
        m_map.entries.push_back(ENode::Entry{std::string(key), std::move(value)});
    }
    void text(YAMLWriter::Key key, std::string_view value) { node(key, ENode{JSONValue(value)}); }
    void strings(YAMLWriter::Key key, const std::vector<std::string>& values)
    {
        node(key, ENode::strings(values));
    }
    void json(YAMLWriter::Key key, const JSONValue& value) { node(key, ENode::json(value)); }
    template <class Fill> void map(YAMLWriter::Key key, Fill&& fill)
    {
        TreeMap child;
        fill(child);
        node(key, std::move(child).done());
    }
    template <class Fill> void seq(YAMLWriter::Key key, Fill&& fill);

    ENode done(bool flow = false) &&
    {
        m_map.flow = flow;
        return ENode{std::move(m_map)};
    }

private:
    ENode::Map m_map;
};

class TreeSeq {
public:
    void node(ENode value) { m_seq.items.push_back(std::move(value)); }
    template <class Fill> void map(Fill&& fill)
    {
        TreeMap child;
        fill(child);
        node(std::move(child).done());
    }

    ENode done() && { return ENode{std::move(m_seq)}; }

private:
    ENode::Seq m_seq;
};

template <class Fill> void TreeMap::seq(YAMLWriter::Key key, Fill&& fill)
{
    TreeSeq child;
    fill(child);
    node(key, std::move(child).done());
}

// A mapping on its own, as the tree of a flow-form candidate or an overload's result.
template <class Fill> ENode treeMap(Fill&& fill, bool flow = false, std::size_t capacity = 0)
{
    TreeMap map(capacity);
    fill(map);
    return std::move(map).done(flow);
}

template <class Map> void addTrue(Map& map, YAMLWriter::Key key)
{
    map.node(key, ENode{JSONValue(true)});
}

template <class Map> void addInteger(Map& map, YAMLWriter::Key key, std::int64_t value)
{
    map.node(key, ENode{JSONValue(value)});
}

template <class Map>
void addIfPresent(Map& map, YAMLWriter::Key key, const std::optional<std::string>& text)
{
    if (text)
        map.text(key, *text);
}

template <class Map> void addIfNotEmpty(Map& map, YAMLWriter::Key key, std::string_view text)
{
    if (!text.empty())
        map.text(key, text);
}

template <class Map>
void addStrings(Map& map, YAMLWriter::Key key, const std::vector<std::string>& texts)
{
    if (!texts.empty())
        map.strings(key, texts);
}

// Members in key order, each value as ENode::json renders it.
template <class Map> void addMembers(Map& map, const JSONValue::Object& object)
{
    for (const auto& [key, member] : object)
        map.json(key, member);
}

template <class Map> void addObject(Map& map, YAMLWriter::Key key, const JSONValue::Object& object)
{
    if (!object.empty())
        map.map(key, [&](auto& members) { addMembers(members, object); });
}

// The entries of each part's mapping.
template <class Map> void encodeInto(Map& map, const WorkflowStep& step);
template <class Map> void encodeInto(Map& map, const WorkflowTrigger& trigger);
template <class Map> void encodeInto(Map& map, const WorkflowAssertion& assertion);
template <class Map> void encodeInto(Map& map, const WorkflowParameter& parameter);

// A block sequence of the values, each a mapping.
template <class Map, class T>
void addBlockList(Map& map, YAMLWriter::Key key, const std::vector<T>& values)
{
    map.seq(key, [&](auto& list) {
        for (const auto& value : values)
            list.map([&](auto& item) { encodeInto(item, value); });
    });
}

template <class Map> void encodeInto(Map& map, const WorkflowParameter& parameter)
{
    map.text("name", parameter.name);
    map.text("type", rawValue(parameter.type));
    if (parameter.defaultValue)
        map.json("default", *parameter.defaultValue);
    addIfNotEmpty(map, "description", parameter.description);
    if (parameter.required)
        addTrue(map, "required");
}

template <class Map> void encodeInto(Map& map, const WorkflowBudget& budget)
{
    if (budget.maxDurationSeconds)
        map.node("maxDurationSeconds", ENode::number(*budget.maxDurationSeconds));
    if (budget.maxProviderCostUSD)
        map.node("maxProviderCostUSD", ENode::number(*budget.maxProviderCostUSD));
    if (budget.maxToolCalls)
        addInteger(map, "maxToolCalls", *budget.maxToolCalls);
    if (budget.maxTokens)
        addInteger(map, "maxTokens", *budget.maxTokens);
}

template <class Map>
void encodeInto(Map& map, const std::map<std::string, WorkflowNodePosition>& layout)
{
    for (const auto& [id, position] : layout) {
        map.node(id, treeMap(
                         [&](TreeMap& point) {
                             point.node("x", ENode::number(position.x));
                             point.node("y", ENode::number(position.y));
                         },
                         true));
    }
}

ENode encodeRetry(const WorkflowRetryPolicy& retry)
{
    return treeMap(
        [&](TreeMap& map) {
            addInteger(map, "maxAttempts", retry.maxAttempts);
            if (retry.backoffSeconds != 0)
                map.node("backoffSeconds", ENode::number(retry.backoffSeconds));
            if (retry.backoffMultiplier != 1)
                map.node("backoffMultiplier", ENode::number(retry.backoffMultiplier));
            if (retry.force)
                addTrue(map, "force");
        },
        true);
}

template <class Map> void addAgent(Map& map, const AgentReference& agent)
{
    if (const auto* profile = std::get_if<ProfileAgentReference>(&agent)) {
        map.text("agent", profile->name);
        return;
    }
    const auto& inlineAgent = std::get<InlineAgent>(agent);
    map.map("agent", [&](auto& fields) {
        fields.text("instructions", inlineAgent.instructions);
        addIfPresent(fields, "model", inlineAgent.model);
        addStrings(fields, "tools", inlineAgent.tools);
    });
}

// The kind's keys of a step, in their canonical order.
template <class Map> void addKind(Map& map, const WorkflowStepKind& kind)
{
    std::visit(
        [&](const auto& step) {
            using T = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<T, ToolStep>) {
                map.text("tool", step.tool);
                addObject(map, "with", step.arguments);
            } else if constexpr (std::is_same_v<T, AgentStep>) {
                addAgent(map, step.agent);
                addIfNotEmpty(map, "objective", step.objective);
                addObject(map, "inputs", step.inputs);
                if (!step.expect.empty())
                    addBlockList(map, "expect", step.expect);
            } else if constexpr (std::is_same_v<T, ConditionStep>) {
                map.text("if", step.condition);
                addStrings(map, "then", step.then);
                addStrings(map, "else", step.otherwise);
            } else if constexpr (std::is_same_v<T, SwitchStep>) {
                map.text("switch", step.on);
                if (!step.cases.empty()) {
                    map.seq("cases", [&](auto& cases) {
                        for (const auto& found : step.cases) {
                            cases.map([&](auto& entry) {
                                entry.json("value", found.value);
                                entry.strings("steps", found.steps);
                            });
                        }
                    });
                }
                addStrings(map, "default", step.defaultSteps);
            } else if constexpr (std::is_same_v<T, ForeachStep>) {
                map.json("foreach", step.items);
                if (step.itemName != "item")
                    map.text("as", step.itemName);
                if (step.concurrency != 1)
                    addInteger(map, "concurrency", step.concurrency);
                addIfPresent(map, "collect", step.collect);
                addBlockList(map, "steps", step.steps);
            } else if constexpr (std::is_same_v<T, ParallelStep>) {
                map.seq("parallel", [&](auto& branches) {
                    for (const auto& branch : step.branches) {
                        branches.map([&](auto& entry) {
                            entry.text("name", branch.name);
                            addBlockList(entry, "steps", branch.steps);
                        });
                    }
                });
            } else if constexpr (std::is_same_v<T, LoopStep>) {
                map.text("while", step.condition);
                addInteger(map, "maxIterations", step.maxIterations);
                addBlockList(map, "steps", step.steps);
            } else if constexpr (std::is_same_v<T, ApprovalStep>) {
                map.text("approval", step.message);
            } else if constexpr (std::is_same_v<T, DelayStep>) {
                map.json("delay", step.seconds);
            } else if constexpr (std::is_same_v<T, SetStep>) {
                map.map("set", [&](auto& values) { addMembers(values, step.values); });
            } else if constexpr (std::is_same_v<T, TransformStep>) {
                map.text("transform", step.expression);
                addIfPresent(map, "into", step.into);
            } else if constexpr (std::is_same_v<T, VerifyStep>) {
                addBlockList(map, "verify", step.assertions);
            } else if constexpr (std::is_same_v<T, SubworkflowStep>) {
                map.text("subworkflow", step.workflow);
                addObject(map, "inputs", step.inputs);
            } else if constexpr (std::is_same_v<T, NotifyStep>) {
                map.text("notify", step.message);
                addIfPresent(map, "title", step.title);
            } else if constexpr (std::is_same_v<T, FailStep>) {
                map.text("fail", step.message);
            } else {
                static_assert(std::is_same_v<T, OutputStep>, "every kind has its keys");
                map.map("output", [&](auto& values) { addMembers(values, step.values); });
                addStrings(map, "artifacts", step.artifacts);
            }
        },
        static_cast<const WorkflowStepKind::variant&>(kind));
}

template <class Map> void encodeInto(Map& map, const WorkflowPermissions& permissions)
{
    if (!permissions.filesystem.isEmpty()) {
        map.map("filesystem", [&](auto& filesystem) {
            addStrings(filesystem, "read", permissions.filesystem.read);
            addStrings(filesystem, "write", permissions.filesystem.write);
            addStrings(filesystem, "delete", permissions.filesystem.remove);
        });
    }
    addStrings(map, "processes", permissions.processes);
    addStrings(map, "scripts", permissions.scripts);
    const auto& apps = permissions.apps;
    if (!apps.automation.empty() || !apps.accessibility.empty() || !apps.control.empty()) {
        map.map("apps", [&](auto& lists) {
            addStrings(lists, "automation", apps.automation);
            addStrings(lists, "accessibility", apps.accessibility);
            addStrings(lists, "control", apps.control);
        });
    }
    addStrings(map, "network", permissions.network);
    addStrings(map, "browser", permissions.browser);
    addStrings(map, "secrets", permissions.secrets);
    if (permissions.clipboard.read || permissions.clipboard.write) {
        map.node("clipboard", treeMap(
                                  [&](TreeMap& clipboard) {
                                      if (permissions.clipboard.read)
                                          addTrue(clipboard, "read");
                                      if (permissions.clipboard.write)
                                          addTrue(clipboard, "write");
                                  },
                                  true));
    }
    if (permissions.notifications)
        addTrue(map, "notifications");
    addStrings(map, "screen", permissions.screen);
}

template <class Map> void encodeInto(Map& map, const WorkflowSpec& spec)
{
    if (!spec.triggers.empty())
        addBlockList(map, "triggers", spec.triggers);
    if (!spec.parameters.empty())
        addBlockList(map, "parameters", spec.parameters);
    if (!spec.permissions.isEmpty())
        map.map("permissions", [&](auto& permissions) { encodeInto(permissions, spec.permissions); });
    if (!spec.budget.isEmpty())
        map.map("budget", [&](auto& budget) { encodeInto(budget, spec.budget); });
    addObject(map, "variables", spec.variables);
    addBlockList(map, "steps", spec.steps);
    if (!spec.onError.empty())
        addBlockList(map, "onError", spec.onError);
    if (!spec.layout.empty())
        map.map("layout", [&](auto& layout) { encodeInto(layout, spec.layout); });
}

template <class Map> void encodeInto(Map& map, const WorkflowStep& step)
{
    map.text("id", step.id);
    addIfPresent(map, "name", step.name);
    addStrings(map, "needs", step.needs);
    addIfPresent(map, "when", step.when);
    addKind(map, step.kind);
    if (step.retry)
        map.node("retry", encodeRetry(*step.retry));
    if (step.timeoutSeconds)
        map.node("timeoutSeconds", ENode::number(*step.timeoutSeconds));
    if (step.continueOnError)
        addTrue(map, "continueOnError");
    addIfPresent(map, "onError", step.onError);
}

template <class Map> void encodeInto(Map& map, const WorkflowTrigger& trigger)
{
    map.text("type", trigger.typeName());
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ScheduleTrigger>) {
                map.text("cron", payload.cron);
                addIfPresent(map, "timezone", payload.timezone);
            } else if constexpr (std::is_same_v<T, OnceTrigger>) {
                map.text("at", payload.at);
            } else if constexpr (std::is_same_v<T, IntervalTrigger>) {
                map.node("seconds", ENode::number(payload.seconds));
            } else if constexpr (std::is_same_v<T, FileChangeTrigger>) {
                map.text("path", payload.path);
                addIfPresent(map, "glob", payload.glob);
                if (payload.debounceSeconds)
                    map.node("debounceSeconds", ENode::number(*payload.debounceSeconds));
            } else if constexpr (std::is_same_v<T, AppLaunchTrigger>) {
                map.text("bundleID", payload.bundleID);
            } else {
                static_assert(std::is_same_v<T, ManualTrigger> || std::is_same_v<T, LoginTrigger>,
                              "every trigger with settings writes them");
            }
        },
        static_cast<const WorkflowTrigger::variant&>(trigger));
}

template <class Map> void encodeInto(Map& map, const WorkflowAssertion& assertion)
{
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, FileContainsAssertion>) {
                map.text("fileContains", payload.path);
                map.text("text", payload.text);
            } else if constexpr (std::is_same_v<T, EqualsAssertion>) {
                ENode::Seq pair{.flow = true};
                pair.items = {ENode::json(payload.first), ENode::json(payload.second)};
                map.node("equals", ENode{std::move(pair)});
            } else if constexpr (std::is_same_v<T, TruthyAssertion>) {
                map.json("truthy", payload.value);
            } else if constexpr (std::is_same_v<T, StepSucceededAssertion>) {
                map.text("stepSucceeded", payload.stepID);
            } else {
                map.text(assertion.kindName(), payload.path);
            }
        },
        static_cast<const WorkflowAssertion::variant&>(assertion));
}

template <class Map> void encodeInto(Map& map, const WorkflowDocument& document)
{
    map.text("apiVersion", document.apiVersion);
    map.text("kind", document.kind);
    map.map("metadata", [&](auto& metadata) {
        metadata.text("id", document.metadata.id);
        metadata.text("name", document.metadata.name);
        addIfNotEmpty(metadata, "description", document.metadata.description);
        addStrings(metadata, "tags", document.metadata.tags);
    });
    map.map("spec", [&](auto& spec) { encodeInto(spec, document.spec); });
}

} // namespace

// A mapping with room for the entries a step usually has.
template <class Part> ENode DocumentEncoder::encode(const Part& part)
{
    return treeMap([&](TreeMap& map) { encodeInto(map, part); }, false, 6);
}

template ENode DocumentEncoder::encode(const WorkflowDocument&);
template ENode DocumentEncoder::encode(const WorkflowSpec&);
template ENode DocumentEncoder::encode(const WorkflowStep&);
template ENode DocumentEncoder::encode(const WorkflowTrigger&);
template ENode DocumentEncoder::encode(const WorkflowPermissions&);
template ENode DocumentEncoder::encode(const WorkflowAssertion&);

std::string DocumentEncoder::yaml(const WorkflowDocument& document)
{
    // Room for 256 bytes a step: a tool step writes some 200.
    return YAMLWriter::writeMap([&](YAMLWriter::BlockMap& map) { encodeInto(map, document); },
                                1024 + 256 * document.spec.steps.size());
}

} // namespace tarq::workflow
