#pragma once

#include "features/code/engine/EditorDiagnostic.h"
#include "features/code/engine/SyntaxToken.h"
#include "features/code/engine/WorkbenchLanguage.h"

#include "workflow/document/WorkflowCodec.h"

#include "core/LLMRequest.h"
#include "core/ModelTypes.h"
#include "core/TokenUsage.h"
#include "core/ToolManifest.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::services {
class TARQServices;
struct AppSettings;
} // namespace tarq::services

namespace tarq::features::code {

// The assistant's four tasks, in the order the panel offers them.
enum class AssistantAction { explain, generate, fix, refactor };
inline constexpr std::array<AssistantAction, 4> kAllAssistantActions{
    AssistantAction::explain, AssistantAction::generate, AssistantAction::fix,
    AssistantAction::refactor};
std::string_view rawValue(AssistantAction action) noexcept;
std::optional<AssistantAction> assistantAction(std::string_view rawValue) noexcept;

// What one request works on. The buffer is kept as the person wrote it (the
// refactor splice needs it); what goes to the model is redacted on the way.
struct AssistantInput {
    using Subject = std::variant<workflow::WorkflowFormat, WorkbenchLanguage>;

    Subject subject = workflow::WorkflowFormat::yaml;
    QString buffer;
    QString selection;
    TextRange selectionRange; // UTF-16 units of `buffer`
    std::vector<EditorDiagnostic> diagnostics;
    std::vector<ToolManifest> tools;

    bool operator==(const AssistantInput&) const = default;
};

// The whole new text of the buffer the request was made for.
struct AssistantProposal {
    AssistantAction action = AssistantAction::explain;
    QString original;
    QString replacement;
    AssistantInput::Subject subject = workflow::WorkflowFormat::yaml;

    bool operator==(const AssistantProposal&) const = default;
};

// The code assistant: sends the open buffer with one of four fixed tasks to
// the person's default model and streams the answer in; the first fenced
// block of the answer becomes a proposal for the whole buffer. Refuses
// without a default model, for a buffer over maxBufferCharacters grapheme
// clusters, for Generate without a prompt, and once today's spending reaches
// the daily limit. Every request that used tokens or failed is recorded as a
// run of kind "agent" in review mode, through the run manager.
//
// One request at a time, numbered: a worker on the global thread pool checks
// the spending, reads the stream with a stop token and posts what arrived to
// the main thread in batches (whatever came while the main thread was busy
// goes over as one), at most one batch per deliveryInterval, so a fast stream
// costs the main thread a few dozen updates a second, not one per token.
// stop() ends the request at once: its worker still records the run, but from
// then on nothing of that request reaches these fields. The container handed
// to run() must outlive the worker; a fixture waits for the global thread
// pool before releasing it.
//
// Main thread only. `changed` follows every real change of a field except the
// answer, which reports `answerReset` when a request clears it and
// `answerAppended` with each piece added.
class AssistantModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t maxOutputTokens = 2000;
    static constexpr std::size_t maxBufferCharacters = 60000;
    static constexpr std::size_t maxDiagnostics = 40;
    static constexpr std::size_t summaryCharacters = 140;
    // About two frames at 60 Hz, still a smooth stream to the eye: what arrives
    // sooner after a delivery waits for the next. Each delivery lays out and
    // paints the answer's visible lines.
    static constexpr std::chrono::milliseconds deliveryInterval{33};

    explicit AssistantModel(QObject* parent = nullptr);
    ~AssistantModel() override;

    const QString& prompt() const noexcept { return m_prompt; }
    void setPrompt(const QString& prompt);
    const QString& answer() const noexcept { return m_answer; }
    bool isRunning() const noexcept { return m_isRunning; }
    const std::optional<QString>& error() const noexcept { return m_error; }
    bool needsModel() const noexcept { return m_needsModel; }
    const std::optional<TokenUsage>& usage() const noexcept { return m_usage; }
    const std::optional<double>& cost() const noexcept { return m_cost; }
    bool truncated() const noexcept { return m_truncated; }
    const std::optional<AssistantProposal>& proposal() const noexcept { return m_proposal; }
    // The studio drops the proposal once its diff is accepted.
    void clearProposal();

    // Starts a request unless one runs. Refusals only set `error` (and
    // `needsModel`); the result of the previous request is cleared either way.
    void run(AssistantAction action, AssistantInput input, const services::AppSettings& settings,
             services::TARQServices& services);
    // Ends the request in flight: idle at once, the partial answer kept, no
    // message; a complete code block already in the answer still becomes the
    // proposal. Nothing while idle.
    void stop();
    // Calls stop() once `token` is stopped, in place of any earlier token.
    void stopWith(std::stop_token token);

    // The request sent for an action: the subject's system text (cacheable),
    // one user message with the task, the trimmed prompt when there is one,
    // and the buffer, selection and first maxDiagnostics problems in escaped
    // and redacted <untrusted_data> blocks.
    static LLMRequest request(AssistantAction action, const QString& prompt,
                              const AssistantInput& input, const std::string& model);
    static std::string systemText(const AssistantInput& input);
    // The task sentence.
    static std::string instruction(AssistantAction action, const AssistantInput::Subject& subject);
    // One line per tool, sorted by id, "skills." tools left out: "- id(a, b*) →
    // {out} — summary" with the summary cut at summaryCharacters clusters.
    static std::string toolCatalog(const std::vector<ToolManifest>& manifests);
    // The lines between the first opening fence and the first later line that
    // is exactly a closing fence (spaces and tabs aside), each followed by a
    // line feed; nothing without both fences or with nothing between them.
    static std::optional<QString> extractCode(const QString& answer);
    // The new buffer: for a refactor with a selection inside the buffer, the
    // buffer with the selection replaced by the code (its last line feed
    // dropped unless the selection ends with one); else the code itself.
    static QString replacement(AssistantAction action, const QString& code,
                               const AssistantInput& input);
    // `content` made unable to close an <untrusted_data> block: a backslash
    // goes after "<" of every "</", optional white space and
    // "untrusted_data" in any case.
    static std::string escapedBlockContent(std::string_view content);

Q_SIGNALS:
    void changed();
    void answerReset();
    void answerAppended(const QString& piece);

private:
    struct Flight;
    struct Outcome;
    // What the worker hands over: the pieces that arrived since the last
    // delivery, and at the end the outcome. A posted delivery waits for the
    // rest of deliveryInterval when the last one was sooner; the worker posts
    // nothing more meanwhile, so what arrives in between goes with it.
    void deliverWhenDue(std::uint64_t generation);
    void deliver(std::uint64_t generation);
    void finish(std::uint64_t generation, const Outcome& outcome);
    void refuse(const QString& message, bool needsModel = false);
    void setError(std::optional<QString> error);
    void setRunning(bool running);
    void appendAnswer(const QString& piece);
    // The proposal the current answer makes for the running request's input.
    std::optional<AssistantProposal> proposalFromAnswer(AssistantAction action,
                                                        const AssistantInput& input) const;

    QString m_prompt;
    QString m_answer;
    bool m_isRunning = false;
    std::optional<QString> m_error;
    bool m_needsModel = false;
    std::optional<TokenUsage> m_usage;
    std::optional<double> m_cost;
    bool m_truncated = false;
    std::optional<AssistantProposal> m_proposal;

    std::uint64_t m_generation = 0; // of the current request; older ones write nothing
    std::shared_ptr<Flight> m_flight; // the request in flight, shared with its worker
    std::optional<std::stop_callback<std::function<void()>>> m_stopWith;
    QElapsedTimer m_sinceDelivery; // invalid until a request's first delivery
    QTimer m_deliveryTimer;        // single shot: the held delivery of the request in flight
};

} // namespace tarq::features::code
