// Text typed into the studio's fields that the document does not hold: kept
// per workflow, step and field, and listed in ui::typed's held list so that
// the quit question and the end of a session find it where the person left it.

#include "features/workflow/WorkflowStudioModel.h"

#include "ui/drafts/TypedText.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <algorithm>

namespace tarq::features::workflow {

namespace {

// Held under a key no field has, so the held list never types it into a
// field of the same name in another step or workflow; the key carries what
// a later start needs to give the text back to its own field.
constexpr QLatin1StringView kKeyPrefix("workflow.studio.untaken/");

QString qt(const std::string& text) { return QString::fromStdString(text); }

QString keyOf(const WorkflowStudioModel::UntakenText& untaken) {
    QList<QByteArray> parts;
    for (const std::string* part : {&untaken.workflowID, &untaken.stepID, &untaken.field, &untaken.label})
        parts << QUrl::toPercentEncoding(qt(*part));
    // "!" and the refusal, or nothing for text not committed yet.
    parts << (untaken.refusal ? "!" + QUrl::toPercentEncoding(qt(*untaken.refusal)) : QByteArray());
    return kKeyPrefix + QString::fromLatin1(parts.join('/'));
}

std::optional<WorkflowStudioModel::UntakenText> fromHeld(const ui::typed::Held& held) {
    if (!held.key.startsWith(kKeyPrefix))
        return std::nullopt;
    const QList<QByteArray> parts = held.key.mid(kKeyPrefix.size()).toLatin1().split('/');
    if (parts.size() != 5)
        return std::nullopt;
    const auto part = [&parts](qsizetype at) {
        return QUrl::fromPercentEncoding(parts[at]).toStdString();
    };
    WorkflowStudioModel::UntakenText untaken{part(0), part(1), part(2), part(3),
                                             held.text.toStdString(), std::nullopt};
    if (parts[4].startsWith('!'))
        untaken.refusal = QUrl::fromPercentEncoding(parts[4].mid(1)).toStdString();
    return untaken;
}

bool sameField(const WorkflowStudioModel::UntakenText& a, const WorkflowStudioModel::UntakenText& b) {
    return a.workflowID == b.workflowID && a.stepID == b.stepID && a.field == b.field;
}

} // namespace

const WorkflowStudioModel::UntakenText* WorkflowStudioModel::untakenText(std::string_view stepID,
                                                                         std::string_view field) const {
    if (!m_workflowID)
        return nullptr;
    const auto found = std::ranges::find_if(m_untaken, [&](const UntakenText& untaken) {
        return untaken.workflowID == *m_workflowID && untaken.stepID == stepID && untaken.field == field;
    });
    return found == m_untaken.end() ? nullptr : &*found;
}

void WorkflowStudioModel::holdUntaken(const std::string& stepID, const std::string& field,
                                      const std::string& label, std::optional<std::string> text,
                                      std::optional<std::string> refusal) {
    if (!m_workflowID)
        return;
    UntakenText untaken{*m_workflowID, stepID, field, label, text.value_or(std::string()),
                        std::move(refusal)};
    const bool gone = !stepID.empty() && (!m_document || !m_document->step(stepID));
    holdUntakenText(std::move(untaken), text.has_value() && !gone);
}

void WorkflowStudioModel::holdSettingsUntaken(const std::string& workflowID, const std::string& field,
                                              const std::string& label, std::optional<std::string> text,
                                              std::optional<std::string> refusal) {
    const bool held = text.has_value();
    holdUntakenText({workflowID, {}, field, label, std::move(text).value_or(std::string()), std::move(refusal)},
                    held);
}

void WorkflowStudioModel::holdUntakenText(UntakenText untaken, bool held) {
    const auto found = std::ranges::find_if(
        m_untaken, [&](const UntakenText& at) { return sameField(at, untaken); });
    if (found != m_untaken.end() && held && *found == untaken)
        return; // typing reports every change: most leave nothing new to hold
    if (found != m_untaken.end())
        m_untaken.erase(found);
    if (held)
        m_untaken.push_back(std::move(untaken));
    syncUntaken();
}

void WorkflowStudioModel::adoptHeldUntaken() {
    bool adopted = false;
    for (const auto& held : ui::typed::held()) {
        auto untaken = fromHeld(held);
        if (!untaken)
            continue;
        if (std::ranges::find(m_heldUntaken, held.key) == m_heldUntaken.end())
            m_heldUntaken.push_back(held.key);
        if (std::ranges::none_of(m_untaken, [&](const UntakenText& at) { return sameField(at, *untaken); })) {
            m_untaken.push_back(std::move(*untaken));
            adopted = true;
        }
    }
    if (adopted)
        pruneUntaken();
    syncUntaken();
}

void WorkflowStudioModel::syncUntaken(const std::function<bool(const UntakenText&)>& drop) {
    if (drop)
        std::erase_if(m_untaken, drop);
    // The step's name and the workflow's as the canvas and the library show them.
    const auto documentOf = [this](const std::string& workflowID) -> const Document* {
        if (m_workflowID == workflowID && m_document)
            return &*m_document;
        const auto draft = m_drafts.find(workflowID);
        return draft == m_drafts.end() ? nullptr : &draft->second.document;
    };
    const auto workflowName = [&](const std::string& workflowID) {
        if (const auto* document = documentOf(workflowID); document && !document->metadata.name.empty())
            return document->metadata.name;
        for (const auto& row : m_rows)
            if (row.id == workflowID)
                return row.name;
        return workflowID;
    };
    std::vector<QString> keys;
    for (const auto& untaken : m_untaken) {
        const QString key = keyOf(untaken);
        QString name;
        if (untaken.stepID.empty()) {
            name = tr("the text typed in “%1” in the settings of “%2”")
                       .arg(qt(untaken.label), qt(workflowName(untaken.workflowID)));
        } else {
            std::string step = untaken.stepID;
            if (const auto* document = documentOf(untaken.workflowID))
                if (const auto found = document->step(untaken.stepID); found && found->name)
                    step = *found->name;
            name = tr("the text typed in “%1” of the step “%2”").arg(qt(untaken.label), qt(step));
        }
        ui::typed::hold({key, qt(untaken.text), QStringLiteral("field"), name});
        keys.push_back(key);
    }
    for (const auto& key : m_heldUntaken)
        if (std::ranges::find(keys, key) == keys.end())
            ui::typed::take(key);
    m_heldUntaken = std::move(keys);
}

void WorkflowStudioModel::pruneUntaken() {
    if (!m_workflowID || !m_document || m_loadsInFlight > 0)
        return;
    const auto gone = [this](const UntakenText& untaken) {
        return untaken.workflowID == *m_workflowID && !untaken.stepID.empty() &&
               !m_document->step(untaken.stepID);
    };
    if (std::ranges::any_of(m_untaken, gone))
        syncUntaken(gone);
}

std::optional<std::string>
WorkflowStudioModel::carryUntaken(const std::string& from, const std::string& to,
                                  const std::function<std::optional<std::string>()>& rename) {
    if (!m_workflowID)
        return rename();
    // Set aside while the old id leaves the document, which would drop them.
    std::vector<UntakenText> carried;
    const std::string workflowID = *m_workflowID;
    for (auto at = m_untaken.begin(); at != m_untaken.end();) {
        if (at->workflowID != workflowID || at->stepID != from) {
            ++at;
            continue;
        }
        carried.push_back(std::move(*at));
        at = m_untaken.erase(at);
    }
    auto refusal = rename();
    for (auto& untaken : carried) {
        if (!refusal)
            untaken.stepID = to;
        m_untaken.push_back(std::move(untaken));
    }
    if (!carried.empty())
        syncUntaken();
    return refusal;
}

} // namespace tarq::features::workflow
