#include "features/code/studio/AssistantModel.h"

#include "ui/Background.h"

#include "services/AppSettings.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "core/Date.h"
#include "core/LLMError.h"
#include "core/Redactor.h"
#include "core/RunRecord.h"
#include "core/Unicode.h"

#include <QPointer>
#include <QThreadPool>

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace tarq::features::code {

// One request, shared by the model and its worker. The worker adds what
// arrives under the lock and posts one delivery at a time; the main thread
// takes everything added since.
struct AssistantModel::Flight {
    std::uint64_t generation = 0;
    AssistantAction action = AssistantAction::explain;
    AssistantInput input;
    std::stop_source stop;

    std::mutex mutex; // guards the members below
    std::string pendingText;
    std::optional<TokenUsage> usage;
    bool truncated = false;
    bool deliveryPosted = false;
};

// How a request ended, as the worker saw it.
struct AssistantModel::Outcome {
    std::optional<QString> failure; // redacted
    bool needsModel = false;
    std::optional<double> cost;
};

namespace {

std::size_t clusterCount(const QString& text) {
    return unicode::graphemeCount(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

} // namespace

AssistantModel::AssistantModel(QObject* parent) : QObject(parent) {
    m_deliveryTimer.setSingleShot(true);
    m_deliveryTimer.setTimerType(Qt::PreciseTimer); // never sooner than the interval
    // Every end of a request delivers, which stops the timer; so it only ever
    // fires for the request in flight.
    connect(&m_deliveryTimer, &QTimer::timeout, this, [this] {
        if (m_flight)
            deliver(m_flight->generation);
    });
}

AssistantModel::~AssistantModel() {
    if (m_flight)
        m_flight->stop.request_stop();
}

void AssistantModel::setPrompt(const QString& prompt) {
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    Q_EMIT changed();
}

void AssistantModel::clearProposal() {
    if (!m_proposal)
        return;
    m_proposal.reset();
    Q_EMIT changed();
}

void AssistantModel::setError(std::optional<QString> error) {
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT changed();
}

void AssistantModel::setRunning(bool running) {
    if (running == m_isRunning)
        return;
    m_isRunning = running;
    Q_EMIT changed();
}

void AssistantModel::appendAnswer(const QString& piece) {
    if (piece.isEmpty())
        return;
    m_answer += piece;
    Q_EMIT answerAppended(piece);
}

void AssistantModel::refuse(const QString& message, bool needsModel) {
    m_needsModel = needsModel;
    m_error = message;
    Q_EMIT changed();
}

void AssistantModel::run(AssistantAction action, AssistantInput input,
                         const services::AppSettings& settings, services::TARQServices& services) {
    if (m_isRunning)
        return;
    // The previous result goes even when this request is refused.
    if (!m_answer.isEmpty()) {
        m_answer.clear();
        Q_EMIT answerReset();
    }
    const bool hadResult = m_error || m_needsModel || m_usage || m_cost || m_truncated || m_proposal;
    m_error.reset();
    m_needsModel = false;
    m_usage.reset();
    m_cost.reset();
    m_truncated = false;
    m_proposal.reset();
    if (hadResult)
        Q_EMIT changed();

    const auto& model = settings.defaultModel;
    if (!model || model->model.empty())
        return refuse(tr("No default model is selected. Add a provider key and choose a default "
                         "model in Settings."),
                      true);
    if (clusterCount(input.buffer) > maxBufferCharacters)
        return refuse(tr("This file is too large to send to a model. Select a smaller part and use "
                         "Refactor selection."));
    if (action == AssistantAction::generate && m_prompt.trimmed().isEmpty())
        return refuse(tr("Describe what to generate first."));

    auto flight = std::make_shared<Flight>();
    flight->generation = ++m_generation;
    flight->action = action;
    flight->input = std::move(input);
    m_flight = flight;
    m_sinceDelivery.invalidate(); // the first piece shows at once
    setRunning(true);

    LLMRequest request = AssistantModel::request(action, m_prompt, flight->input, model->model);
    QPointer<AssistantModel> guard(this);
    auto post = [guard](std::function<void(AssistantModel&)> step) {
        ui::postToMainThread(guard.data(), [guard, step = std::move(step)] { step(*guard); });
    };
    // Adds under the lock, and posts a delivery unless one is waiting already.
    auto arrive = [flight, post](const std::function<void(Flight&)>& add) {
        bool postNow = false;
        {
            std::lock_guard lock(flight->mutex);
            add(*flight);
            postNow = !flight->deliveryPosted;
            flight->deliveryPosted = true;
        }
        if (postNow)
            post([generation = flight->generation](AssistantModel& self) {
                self.deliverWhenDue(generation);
            });
    };
    ui::backgroundPool().start([flight, &services, request = std::move(request), ref = *model,
                                limit = settings.dailySpendLimitUSD, post, arrive] {
        const auto stop = flight->stop.get_token();
        auto& runs = services.runs();
        if (!(limit > runs.committedToday())) {
            post([generation = flight->generation](AssistantModel& self) {
                if (!self.m_flight || self.m_flight->generation != generation)
                    return;
                self.m_flight.reset();
                self.m_isRunning = false;
                self.refuse(tr("Today's spending limit is reached. Raise it in Settings or wait "
                               "until tomorrow."));
            });
            return;
        }
        const Date startedAt = Date::now();
        Outcome outcome;
        std::optional<TokenUsage> usage;
        try {
            auto provider = services.providers().provider(ref.provider);
            auto stream = provider->stream(request, stop);
            while (!stop.stop_requested()) {
                auto event = stream->next();
                if (!event || stop.stop_requested())
                    break;
                if (const auto* delta = event->as<LLMStreamEvent::TextDelta>()) {
                    arrive([&](Flight& f) { f.pendingText += delta->text; });
                } else if (const auto* reported = event->as<LLMStreamEvent::Usage>()) {
                    usage = reported->usage;
                    arrive([&](Flight& f) { f.usage = reported->usage; });
                } else if (const auto* ended = event->as<LLMStreamEvent::Stop>()) {
                    arrive([&](Flight& f) { f.truncated = ended->reason == LLMStopReason::maxTokens; });
                }
            }
        } catch (const std::exception& error) {
            // After a stop every failure is the stop's own doing.
            const auto* llm = dynamic_cast<const LLMError*>(&error);
            if (!stop.stop_requested() && !(llm && llm->is<LLMError::Canceled>())) {
                outcome.failure = QString::fromStdString(Redactor::shared().redact(error.what()));
                outcome.needsModel = llm && llm->is<LLMError::MissingCredential>();
            }
        }

        const auto info = services.providers().modelInfo(ref);
        if (usage)
            outcome.cost = usage->costUSD(info);
        if (usage || outcome.failure) {
            RunRecord record;
            record.id = services::RunManager::newRunID();
            record.kind = "agent";
            record.title = fmt::format("Code assistant · {}", rawValue(flight->action));
            record.trigger = "manual";
            record.mode = ExecutionMode::review;
            record.model = ref;
            record.startedAt = startedAt;
            record.queuedAt = Date::now();
            RunUsage spent;
            spent.turns = 1;
            spent.tokens = usage.value_or(TokenUsage{});
            const auto cost = spent.tokens.costUSD(info);
            spent.costUSD = cost.value_or(0);
            spent.costIsComplete = cost.has_value();
            const auto failure =
                outcome.failure ? std::optional(outcome.failure->toStdString()) : std::nullopt;
            runs.finalize(record, outcome.failure ? RunStatus::failed : RunStatus::succeeded, spent,
                          failure, std::nullopt);
        }
        post([generation = flight->generation, outcome](AssistantModel& self) {
            self.finish(generation, outcome);
        });
    });
}

void AssistantModel::deliverWhenDue(std::uint64_t generation) {
    if (!m_flight || m_flight->generation != generation)
        return;
    const auto interval = deliveryInterval.count();
    const qint64 since = m_sinceDelivery.isValid() ? m_sinceDelivery.elapsed() : interval;
    if (since >= interval)
        return deliver(generation);
    if (!m_deliveryTimer.isActive())
        m_deliveryTimer.start(std::chrono::milliseconds(interval - since));
}

void AssistantModel::deliver(std::uint64_t generation) {
    if (!m_flight || m_flight->generation != generation)
        return;
    m_deliveryTimer.stop();
    m_sinceDelivery.start();
    std::string text;
    std::optional<TokenUsage> usage;
    bool truncated = false;
    {
        std::lock_guard lock(m_flight->mutex);
        text = std::exchange(m_flight->pendingText, {});
        usage = m_flight->usage;
        truncated = m_flight->truncated;
        m_flight->deliveryPosted = false;
    }
    appendAnswer(QString::fromStdString(text));
    if (usage != m_usage || truncated != m_truncated) {
        m_usage = usage;
        m_truncated = truncated;
        Q_EMIT changed();
    }
}

std::optional<AssistantProposal>
AssistantModel::proposalFromAnswer(AssistantAction action, const AssistantInput& input) const {
    if (action == AssistantAction::explain)
        return std::nullopt;
    const auto code = extractCode(m_answer);
    if (!code)
        return std::nullopt;
    QString replaced = replacement(action, *code, input);
    if (replaced == input.buffer)
        return std::nullopt;
    return AssistantProposal{action, input.buffer, std::move(replaced), input.subject};
}

void AssistantModel::finish(std::uint64_t generation, const Outcome& outcome) {
    if (!m_flight || m_flight->generation != generation)
        return;
    deliver(generation);
    const auto flight = std::exchange(m_flight, nullptr);
    m_cost = outcome.cost;
    m_needsModel = outcome.needsModel;
    m_error = outcome.failure;
    if (!outcome.failure) {
        m_proposal = proposalFromAnswer(flight->action, flight->input);
        const bool wantsCode = flight->action != AssistantAction::explain;
        if (wantsCode && !m_proposal && !extractCode(m_answer))
            m_error = m_truncated ? tr("The answer was cut at the output limit before the code was "
                                       "complete. Ask for a smaller change.")
                                  : tr("The answer did not contain a code block, so there is "
                                       "nothing to apply.");
    }
    m_isRunning = false;
    Q_EMIT changed();
}

void AssistantModel::stopWith(std::stop_token token) {
    m_stopWith.reset();
    m_stopWith.emplace(std::move(token), [this] { stop(); });
}

void AssistantModel::stop() {
    if (!m_flight)
        return;
    const auto flight = m_flight;
    flight->stop.request_stop();
    // What arrived stays; from here on this request writes nothing.
    deliver(flight->generation);
    m_flight.reset();
    m_proposal = proposalFromAnswer(flight->action, flight->input);
    m_isRunning = false;
    Q_EMIT changed();
}

} // namespace tarq::features::code
