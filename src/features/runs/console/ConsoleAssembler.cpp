#include "features/runs/console/ConsoleAssembler.h"

#include "core/Coding.h"
#include "core/Redactor.h"
#include "core/Unicode.h"
#include "ui/Format.h"
#include "ui/RunEventRow.h"
#include "ui/RunWords.h"
#include "ui/StatusStyle.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarq::features::runs {

namespace {

std::optional<std::string> memberString(const JSONValue& data, std::string_view key) {
    const JSONValue* member = data.find(key);
    if (member == nullptr)
        return std::nullopt;
    if (const auto* text = member->asString())
        return *text;
    return std::nullopt;
}

bool isQuietStatus(std::string_view status) {
    return status.empty() || status == "succeeded" || status == "simulated";
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

std::string cutToCharacters(const std::string& text, std::size_t count) {
    if (text.size() <= count)
        return text;
    return unicode::truncatedToGraphemes(text, count);
}

} // namespace

std::string ConsoleAssembler::started(const std::string& toolID, const JSONValue& arguments) {
    std::string out = "\u25B6 " + toolID;
    if (!arguments.isNull()) {
        out += ' ';
        out += cutToCharacters(arguments.serialized(false), kArgumentsLength);
    }
    return out;
}

std::string ConsoleAssembler::finished(const std::string& toolID, const std::string& status,
                                       std::optional<std::int64_t> durationMs,
                                       const std::string& summary) {
    // A status the tool layer knows is said in its badge's words ("Timed out").
    const auto known = enumFromName<ToolStatus>(status);
    const std::string said = known            ? utf8(ui::StatusStyle::of(*known).label)
                             : status.empty() ? "finished"
                                              : status;
    std::string out = "\u25A0 " + toolID + " " + said;
    if (durationMs)
        out += " in " + ui::Format::duration(static_cast<double>(*durationMs) / 1000.0);
    if (!summary.empty())
        out += " \u2014 " + summary;
    return out;
}

std::string ConsoleAssembler::usageText(const RunUsage& usage) {
    const auto& t = usage.tokens;
    const std::int64_t tokens =
        t.inputTokens + t.outputTokens + t.cacheReadTokens + t.cacheWriteTokens;
    return fmt::format("turns {} \u00B7 tool calls {} \u00B7 tokens {} \u00B7 cost {}", usage.turns,
                       usage.toolCalls, tokens,
                       ui::Format::cost(usage.costUSD, usage.costIsComplete));
}

std::optional<std::string> ConsoleAssembler::usageText(const JSONValue& data) {
    try {
        return usageText(jsonDecode<RunUsage>(data));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ConsoleAssembler::feed(const std::string& key, std::string_view fragment, Level level,
                            Date time, std::vector<ConsoleEntry>& out) {
    std::string pending;
    if (auto it = m_partial.find(key); it != m_partial.end())
        pending = std::move(it->second.text);
    pending.append(fragment);
    const std::size_t rest = splitLines(pending, false, [&](std::string_view line) {
        // A blank streamed line stays visible: the buffer drops empty text.
        out.push_back({line.empty() ? std::string(" ") : std::string(line), level, time});
    });
    std::string remainder =
        rest == std::string_view::npos ? std::move(pending) : pending.substr(rest);
    if (remainder.empty()) {
        m_partial.erase(key);
        std::erase(m_partialOrder, key);
        return;
    }
    auto [it, inserted] = m_partial.try_emplace(key);
    if (inserted)
        m_partialOrder.push_back(key);
    it->second = Partial{std::move(remainder), level};
}

void ConsoleAssembler::flushInto(const std::vector<std::string>* keys, Date time,
                                 std::vector<ConsoleEntry>& out) {
    const std::vector<std::string> order = keys ? *keys : m_partialOrder;
    for (const auto& key : order) {
        auto it = m_partial.find(key);
        if (it == m_partial.end())
            continue;
        if (!it->second.text.empty())
            out.push_back({std::move(it->second.text), it->second.level, time});
        m_partial.erase(it);
    }
    std::erase_if(m_partialOrder, [&](const std::string& key) { return !m_partial.contains(key); });
}

std::vector<ConsoleEntry> ConsoleAssembler::flushPartials(const std::vector<std::string>* keys,
                                                          Date time) {
    std::vector<ConsoleEntry> out;
    flushInto(keys, time, out);
    return out;
}

void ConsoleAssembler::statusLine(RunStatus status, Date time, std::vector<ConsoleEntry>& out) {
    // Kept by its recorded name, which the stored status events carry too.
    const std::string key(enumName(status));
    if (m_lastStatus == key)
        return;
    m_lastStatus = key;
    out.push_back({utf8(ui::StatusStyle::of(status).label), Level::status, time});
}

std::vector<ConsoleEntry> ConsoleAssembler::lines(const RunEvent& event) {
    using Kind = RunEvent::Kind;
    std::vector<ConsoleEntry> out;
    const Date time = event.timestamp;
    const std::string prefix = event.stepID ? "[" + *event.stepID + "] " : std::string();
    const JSONValue& data = event.data;
    auto add = [&](std::string text, Level level) {
        out.push_back({std::move(text), level, time});
    };
    const auto callID = [&] { return memberString(data, "callID").value_or(event.id); };

    switch (event.kind) {
    case Kind::statusChanged: {
        auto key = memberString(data, "to");
        if (!key)
            key = memberString(data, "status");
        const std::string status = key.value_or(event.text);
        if (m_lastStatus != status) {
            m_lastStatus = status;
            add(utf8(ui::statusChangeText(event)), Level::status);
        }
        break;
    }
    case Kind::userMessage:
        add(event.text, Level::user);
        break;
    case Kind::assistantText:
    case Kind::reasoningSummary: {
        const bool agent = event.kind == Kind::assistantText;
        bool& streamed = agent ? m_streamedAgentText : m_streamedReasoning;
        if (streamed) {
            // The live fragments showed this text; only their unfinished line is left.
            streamed = false;
            const std::vector<std::string> key{agent ? "text" : "reasoning"};
            flushInto(&key, time, out);
        } else {
            add(event.text, agent ? Level::agent : Level::reasoning);
        }
        break;
    }
    case Kind::planUpdated:
        add("Plan\n" + utf8(ui::planText(event)), Level::info);
        break;
    case Kind::toolRequested: {
        const std::string id = callID();
        m_persistedStarted.insert(id);
        if (!m_liveStarted.contains(id)) {
            const JSONValue* arguments = data.find("arguments");
            add(started(memberString(data, "toolID").value_or(event.text),
                        arguments ? *arguments : JSONValue()),
                Level::tool);
        }
        break;
    }
    case Kind::toolProgress:
        add(event.text, memberString(data, "stream") == "stderr" ? Level::stderr : Level::stdout);
        break;
    case Kind::toolFinished: {
        const std::string id = callID();
        m_persistedFinished.insert(id);
        if (!m_liveFinished.contains(id)) {
            const auto shown = ui::shownToolStatus(data);
            const std::string status =
                shown ? std::string(enumName(*shown)) : memberString(data, "status").value_or("");
            const JSONValue* duration = data.find("durationMs");
            add(finished(memberString(data, "toolID").value_or("?"), status,
                         duration ? duration->intValue() : std::nullopt,
                         utf8(ui::toolFinishedText(event))),
                isQuietStatus(status) ? Level::tool : Level::error);
        }
        break;
    }
    case Kind::approvalRequested:
        add(prefix + "Approval requested: " + event.text, Level::approval);
        break;
    case Kind::approvalResolved:
        add(prefix + "Approval answered: " + ui::approvalAnswerWords(event.text), Level::approval);
        break;
    case Kind::verification:
        add(prefix + event.text, Level::verification);
        break;
    case Kind::usage: {
        std::optional<std::string> text;
        if (!event.text.empty())
            text = prefix + event.text;
        else
            text = usageText(data);
        if (text && m_lastUsage != *text) {
            m_lastUsage = *text;
            add(*text, Level::usage);
        }
        break;
    }
    case Kind::error:
        add(prefix + event.text, Level::error);
        break;
    case Kind::receipt:
        add("Execution receipt recorded", Level::info);
        break;
    case Kind::stepFinished:
        add(prefix + utf8(ui::stepFinishedText(event)), Level::info);
        break;
    case Kind::retry:
        add(prefix + utf8(ui::retryText(event)), Level::info);
        break;
    case Kind::log:
        add(prefix + utf8(ui::logText(event)), Level::info);
        break;
    case Kind::stepStarted:
    case Kind::checkpoint:
    case Kind::memory:
        add(prefix + event.text, Level::info);
        break;
    }
    return out;
}

std::vector<ConsoleEntry> ConsoleAssembler::lines(const services::LiveUpdate& update, Date time) {
    using namespace services;
    std::vector<ConsoleEntry> out;
    std::visit(
        [&](const auto& u) {
            using U = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<U, LiveUpdateCases::Text>) {
                m_streamedAgentText = true;
                feed("text", u.delta, Level::agent, time, out);
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::Reasoning>) {
                m_streamedReasoning = true;
                feed("reasoning", u.delta, Level::reasoning, time, out);
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::ToolStarted>) {
                m_liveStarted.insert(u.call.id);
                flushInto(nullptr, time, out);
                if (!m_persistedStarted.contains(u.call.id)) {
                    const JSONValue arguments =
                        Redactor::shared().redact(u.call.arguments, std::span<const std::string>{});
                    out.push_back({started(u.call.toolID, arguments), Level::tool, time});
                }
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::ToolProgressed>) {
                switch (u.progress.stream) {
                case ToolProgress::Stream::stdout:
                    feed("out:" + u.callID, u.progress.text, Level::stdout, time, out);
                    break;
                case ToolProgress::Stream::stderr:
                    feed("err:" + u.callID, u.progress.text, Level::stderr, time, out);
                    break;
                case ToolProgress::Stream::status:
                    out.push_back({u.progress.text, Level::info, time});
                    break;
                }
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::ToolFinished>) {
                m_liveFinished.insert(u.call.id);
                const std::vector<std::string> keys{"out:" + u.call.id, "err:" + u.call.id};
                flushInto(&keys, time, out);
                if (!m_persistedFinished.contains(u.call.id)) {
                    const auto wentOn =
                        m_ofWorkflow
                            ? ui::exitCodeTheWorkflowWentOnPast(u.result.status, u.result.output)
                            : std::nullopt;
                    const std::string status(
                        enumName(wentOn ? u.result.status
                                        : ui::shownToolStatus(u.result.status, u.result.output)));
                    std::string summary = Redactor::shared().redact(u.result.summary);
                    if (wentOn)
                        summary = utf8(ui::wentOnText(summary, *wentOn));
                    out.push_back({finished(u.call.toolID, status, u.result.durationMs, summary),
                                   isQuietStatus(status) ? Level::tool : Level::error, time});
                }
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::Plan>) {
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::Status> ||
                                 std::is_same_v<U, LiveUpdateCases::Finished>) {
                flushInto(nullptr, time, out);
                statusLine(u.status, time, out);
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::Usage>) {
                std::string text = usageText(u.usage);
                if (m_lastUsage != text) {
                    m_lastUsage = text;
                    out.push_back({std::move(text), Level::usage, time});
                }
            } else if constexpr (std::is_same_v<U, LiveUpdateCases::StepStatus>) {
                const auto status = enumFromName<workflow::StepStatus>(u.status);
                out.push_back({"[" + u.stepID + "] " +
                                   (status ? utf8(ui::stepStatusWords(*status)) : u.status),
                               Level::info, time});
            }
        },
        update);
    return out;
}

} // namespace tarq::features::runs
