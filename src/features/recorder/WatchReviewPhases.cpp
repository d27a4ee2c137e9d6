#include "features/recorder/WatchAndLearnView.h"

#include "features/recorder/WatchLists.h"

#include "ui/AppModel.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/CapabilityDisplay.h"
#include "ui/Card.h"
#include "ui/Counted.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/LazyRowList.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"
#include "ui/manage/CodeBlock.h"
#include "ui/manage/ManageLabels.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::recorder {
namespace {

using workflow::WorkflowDiagnostic;

// The review list's least height in lines of its font: about three rows.
constexpr int kReviewListLines = 12;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// A symbol and a wrapped text, the lines of the validation card.
QWidget* symbolLine(const std::string& symbol, const ui::ThemeColor& color, const QString& text,
                    const QFont& font, const QString& name = {}) {
    auto* line = new QWidget;
    line->setObjectName(name);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(ui::symbolLabel(symbol, color, font.pixelSize() > 12 ? 14 : 12, line), 0, Qt::AlignTop);
    auto* label = new ui::ThemedLabel(text, font, color, line);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 1);
    return line;
}

// The YAML and the side column side by side from 420 + 16 + 320 wide, else
// the side column above the YAML.
class ProposalCards : public QWidget {
public:
    ProposalCards(QWidget* yaml, QWidget* side) : m_side(side) {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(16);
        m_layout->addWidget(yaml, 1, Qt::AlignTop);
        m_layout->addWidget(side, 0, Qt::AlignTop);
        arrange(width());
    }
    bool sideBySide() const { return m_layout->direction() == QBoxLayout::LeftToRight; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        arrange(event->size().width());
    }

private:
    void arrange(int width) {
        const bool wide = width >= 420 + 16 + 320;
        if (wide) {
            m_layout->setDirection(QBoxLayout::LeftToRight);
            m_side->setMinimumWidth(320);
            m_side->setMaximumWidth(420);
            m_layout->setStretch(1, 0);
        } else {
            m_layout->setDirection(QBoxLayout::BottomToTop);
            m_side->setMinimumWidth(0);
            m_side->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        for (int i = 0; i < m_layout->count(); ++i)
            m_layout->setAlignment(m_layout->itemAt(i)->widget(), wide ? Qt::AlignTop : Qt::Alignment());
    }

    QBoxLayout* m_layout;
    QWidget* m_side;
};

} // namespace

QWidget* WatchAndLearnView::sampleBanner() {
    auto* banner = new ui::Banner(
        ui::BannerKind::warning,
        tr("Sample recording. These actions are synthetic and were not captured from this computer."));
    banner->setObjectName("watch.sample");
    return banner;
}

QWidget* WatchAndLearnView::review() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::Theme::Space::l);
    if (m_model.isSample())
        column->addWidget(sampleBanner());
    auto* info = new ui::Banner(
        ui::BannerKind::info,
        tr("This recording exists only in memory. Remove what should not be replayed, redact what should "
           "not be kept, and name the values that change from one time to the next."));
    info->setObjectName("watch.reviewInfo");
    column->addWidget(info);
    auto* limitations = new QWidget;
    m_limitationSlot = new QVBoxLayout(limitations);
    m_limitationSlot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(limitations);
    syncLimitations();

    auto* list = new ui::Card;
    list->setObjectName("watch.review");
    list->contentLayout()->setSpacing(8);
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(2);
    headerColumn->addWidget(
        new ui::ThemedLabel(tr("Recorded actions"), ui::Theme::Font::heading(), ui::Theme::text()));
    m_reviewCount = new ui::ThemedLabel({}, ui::Theme::Font::caption(), ui::Theme::textSecondary());
    m_reviewCount->setObjectName("watch.reviewCount");
    headerColumn->addWidget(m_reviewCount);
    list->contentLayout()->addWidget(header);
    m_allRemoved = new ui::ThemedLabel(
        tr("Every action was removed. There is nothing to turn into a workflow."), ui::Theme::Font::caption(),
        ui::Theme::textTertiary());
    m_allRemoved->setObjectName("watch.allRemoved");
    list->contentLayout()->addWidget(m_allRemoved);

    m_reviewRows = new ReviewListModel(list);
    m_reviewList = new ui::LazyRowList;
    m_reviewList->setObjectName("watch.reviewList");
    m_reviewList->setFrameShape(QFrame::NoFrame);
    m_reviewList->viewport()->setAutoFillBackground(false);
    themeScrollBars(m_reviewList);
    ui::LazyRowList::Delegate delegate;
    delegate.id = [](const QModelIndex& index) { return index.data(ReviewListModel::kIDRole).toString(); };
    delegate.objectName = [](const QModelIndex& index) {
        return "watch.row." + index.data(ReviewListModel::kIDRole).toString();
    };
    delegate.height = [this](const QModelIndex& index, int width) {
        return ReviewRow::heightFor(m_reviewRows->item(index.row()), width);
    };
    delegate.make = [this](const QModelIndex& index) -> QWidget* {
        const ReviewedAction& item = m_reviewRows->item(index.row());
        const std::string id = item.action.id;
        ReviewRow::Actions actions;
        actions.redact = [this, id](bool on) { m_model.setRedacted(id, on); };
        actions.name = [this, id](std::optional<std::string> name) { m_model.setVariable(id, std::move(name)); };
        actions.remove = [this, id] { m_model.remove(id); };
        return new ReviewRow(item, index.row() + 1, std::move(actions));
    };
    delegate.update = [this](QWidget* widget, const QModelIndex& index) {
        static_cast<ReviewRow*>(widget)->display(m_reviewRows->item(index.row()), index.row() + 1);
    };
    m_reviewList->setDelegate(std::move(delegate));
    m_reviewList->setModel(m_reviewRows);
    // A few rows stay in sight however little room the window leaves (a large
    // scale); the page scrolls instead.
    m_reviewList->setMinimumHeight(m_reviewList->fontMetrics().lineSpacing() * kReviewListLines);
    list->contentLayout()->addWidget(m_reviewList, 1);
    column->addWidget(list, 1);
    m_reviewColumn = column;
    m_reviewCard = list;

    auto* nameCard = new ui::Card;
    nameCard->setObjectName("watch.nameCard");
    nameCard->contentLayout()->setSpacing(12);
    auto* field = new QVBoxLayout;
    field->setSpacing(4);
    field->addWidget(new ui::FieldLabel(tr("Workflow name")));
    m_name = ui::wholeTextLine();
    m_name->setText(fromStd(m_model.workflowName()));
    m_name->setObjectName("watch.name");
    m_name->setAccessibleName(tr("Workflow name"));
    m_name->setPlaceholderText(tr("Name of the workflow"));
    m_name->setMaximumWidth(420);
    ui::themeTextField(m_name);
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setWorkflowName(text.toStdString()); });
    field->addWidget(m_name);
    nameCard->contentLayout()->addLayout(field);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(ui::Theme::Space::m);
    auto* discard = new ui::SecondaryButton(tr("Discard recording"), ui::Theme::danger());
    discard->setSymbol("trash");
    discard->setObjectName("watch.discard");
    connect(discard, &QPushButton::clicked, &m_model, &WatchModel::discard);
    buttons->addWidget(discard);
    buttons->addWidget(new ui::ThemedLabel(tr("Discarding leaves no trace: nothing was written."),
                                           ui::Theme::Font::caption(), ui::Theme::textTertiary()));
    buttons->addStretch(1);
    m_propose = new permissions::BusyPrimaryButton(tr("Propose workflow"), "wand.and.stars");
    m_propose->setObjectName("watch.propose");
    connect(m_propose, &QPushButton::clicked, &m_model, &WatchModel::propose);
    buttons->addWidget(m_propose);
    nameCard->contentLayout()->addLayout(buttons);
    column->addWidget(nameCard);
    m_reviewSpacer = new QWidget;
    column->addWidget(m_reviewSpacer, 0);
    setTabOrder(m_name, discard);
    setTabOrder(discard, m_propose);
    return content;
}

void WatchAndLearnView::syncReview() {
    if (!m_reviewRows)
        return;
    m_reviewRows->reset(m_model.items());
    const auto count = m_model.items().size();
    m_reviewCount->setText(tr("%1 kept").arg(ui::counted(count, "action", "actions")));
    const bool recordedNone = std::ranges::none_of(m_model.actions(), [](const desktop::RecordedAction& action) {
        return WatchModel::isReviewable(action.kind);
    });
    m_allRemoved->setText(recordedNone
                              ? tr("Nothing was recorded in the selected applications. There is nothing to "
                                   "turn into a workflow.")
                              : tr("Every action was removed. There is nothing to turn into a workflow."));
    m_allRemoved->setVisible(count == 0);
    m_reviewList->setVisible(count > 0);
    m_reviewSpacer->setVisible(count == 0);
    m_reviewColumn->setStretchFactor(m_reviewCard, count > 0 ? 1 : 0);
    m_reviewColumn->setStretchFactor(m_reviewSpacer, count > 0 ? 0 : 1);
    m_propose->setAllowed(count > 0);
    m_propose->setBusy(m_model.proposing());
}

QWidget* WatchAndLearnView::yamlCard(const WorkflowProposal& proposal) {
    auto* card = new ui::Card;
    card->setObjectName("watch.yamlCard");
    card->contentLayout()->setSpacing(8);
    card->contentLayout()->addWidget(new ui::SectionHeader(
        tr("Proposed workflow"),
        (proposal.convertedActions == proposal.keptActions
             ? tr("%1 from %2. Elements are found by role and title, never by position.")
                   .arg(ui::counted(proposal.document.spec.steps.size(), "step", "steps"))
                   .arg(ui::counted(proposal.keptActions, "action", "actions"))
             : tr("%1 from %2 of the %3 kept. Elements are found by role and title, never by position.")
                   .arg(ui::counted(proposal.document.spec.steps.size(), "step", "steps"))
                   .arg(proposal.convertedActions)
                   .arg(ui::counted(proposal.keptActions, "action", "actions")))));
    auto* yaml = new ui::CodeBlock(fromStd(proposal.yaml), 460);
    yaml->setObjectName("watch.yaml");
    card->contentLayout()->addWidget(yaml);
    return card;
}

QWidget* WatchAndLearnView::sideCards(const WorkflowProposal& proposal) {
    auto* side = new QWidget;
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* permissions = new ui::Card;
    permissions->setObjectName("watch.permissions");
    permissions->contentLayout()->setSpacing(8);
    permissions->contentLayout()->addWidget(new ui::SectionHeader(
        tr("Permissions it declares"), tr("Only the recorded applications. You accept them before the first run.")));
    const auto capabilities = proposal.capabilities();
    if (capabilities.empty()) {
        auto* none = new ui::ThemedLabel(tr("None."), ui::Theme::Font::caption(), ui::Theme::textTertiary());
        none->setObjectName("watch.noPermissions");
        permissions->contentLayout()->addWidget(none);
    }
    for (const auto& capability : capabilities)
        permissions->contentLayout()->addWidget(new ui::CapabilityRow(capability));
    const auto& parameters = proposal.document.spec.parameters;
    if (!parameters.empty()) {
        permissions->contentLayout()->addWidget(new ui::Divider);
        auto* title = new ui::ThemedLabel(tr("Parameters"), ui::Theme::Font::captionStrong(), ui::Theme::textSecondary());
        title->setObjectName("watch.parameters");
        permissions->contentLayout()->addWidget(title);
        for (const auto& parameter : parameters) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* name = new ui::ThemedLabel(fromStd(parameter.name), ui::Theme::Font::monoSmall(), ui::Theme::text());
            name->setObjectName(fromStd("watch.parameter." + parameter.name));
            row->addWidget(name);
            row->addWidget(new ui::ThemedLabel(parameter.required ? tr("required") : tr("has a default"),
                                               ui::Theme::Font::caption(), ui::Theme::textSecondary()));
            row->addStretch(1);
            permissions->contentLayout()->addLayout(row);
        }
    }
    column->addWidget(permissions);

    auto* validation = new ui::Card;
    validation->setObjectName("watch.validation");
    validation->contentLayout()->setSpacing(8);
    validation->contentLayout()->addWidget(new ui::SectionHeader(tr("Validation")));
    if (!m_model.hasErrors())
        validation->contentLayout()->addWidget(symbolLine("checkmark.circle.fill", ui::Theme::success(),
                                                          tr("Valid against the tools installed now."),
                                                          ui::Theme::Font::body(), "watch.valid"));
    for (const auto severity : {WorkflowDiagnostic::Severity::error, WorkflowDiagnostic::Severity::warning}) {
        const bool error = severity == WorkflowDiagnostic::Severity::error;
        for (const auto& diagnostic : m_model.diagnostics()) {
            if (diagnostic.severity != severity)
                continue;
            validation->contentLayout()->addWidget(
                symbolLine(error ? "xmark.octagon.fill" : "exclamationmark.triangle.fill",
                           error ? ui::Theme::danger() : ui::Theme::warning(), fromStd(diagnostic.message),
                           ui::Theme::Font::caption(), error ? "watch.diagnostic.error" : "watch.diagnostic.warning"));
        }
    }
    if (!proposal.notes.empty()) {
        validation->contentLayout()->addWidget(new ui::Divider);
        validation->contentLayout()->addWidget(new ui::ThemedLabel(
            tr("Left out or changed"), ui::Theme::Font::captionStrong(), ui::Theme::textSecondary()));
        for (const auto& note : proposal.notes)
            validation->contentLayout()->addWidget(symbolLine("info.circle", ui::Theme::textSecondary(),
                                                              fromStd(note), ui::Theme::Font::caption(),
                                                              "watch.note"));
    }
    validation->contentLayout()->addWidget(new ui::Explanation(
        tr("A recording shows one way through the task. Test the workflow with a dry run in the studio "
           "before relying on it.")));
    column->addWidget(validation);
    return side;
}

QWidget* WatchAndLearnView::proposal() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::Theme::Space::l);
    const auto& proposal = m_model.proposal();
    if (!proposal)
        return content;
    if (m_model.isSample())
        column->addWidget(sampleBanner());
    const auto& saved = m_model.savedWorkflowID();
    if (saved) {
        const std::string id = *saved;
        auto* banner = new ui::Banner(
            ui::BannerKind::success,
            tr("Saved as \u201C%1\u201D. It has not been run, and its permissions still need your acceptance "
               "before the first run.")
                .arg(fromStd(proposal->document.metadata.name)),
            tr("Open in Workflow Studio"),
            [this, id] { m_app.open(ui::NavigationTarget{ui::NavigationTarget::Workflow{id}}); });
        banner->setObjectName("watch.saved");
        column->addWidget(banner);
    }
    auto* cards = new ProposalCards(yamlCard(*proposal), sideCards(*proposal));
    cards->setObjectName("watch.cards");
    column->addWidget(cards);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    auto* back = new ui::SecondaryButton(tr("Back to review"), ui::Theme::text());
    back->setSymbol("chevron.left");
    back->setObjectName("watch.backToReview");
    connect(back, &QPushButton::clicked, this,
            [this] { m_model.beginReview(m_model.actions(), m_model.isSample()); });
    bar->addWidget(back);
    auto* finish = new ui::SecondaryButton(saved ? tr("Done") : tr("Discard recording"),
                                           saved ? ui::Theme::text() : ui::Theme::danger());
    finish->setSymbol(saved ? "checkmark" : "trash");
    finish->setObjectName("watch.finish");
    connect(finish, &QPushButton::clicked, &m_model, &WatchModel::discard);
    bar->addWidget(finish);
    bar->addStretch(1);
    if (!saved) {
        auto* save = new permissions::BusyPrimaryButton(tr("Approve and save workflow"), "checkmark.seal");
        save->setObjectName("watch.save");
        save->setAllowed(!m_model.hasErrors() && !proposal->document.spec.steps.empty());
        save->setBusy(m_model.saving());
        connect(save, &QPushButton::clicked, &m_model, &WatchModel::save);
        bar->addWidget(save);
    }
    column->addLayout(bar);
    return content;
}

} // namespace tarq::features::recorder
