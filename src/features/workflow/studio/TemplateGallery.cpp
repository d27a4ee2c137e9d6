#include "features/workflow/studio/TemplateGallery.h"

#include "features/workflow/Palette.h"
#include "features/workflow/canvas/GraphPreview.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/Counted.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/KeyboardScroll.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"

#include "workflow/document/WorkflowCodec.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using tarq::workflow::BuiltInWorkflow;
using tarq::workflow::WorkflowDocument;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The preview, clipped to its rounded corners.
class RoundedPreview : public GraphPreview {
public:
    using GraphPreview::GraphPreview;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), Theme::Radius::s, Theme::Radius::s);
        painter.setClipPath(clip);
        painter.fillRect(rect(), Theme::canvas().current());
        painter.end();
        GraphPreview::paintEvent(event);
    }
};

} // namespace

std::vector<BuiltInWorkflow> shownTemplates(const std::vector<BuiltInWorkflow>& templates,
                                            const std::string& query) {
    if (query.find_first_not_of(" \t") == std::string::npos)
        return templates;
    std::vector<BuiltInWorkflow> shown;
    for (const auto& builtIn : templates)
        if (Palette::matches(query, builtIn.title + " " + builtIn.summary + " " + builtIn.slug))
            shown.push_back(builtIn);
    return shown;
}

std::optional<std::string> triggerPillText(const WorkflowDocument& document) {
    for (const auto& trigger : document.spec.triggers)
        if (!std::holds_alternative<tarq::workflow::ManualTrigger>(trigger))
            return std::string(trigger.typeName());
    return std::nullopt;
}

bool isInstalled(const std::optional<WorkflowDocument>& document,
                 const std::vector<persistence::WorkflowRow>& rows) {
    return document && std::ranges::any_of(rows, [&](const persistence::WorkflowRow& row) {
               return row.id == document->metadata.id;
           });
}

int galleryColumns(int width) {
    return std::max(1, (width + 16) / (TemplateGallery::kCardMinimum + 16));
}

TemplateGallery::TemplateGallery(WorkflowStudioModel& model, Source source, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setObjectName("workflow.templates");
    setWindowTitle("Template gallery");
    setWindowModality(Qt::WindowModal);
    setMinimumSize(680, 480);
    resize(sheetSize({980, 640}, parent).expandedTo(minimumSize()));
    ui::repaintOnAppearanceChange(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        new ui::ThemedLabel("Template gallery", Theme::Font::title(), Theme::text(), header));
    auto* subtitle = new ui::ThemedLabel(
        "Ready-made automations you can run as they are or change. A template becomes one of your "
        "workflows.",
        Theme::Font::caption(), Theme::textSecondary(), header);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    headerRow->addLayout(titles, 1);
    m_query = new QLineEdit(header);
    m_query->setObjectName("workflow.templates.search");
    ui::typed::markSearch(m_query);
    m_query->setPlaceholderText("Search templates");
    m_query->setAccessibleName("Search templates");
    m_query->setFixedWidth(200);
    m_query->setClearButtonEnabled(true);
    ui::themeTextField(m_query);
    connect(m_query, &QLineEdit::textChanged, this, [this] { rebuild(); });
    headerRow->addWidget(m_query);
    auto* done = new ui::SecondaryButton("Done", Theme::text(), header);
    done->setObjectName("workflow.templates.done");
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, [this] { m_model.setShowTemplates(false); });
    headerRow->addWidget(done);
    column->addWidget(header);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    m_content = new QStackedWidget(this);
    m_noTemplates = new ui::EmptyState("square.grid.2x2", "No template found",
                                       "The built-in templates could not be read from the app.",
                                       std::nullopt, nullptr, m_content);
    m_noTemplates->setObjectName("workflow.templates.none");
    m_content->addWidget(m_noTemplates);
    m_noMatch = new ui::EmptyState("magnifyingglass", "No template matches", "Try another word.",
                                   std::nullopt, nullptr, m_content);
    m_noMatch->setObjectName("workflow.templates.noMatch");
    m_content->addWidget(m_noMatch);
    m_scroll = studioScrollArea(m_content);
    m_scroll->setObjectName("workflow.templates.scroll");
    m_grid = new QWidget(m_scroll);
    m_grid->setObjectName("workflow.templates.grid");
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(16, 16, 16, 16);
    m_gridLayout->setHorizontalSpacing(kGap);
    m_gridLayout->setVerticalSpacing(kGap);
    m_gridLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scroll->setWidget(m_grid);
    m_grid->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    // Named, and no stop of its own: its Use buttons take the focus, and a
    // click between the cards leaves it where it was.
    ui::scrollByKeyboard(m_scroll, "Templates");
    m_content->addWidget(m_scroll);
    column->addWidget(m_content, 1);

    // The installed markers follow the library while the sheet is open.
    connect(&m_model, &WorkflowStudioModel::changed, this,
            [this](WorkflowStudioModel::Field field) {
                if (field == WorkflowStudioModel::Field::rows)
                    rebuild();
            });
    m_templates = source ? source() : tarq::workflow::BuiltInWorkflows::all();
    rebuild();
}

TemplateGallery::~TemplateGallery() { delete m_replaceDialog.data(); }

void TemplateGallery::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::canvas().current());
}

const std::optional<WorkflowDocument>& TemplateGallery::documentOf(const BuiltInWorkflow& builtIn) {
    auto found = m_documents.find(builtIn.slug);
    if (found != m_documents.end())
        return found->second;
    std::optional<WorkflowDocument> document;
    try {
        document = tarq::workflow::WorkflowCodec::parse(builtIn.yaml,
                                                        tarq::workflow::WorkflowFormat::yaml);
    } catch (const std::exception&) {
        // The card says that it does not parse.
    }
    return m_documents.emplace(builtIn.slug, std::move(document)).first->second;
}

void TemplateGallery::rebuild() {
    for (QWidget* card : m_cards)
        delete card;
    m_cards.clear();
    m_columns = 0;
    if (m_templates.empty()) {
        m_content->setCurrentWidget(m_noTemplates);
        return;
    }
    const auto shown = shownTemplates(m_templates, m_query->text().toStdString());
    if (shown.empty()) {
        m_content->setCurrentWidget(m_noMatch);
        return;
    }
    for (const auto& builtIn : shown)
        m_cards.push_back(card(builtIn));
    m_content->setCurrentWidget(m_scroll);
    layoutCards();
    syncButtons();
}

bool TemplateGallery::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutCards();
    return QDialog::eventFilter(watched, event);
}

void TemplateGallery::layoutCards() {
    if (m_cards.empty())
        return;
    const int room = m_scroll->viewport()->width() - 32;
    const int columns = galleryColumns(room);
    const int width = std::clamp((room - (columns - 1) * kGap) / columns, 1, kCardMaximum);
    for (QWidget* card : m_cards)
        card->setFixedWidth(width);
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (QWidget* card : m_cards)
        m_gridLayout->removeWidget(card);
    for (std::size_t i = 0; i < m_cards.size(); ++i)
        m_gridLayout->addWidget(m_cards[i], static_cast<int>(i) / columns,
                                static_cast<int>(i) % columns, Qt::AlignTop | Qt::AlignLeft);
}

QWidget* TemplateGallery::card(const BuiltInWorkflow& builtIn) {
    const auto& document = documentOf(builtIn);
    auto* card = new ui::Card(nullptr, 16, m_grid);
    card->setObjectName(qt("workflow.templates.card." + builtIn.slug));
    QVBoxLayout* column = card->contentLayout();
    column->setSpacing(8);
    if (document) {
        auto* preview = new RoundedPreview(*document, card);
        preview->setObjectName("workflow.templates.preview");
        preview->setFixedHeight(120);
        preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(preview);
    }
    auto* title = new ui::ThemedLabel(qt(builtIn.title), Theme::Font::heading(), Theme::text(), card);
    title->setObjectName("workflow.templates.title");
    title->setWordWrap(true);
    title->setMaximumHeight(2 * QFontMetrics(Theme::Font::heading()).lineSpacing());
    column->addWidget(title);
    auto* summary =
        new ui::ThemedLabel(qt(builtIn.summary.empty() ? builtIn.slug : builtIn.summary),
                            Theme::Font::caption(), Theme::textSecondary(), card);
    summary->setObjectName("workflow.templates.summary");
    summary->setWordWrap(true);
    summary->setMaximumHeight(4 * QFontMetrics(Theme::Font::caption()).lineSpacing());
    column->addWidget(summary);

    if (!document) {
        auto* banner = new ui::Banner(ui::BannerKind::error,
                                      "This template does not parse and cannot be used.",
                                      std::nullopt, nullptr, card);
        banner->setObjectName("workflow.templates.broken");
        column->addWidget(banner);
    } else {
        auto* pills = new QHBoxLayout;
        pills->setSpacing(6);
        auto* steps = new ui::Pill(ui::counted(document->allSteps().size(), "step", "steps"),
                                   "square.stack.3d.up", Theme::textSecondary(), card);
        steps->setObjectName("workflow.templates.steps");
        pills->addWidget(steps);
        if (const auto trigger = triggerPillText(*document)) {
            auto* pill = new ui::Pill(qt(*trigger), "bolt", Theme::textSecondary(), card);
            pill->setObjectName("workflow.templates.trigger");
            pills->addWidget(pill);
        }
        if (isInstalled(document, m_model.rows())) {
            auto* pill = new ui::Pill("in your workflows", "checkmark", Theme::success(), card);
            pill->setObjectName("workflow.templates.installed");
            pills->addWidget(pill);
        }
        pills->addStretch(1);
        column->addLayout(pills);
    }

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* progress = new QProgressBar(card);
    progress->setObjectName("workflow.templates.progress");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(48, 6);
    progress->setVisible(false);
    actions->addWidget(progress, 0, Qt::AlignVCenter);
    auto* useButton = new ui::PrimaryButton("Use template", card);
    useButton->setObjectName(qt("workflow.templates.use." + builtIn.slug));
    // Every card has one: the template's title tells them apart.
    useButton->setAccessibleName(qt("Use template " + builtIn.title));
    useButton->setAutoDefault(false);
    connect(useButton, &QPushButton::clicked, this, [this, builtIn] { use(builtIn); });
    actions->addWidget(useButton);
    column->addLayout(actions);
    column->addStretch(1);
    return card;
}

void TemplateGallery::syncButtons() {
    for (QWidget* card : m_cards) {
        const QString slug = card->objectName().mid(QStringLiteral("workflow.templates.card.").size());
        const bool parses = card->findChild<QWidget*>("workflow.templates.broken") == nullptr;
        if (auto* button = card->findChild<QPushButton*>("workflow.templates.use." + slug))
            button->setEnabled(parses && !m_installing);
        if (auto* progress = card->findChild<QWidget*>("workflow.templates.progress"))
            progress->setVisible(m_installing && qt(*m_installing) == slug);
    }
}

void TemplateGallery::use(const BuiltInWorkflow& builtIn) {
    if (!isInstalled(documentOf(builtIn), m_model.rows())) {
        install(builtIn);
        return;
    }
    if (m_replaceDialog)
        return;
    ui::ConfirmDialog::Options options;
    options.title = qt("Replace your copy of “" + builtIn.title + "”?");
    options.message = kReplaceMessage;
    options.confirmTitle = "Save the template as a new version";
    options.defaultButton = ui::ConfirmDialog::DefaultButton::confirm;
    auto* dialog = new ui::ConfirmDialog(options, this);
    dialog->setObjectName("workflow.templates.replace");
    dialog->setWindowModality(Qt::WindowModal);
    m_replaceDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, builtIn] {
        m_replaceDialog = nullptr;
        dialog->deleteLater();
        if (dialog->isConfirmed())
            install(builtIn);
    });
    dialog->open();
}

void TemplateGallery::install(const BuiltInWorkflow& builtIn) {
    m_installing = builtIn.slug;
    syncButtons();
    QPointer<TemplateGallery> self(this);
    WorkflowStudioModel* model = &m_model;
    m_model.installTemplate(builtIn, [self, model](bool installed) {
        if (self) {
            self->m_installing.reset();
            self->syncButtons();
        }
        if (installed)
            model->setShowTemplates(false);
    });
}

} // namespace tarq::features::workflow
