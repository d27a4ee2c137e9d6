#include "features/code/studio/DiffPanel.h"

#include "features/code/editor/DiffView.h"
#include "features/code/studio/CodeStudioModel.h"

#include "ui/Buttons.h"
#include "ui/ThemedLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarq::features::code {

namespace {

// The warning box of the loss notes: warning at 10 % on 10-pixel corners.
class NotesBox : public QFrame {
public:
    explicit NotesBox(const std::vector<QString>& notes, QWidget* parent) : QFrame(parent) {
        setObjectName("code.diff.notes");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(4);
        auto* heading = new QHBoxLayout();
        heading->setSpacing(6);
        heading->addWidget(ui::symbolLabel("exclamationmark.triangle.fill", ui::Theme::warning(), 12, this));
        heading->addWidget(new ui::ThemedLabel(tr("Rewriting from the model changes the text"),
                                               ui::Theme::Font::captionStrong(), ui::Theme::warning(), this));
        heading->addStretch(1);
        column->addLayout(heading);
        for (const QString& note : notes) {
            auto* line = new ui::ThemedLabel(QStringLiteral("• ") + note, ui::Theme::Font::caption(),
                                             ui::Theme::text(), this);
            line->setObjectName("code.diff.note");
            line->setWordWrap(true);
            column->addWidget(line);
        }
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::Theme::warning().withOpacity(0.1));
        painter.drawRoundedRect(QRectF(rect()), ui::Theme::Radius::m, ui::Theme::Radius::m);
    }
};

} // namespace

DiffPanel::DiffPanel(CodeStudioModel& studio, const DiffPresentation& presentation, QWidget* parent)
    : QWidget(parent), m_presentation(presentation) {
    setObjectName("code.diff");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(ui::symbolLabel("plus.forwardslash.minus", ui::Theme::violet(), 16, this));
    auto* title = new ui::ElidedLabel(presentation.title, ui::Theme::Font::heading(), ui::Theme::text(),
                                      Qt::ElideRight, this);
    title->setObjectName("code.diff.title");
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title, 1);
    const bool acceptable = presentation.acceptance != DiffPresentation::Acceptance::none;
    auto* close = new ui::SecondaryButton(acceptable ? tr("Cancel") : tr("Close"), ui::Theme::text(), this);
    close->setObjectName("code.diff.close");
    header->addWidget(close);
    // Queued: the model's change deletes this panel.
    connect(close, &QPushButton::clicked, &studio, [&studio] { studio.closeDiff(); }, Qt::QueuedConnection);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, &studio, [&studio] { studio.closeDiff(); }, Qt::QueuedConnection);
    if (acceptable) {
        auto* accept = new ui::PrimaryButton(presentation.acceptTitle, this);
        accept->setObjectName("code.diff.accept");
        header->addWidget(accept);
        connect(accept, &QPushButton::clicked, &studio, [&studio] { studio.acceptDiff(); },
                Qt::QueuedConnection);
        accept->setDefault(true);
    }
    column->addLayout(header);

    if (!presentation.notes.empty())
        column->addWidget(new NotesBox(presentation.notes, this));

    m_diff = new DiffView(presentation.old, presentation.proposed, presentation.oldTitle,
                          presentation.newTitle, presentation.changes, DiffMode::sideBySide, this);
    column->addWidget(m_diff, 1);
}

} // namespace tarq::features::code
