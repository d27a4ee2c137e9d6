#pragma once

#include "features/code/source/DiffPresentation.h"

#include <QWidget>

namespace tarq::features::code {

class CodeStudioModel;
class DiffView;

// The review of a replacement text, shown in place of the tab: the title, the
// loss notes when a rewrite loses something, the two texts side by side, and
// the two ways out: Cancel (Close for a plain comparison, and Escape) and
// the accept button when there is something to accept. Main thread only.
class DiffPanel : public QWidget {
    Q_OBJECT
public:
    DiffPanel(CodeStudioModel& studio, const DiffPresentation& presentation, QWidget* parent = nullptr);

    const DiffPresentation& presentation() const noexcept { return m_presentation; }
    DiffView* diffView() const noexcept { return m_diff; }

private:
    DiffPresentation m_presentation;
    DiffView* m_diff;
};

} // namespace tarq::features::code
