#include "features/workflow/studio/LossSheet.h"

#include "ui/AppModel.h"
#include "ui/Buttons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;

namespace {

// The notes on a rounded surface.
class NotesBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surface().current());
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

} // namespace

LossSheet::LossSheet(WorkflowStudioModel& model, QWidget* parent) : QDialog(parent), m_model(model) {
    setObjectName("workflow.loss");
    setWindowTitle("Saving from the graph rewrites the code");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    ui::repaintOnAppearanceChange(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(ui::symbolLabel("exclamationmark.triangle.fill", Theme::warning(), 18, this));
    auto* title = new ui::ThemedLabel("Saving from the graph rewrites the code", Theme::Font::title(),
                                      Theme::text(), this);
    title->setObjectName("workflow.loss.title");
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto* intro = new ui::ThemedLabel(
        "The workflow keeps working the same way, but the stored text is written again from the "
        "model. This is what will be dropped or changed:",
        Theme::Font::body(), Theme::textSecondary(), this);
    intro->setWordWrap(true);
    intro->setFixedWidth(kWidth - 48);
    column->addWidget(intro);

    auto* notes = new NotesBox(this);
    notes->setObjectName("workflow.loss.notes");
    notes->setFixedWidth(kWidth - 48);
    auto* noteColumn = new QVBoxLayout(notes);
    noteColumn->setContentsMargins(12, 12, 12, 12);
    noteColumn->setSpacing(6);
    for (const auto& text : model.lossNotes()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(ui::symbolLabel("minus.circle.fill", Theme::warning(), 13, notes), 0, Qt::AlignTop);
        auto* note = new ui::ThemedLabel(QString::fromStdString(text), Theme::Font::body(), Theme::text(),
                                         notes);
        note->setObjectName("workflow.loss.note");
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setSelectable(true);
        row->addWidget(note, 1);
        noteColumn->addLayout(row);
    }
    column->addWidget(notes);

    auto* history = new ui::ThemedLabel("The current text stays in the version history, so you can "
                                        "restore it.",
                                        Theme::Font::caption(), Theme::textTertiary(), this);
    history->setWordWrap(true);
    history->setFixedWidth(kWidth - 48);
    column->addWidget(history);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new ui::SecondaryButton("Cancel", Theme::text(), this);
    cancel->setObjectName("workflow.loss.cancel");
    auto* code = new ui::SecondaryButton("Edit in Code Studio instead", Theme::text(), this);
    code->setObjectName("workflow.loss.code");
    auto* confirm = new ui::PrimaryButton("Rewrite and save", this);
    confirm->setObjectName("workflow.loss.confirm");
    confirm->setDefault(true);
    confirm->setAutoDefault(true);
    cancel->setAutoDefault(false);
    code->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(code);
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    // Escape reaches reject(), as Cancel does.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::rejected, this, [this] { m_model.setShowLossConfirmation(false); });
    connect(code, &QPushButton::clicked, this, [this] {
        m_model.setShowLossConfirmation(false);
        if (const auto id = m_model.workflowID())
            m_model.app().open({ui::NavigationTarget::WorkflowCode{*id}});
        accept();
    });
    connect(confirm, &QPushButton::clicked, this, [this] {
        m_model.setShowLossConfirmation(false);
        m_model.save(true);
        accept();
    });
    confirm->setFocus();
}

void LossSheet::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::canvas().current()); }

} // namespace tarq::features::workflow
