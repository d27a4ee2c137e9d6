#pragma once

#include "workflow/graph/WorkflowDiff.h"

#include <QString>
#include <QUuid>

#include <vector>

namespace tarq::features::code {

// A difference offered for review: the earlier (or current) text on the left,
// the later (or proposed) one on the right, the document-level changes when
// both texts parse as workflows, remarks such as round-trip loss notes, and
// what accepting does. A plain value; every builder gives it a new id.
struct DiffPresentation {
    enum class Acceptance { none, replaceWorkflowBuffer, replaceScriptBuffer };

    QUuid id = QUuid::createUuid();
    QString title;
    QString old;
    QString proposed; // "new" in the other screens' words
    QString oldTitle;
    QString newTitle;
    std::vector<workflow::WorkflowChange> changes;
    std::vector<QString> notes;
    Acceptance acceptance = Acceptance::none;
    QString acceptTitle;

    bool operator==(const DiffPresentation&) const = default;
};

} // namespace tarq::features::code
