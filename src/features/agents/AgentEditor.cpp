#include "features/agents/AgentEditor.h"

#include "features/agents/AgentEvaluationCard.h"
#include "features/agents/AgentValidation.h"
#include "features/agents/AgentsModel.h"
#include "features/agents/ToolsCard.h"
#include "features/agents/TriStateBox.h"
#include "features/scheduler/FormColors.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/Retire.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/WholeText.h"
#include "ui/WrappingPair.h"
#include "ui/manage/BudgetEditor.h"
#include "ui/manage/ColumnScroll.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/NumberFields.h"
#include "ui/manage/SettingRow.h"

#include "core/Redactor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace tarq::features::agents {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A card of the editor: a header and a column 12 apart.
ui::Card* editorCard(const QString& title, std::optional<QString> subtitle, QWidget* parent) {
    auto* card = new ui::Card(nullptr, 16, parent);
    card->contentLayout()->setSpacing(12);
    card->contentLayout()->addWidget(new ui::SectionHeader(title, std::move(subtitle), nullptr, card));
    return card;
}

// Empties a flat layout; its widgets go once the event that changed them
// (perhaps one of their own clicks) has ended.
void clearLayout(QLayout* layout) { ui::retireItems(layout); }

// The shown, enabled controls under `layout` that take Tab, in layout order.
void collectTabStops(const QLayout& layout, std::vector<QWidget*>& stops);

void collectTabStops(QWidget& widget, std::vector<QWidget*>& stops) {
    if (widget.isHidden() || !widget.isEnabled())
        return;
    auto* scroll = qobject_cast<QScrollArea*>(&widget);
    if (scroll) {
        if (scroll->widget())
            collectTabStops(*scroll->widget(), stops);
        return;
    }
    if ((widget.focusPolicy() & Qt::TabFocus) && !widget.focusProxy())
        stops.push_back(&widget);
    if (widget.layout())
        collectTabStops(*widget.layout(), stops);
}

void collectTabStops(const QLayout& layout, std::vector<QWidget*>& stops) {
    std::vector<int> order(static_cast<std::size_t>(layout.count()));
    std::iota(order.begin(), order.end(), 0);
    // A grid reads row by row, whatever order its cells were added in.
    if (const auto* grid = qobject_cast<const QGridLayout*>(&layout)) {
        const auto cell = [grid](int index) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &row, &column, &rows, &columns);
            return std::pair(row, column);
        };
        std::ranges::stable_sort(order, {}, cell);
    }
    for (const int i : order) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget())
            collectTabStops(*widget, stops);
        else if (QLayout* inner = item->layout())
            collectTabStops(*inner, stops);
    }
}

QVBoxLayout* fieldColumn(const QString& label, QWidget* field, QWidget* parent) {
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    column->addWidget(new ui::FieldLabel(label, parent));
    column->addWidget(field);
    ui::nameAfterCaption(*field, label);
    return column;
}

} // namespace

AgentEditor::AgentEditor(ui::AppModel& app, AgentsModel& model, AgentProfile draft,
                         const Catalogs& catalogs, std::set<std::string> initialExpanded,
                         ui::FilePanels& panels, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), m_app(app), m_model(model), m_copy(std::move(draft)), m_catalogs(catalogs),
      m_initialExpanded(std::move(initialExpanded)), m_panels(panels), m_onDelete(std::move(onDelete)) {
    setObjectName("agents.editor");
    // The profile being edited counts its own unsaved edits.
    ui::typed::markCountedElsewhere(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Asks for its cards' least width, so the view knows when the list must make room.
    auto* scroll = new ui::ColumnScroll(this);
    scroll->setObjectName("agents.editor.scroll");
    auto* body = new QWidget(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(0, 0, 8, 16);
    m_column->setSpacing(16);
    // Set while empty: the area sizes what it is given at once, and moves it
    // into its viewport, which for the filled editor costs as much as the rest of its build.
    scroll->setWidget(body);
    body->setAutoFillBackground(false); // the canvas shows between the cards
    if (m_copy.builtIn) {
        auto* banner = new ui::Banner(
            ui::BannerKind::info,
            "Built-in agents cannot be changed. Duplicate this one to make your own version.",
            QString("Duplicate"), [this] { m_model.duplicate(m_copy.id); }, body);
        banner->setObjectName("agents.editor.builtInBanner");
        m_column->addWidget(banner);
    }
    m_errorSlot = new QVBoxLayout();
    m_errorSlot->setContentsMargins(0, 0, 0, 0);
    m_column->addLayout(m_errorSlot);
    auto* identity = identityCard();
    identity->setEnabled(!m_copy.builtIn);
    m_column->addWidget(identity);
    auto* modelPart = modelCard();
    modelPart->setEnabled(!m_copy.builtIn);
    m_column->addWidget(modelPart);
    m_tools = new ToolsCard(m_model, m_copy.toolPatterns, m_copy.builtIn, m_initialExpanded, body);
    m_column->addWidget(m_tools);
    auto* limits = limitsCard();
    limits->setEnabled(!m_copy.builtIn);
    m_column->addWidget(limits);
    m_evaluationSlot = new QVBoxLayout();
    m_evaluationSlot->setContentsMargins(0, 0, 0, 0);
    m_column->addLayout(m_evaluationSlot);
    m_column->addStretch(1);
    outer->addWidget(scroll, 1);
    outer->addWidget(new ui::Divider(Qt::Horizontal, this));
    outer->addWidget(footer());

    scheduler::applyFormColors(this);

    connect(&m_model, &AgentsModel::draftChanged, this, &AgentEditor::refresh);
    connect(&m_model, &AgentsModel::savedDraftChanged, this, &AgentEditor::refreshFooter);
    connect(&m_model, &AgentsModel::savingChanged, this, &AgentEditor::refreshFooter);
    connect(&m_model, &AgentsModel::profilesChanged, this, [this] {
        refresh();
        refreshEvaluation();
    });
    connect(&m_model, &AgentsModel::errorChanged, this, &AgentEditor::refreshError);
    connect(&m_app, &ui::AppModel::configuredProvidersChanged, this, &AgentEditor::rebuildModelMenu);
    connect(&m_app, &ui::AppModel::settingsChanged, this, &AgentEditor::refresh);
    refreshError();
    refreshEvaluation();
    refresh();
}

std::vector<QWidget*> AgentEditor::tabStops() const {
    std::vector<QWidget*> stops;
    collectTabStops(*layout(), stops);
    return stops;
}

bool AgentEditor::focusNextPrevChild(bool next) {
    const auto stops = tabStops();
    const auto at = std::ranges::find(stops, QApplication::focusWidget());
    if (at == stops.end())
        return QWidget::focusNextPrevChild(next);
    const auto index = (at - stops.begin()) + (next ? 1 : -1);
    if (index >= 0 && index < std::ssize(stops)) {
        stops[std::size_t(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    // Out of the editor: the first control past it in the window's chain.
    for (QWidget* widget = next ? stops.back()->nextInFocusChain() : stops.front()->previousInFocusChain();
         widget && widget != *at; widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        if (!isAncestorOf(widget) && widget != this && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy()) {
            widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

bool AgentEditor::isNew() const { return !m_model.isListed(m_copy.id); }

const AgentProfile& AgentEditor::shown() const {
    return m_model.draft() ? *m_model.draft() : m_copy;
}

void AgentEditor::edit(const std::function<void(AgentProfile&)>& change) {
    m_model.editDraft(change);
    // Without a draft the edit is dropped: the controls go back to the copy.
    if (!m_model.draft())
        refresh();
}

QWidget* AgentEditor::identityCard() {
    auto* card = editorCard("Identity", std::nullopt, this);
    card->setObjectName("agents.editor.identity");
    auto* column = card->contentLayout();
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    m_name = ui::wholeTextLine(card);
    m_name->setObjectName("agents.editor.name");
    m_name->setPlaceholderText("research-helper");
    m_name->setFont(Theme::Font::mono());
    m_name->setMaximumWidth(280);
    // A narrow window takes width from the list first, never the name out of sight.
    m_name->setMinimumWidth(180);
    ui::themeTextField(m_name);
    row->addLayout(fieldColumn("Name", m_name, card), 1);
    m_role = new QComboBox(card);
    m_role->setObjectName("agents.editor.role");
    m_role->setAccessibleName("Role");
    m_role->setFixedWidth(180);
    for (const auto& role : AgentValidation::roles())
        m_role->addItem(qs(AgentValidation::roleTitle(role)), qs(role));
    row->addLayout(fieldColumn("Role", m_role, card));
    row->addStretch(1);
    row->setAlignment(Qt::AlignTop);
    column->addLayout(row);

    m_instructions = new QPlainTextEdit(card);
    m_instructions->setObjectName("agents.editor.instructions");
    m_instructions->setFont(Theme::Font::body());
    m_instructions->setMinimumHeight(110);
    m_instructions->setMaximumHeight(220);
    m_instructions->setTabChangesFocus(true);
    ui::themeTextField(m_instructions);
    auto* instructions = fieldColumn("Instructions", m_instructions, card);
    instructions->addWidget(new ui::Explanation(
        "Instructions shape behaviour. They never grant anything: what the agent may do is decided "
        "by its tools below and by your grants.",
        card));
    column->addLayout(instructions);
    m_problems = new QVBoxLayout();
    m_problems->setSpacing(2);
    column->addLayout(m_problems);

    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](AgentProfile& draft) { draft.name = text.toStdString(); });
    });
    connect(m_role, &QComboBox::activated, this, [this](int index) {
        const std::string role = m_role->itemData(index).toString().toStdString();
        edit([&](AgentProfile& draft) { draft.role = role; });
    });
    connect(m_instructions, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = m_instructions->toPlainText().toStdString();
        if (text != shown().instructions)
            edit([&](AgentProfile& draft) { draft.instructions = text; });
        const int lines = static_cast<int>(m_instructions->document()->size().height());
        const int height = lines * m_instructions->fontMetrics().lineSpacing() + 24;
        m_instructions->setFixedHeight(std::clamp(height, 110, 220));
    });
    return card;
}

QWidget* AgentEditor::modelCard() {
    auto* card = editorCard("Model", std::nullopt, this);
    card->setObjectName("agents.editor.modelCard");
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    m_defaultModel = new QWidget(card);
    auto* defaults = new QHBoxLayout(m_defaultModel);
    defaults->setContentsMargins(0, 0, 0, 0);
    defaults->setSpacing(6);
    defaults->addWidget(ui::symbolLabel("star", Theme::text(), 14, m_defaultModel));
    defaults->addWidget(new ui::ThemedLabel("Use the default model", Theme::Font::bodyStrong(),
                                            Theme::text(), m_defaultModel));
    m_defaultCaption = new ui::ElidedLabel({}, Theme::Font::caption(), Theme::textSecondary(), Qt::ElideRight,
                                         m_defaultModel);
    m_defaultCaption->setObjectName("agents.editor.model.default");
    defaults->addWidget(m_defaultCaption);
    row->addWidget(m_defaultModel);
    m_chosenModel = new QWidget(card);
    m_modelFace = new QHBoxLayout(m_chosenModel);
    m_modelFace->setContentsMargins(0, 0, 0, 0);
    m_modelFace->setSpacing(8);
    row->addWidget(m_chosenModel, 1);
    row->addStretch(0);
    m_change = new QToolButton(card);
    m_change->setObjectName("agents.editor.model");
    m_change->setText("Change");
    m_change->setPopupMode(QToolButton::InstantPopup);
    m_change->setAutoRaise(true);
    m_change->setCursor(Qt::PointingHandCursor);
    ui::themeFlatButton(m_change, Theme::violet());
    m_menu = new QMenu(m_change);
    m_menu->setObjectName("agents.editor.model.menu");
    m_change->setMenu(m_menu);
    row->addWidget(m_change);
    card->contentLayout()->addLayout(row);
    m_noProviders = new ui::Explanation(
        "No provider has a key yet, so only the default-model option is available. Add a key in "
        "Settings \u203A Providers.",
        card);
    m_noProviders->setObjectName("agents.editor.model.noProvider");
    card->contentLayout()->addWidget(m_noProviders);
    rebuildModelMenu();
    return card;
}

void AgentEditor::setCatalogs(const Catalogs& catalogs) {
    if (catalogs == m_catalogs)
        return;
    m_catalogs = catalogs;
    rebuildModelMenu();
}

void AgentEditor::rebuildModelMenu() {
    // clear() leaves the provider submenus behind as children.
    qDeleteAll(m_menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
    m_menu->clear();
    auto* useDefault = m_menu->addAction("Use the default model");
    connect(useDefault, &QAction::triggered, this, [this] {
        edit([](AgentProfile& draft) { draft.model = ModelRef{ProviderID::anthropic(), ""}; });
    });
    m_menu->addSeparator();
    for (const auto& provider : m_app.configuredProviders()) {
        const bool refused = m_app.isKeyRefused(provider);
        auto* submenu = m_menu->addMenu(refused ? tr("%1 (key refused)").arg(qs(provider.displayName()))
                                                : qs(provider.displayName()));
        submenu->setObjectName(qs("agents.editor.model.provider." + provider.rawValue));
        // A submenu never opens empty: what stands in for its models says why.
        const auto said = [submenu](const QString& text) { submenu->addAction(text)->setEnabled(false); };
        if (refused) {
            said(tr("%1 refused the stored key. Replace it in Settings \u203A Providers.")
                     .arg(qs(provider.displayName())));
            submenu->addSeparator();
        }
        const auto found = m_catalogs.find(provider);
        if (found == m_catalogs.end()) {
            said(tr("Loading the model list…"));
            continue;
        }
        if (found->second.models.empty())
            said(found->second.error ? tr("No model could be listed: %1")
                                           .arg(qs(Redactor::shared().redact(*found->second.error)))
                                     : tr("%1 lists no models.").arg(qs(provider.displayName())));
        for (const auto& info : found->second.models) {
            auto* action = submenu->addAction(qs(info.displayName));
            const ModelRef chosen{provider, info.id};
            connect(action, &QAction::triggered, this,
                    [this, chosen] { edit([&](AgentProfile& draft) { draft.model = chosen; }); });
        }
    }
    m_noProviders->setVisible(m_app.configuredProviders().empty());
}

QWidget* AgentEditor::limitsCard() {
    auto* card = editorCard("Budget of one run",
                            QString("The run stops when it reaches any limit. Today's spending limit "
                                    "in Settings still applies on top."),
                            this);
    card->setObjectName("agents.editor.limits");
    auto* column = card->contentLayout();
    m_budget = new ui::BudgetEditor("agents.editor.budget", card);
    column->addWidget(m_budget);
    connect(m_budget, &ui::BudgetEditor::budgetChanged, this,
            [this](const Budget& budget) { edit([&](AgentProfile& draft) { draft.budget = budget; }); });
    column->addWidget(new ui::Divider(Qt::Horizontal, card));
    m_concurrency = new ui::IntField(1, 16, 1, "agents.editor.concurrency", card);
    column->addWidget(new ui::SettingRow("Runs of this agent at the same time", "Further runs of this agent wait.",
                                         ui::withUnit(m_concurrency, {}, card), card));
    connect(m_concurrency, &QSpinBox::valueChanged, this, [this](int value) {
        if (value != shown().maxConcurrency)
            edit([&](AgentProfile& draft) { draft.maxConcurrency = value; });
    });
    column->addWidget(new ui::Divider(Qt::Horizontal, card));
    column->addWidget(new ui::ThemedLabel("Memory it may read", Theme::Font::bodyStrong(), Theme::text(), card));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    int index = 0;
    for (const auto& scope : AgentValidation::memoryScopes()) {
        auto* toggle = new ThemedCheckBox(qs(AgentValidation::memoryScopeTitle(scope)), card);
        toggle->setObjectName(qs("agents.editor.memory." + scope));
        grid->addWidget(toggle, index / 2, index % 2);
        ++index;
        connect(toggle, &QCheckBox::clicked, this, [this, scope](bool on) {
            auto scopes = shown().memoryScopes;
            std::erase(scopes, scope);
            if (on)
                scopes.push_back(scope);
            std::vector<std::string> ordered;
            for (const auto& key : AgentValidation::memoryScopes())
                if (std::ranges::find(scopes, key) != scopes.end())
                    ordered.push_back(key);
            edit([&](AgentProfile& draft) { draft.memoryScopes = ordered; });
        });
        m_scopes.emplace_back(scope, toggle);
    }
    grid->setColumnStretch(2, 1);
    column->addLayout(grid);
    column->addWidget(new ui::Explanation("Memory is advisory. It is given to the model as context and "
                                          "never changes what the agent is allowed to do.",
                                          card));
    return card;
}

QWidget* AgentEditor::footer() {
    auto* bar = new QWidget(this);
    bar->setObjectName("agents.editor.footer");
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 12, 8, 12);
    // In a narrow window Revert and Save go below the other actions instead of being cut.
    auto* pair = new ui::WrappingPair(8, 8);
    column->addLayout(pair);
    auto* others = new QWidget(bar);
    auto* row = new QHBoxLayout(others);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* saving = new QWidget(bar);
    auto* savingRow = new QHBoxLayout(saving);
    savingRow->setContentsMargins(0, 0, 0, 0);
    savingRow->setSpacing(8);
    pair->addWidget(others);
    pair->addWidget(saving);
    m_delete = new ui::SecondaryButton("Delete", Theme::danger(), bar);
    m_delete->setObjectName("agents.editor.delete");
    m_delete->setSymbol("trash");
    m_duplicate = new ui::SecondaryButton("Duplicate", Theme::text(), bar);
    m_duplicate->setObjectName("agents.editor.duplicate");
    m_duplicate->setSymbol("plus.square.on.square");
    m_try = new ui::SecondaryButton("Try this agent", Theme::text(), bar);
    m_try->setObjectName("agents.editor.try");
    m_try->setSymbol("bubble.left.and.text.bubble.right");
    m_unsaved = new ui::ThemedLabel("Unsaved changes", Theme::Font::caption(), Theme::warning(), bar);
    m_unsaved->setObjectName("agents.editor.unsaved");
    m_revert = new ui::SecondaryButton("Revert", Theme::text(), bar);
    m_revert->setObjectName("agents.editor.revert");
    m_save = new ui::PrimaryButton("Save", bar);
    m_save->setObjectName("agents.editor.save");
    for (QWidget* part : {static_cast<QWidget*>(m_delete), static_cast<QWidget*>(m_duplicate),
                          static_cast<QWidget*>(m_try)})
        row->addWidget(part);
    row->addStretch(1);
    for (QWidget* part : {static_cast<QWidget*>(m_unsaved), static_cast<QWidget*>(m_revert),
                          static_cast<QWidget*>(m_save)})
        savingRow->addWidget(part);

    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_onDelete)
            m_onDelete();
    });
    connect(m_duplicate, &QPushButton::clicked, this, [this] { m_model.duplicate(m_copy.id); });
    connect(m_try, &QPushButton::clicked, this,
            [this] { m_app.open(ui::NavigationTarget{ui::NavigationTarget::Section{ui::AppSection::chat}}); });
    connect(m_revert, &QPushButton::clicked, this, [this] { m_model.revert(); });
    connect(m_save, &QPushButton::clicked, this, [this] { m_model.save(); });
    m_saveShortcut = new QShortcut(QKeySequence::Save, this);
    m_saveShortcut->setContext(Qt::WindowShortcut);
    connect(m_saveShortcut, &QShortcut::activated, this, [this] {
        if (m_save->isEnabled() && m_save->isVisible())
            m_model.save();
    });
    return bar;
}

void AgentEditor::refresh() {
    const AgentProfile& profile = shown();
    if (m_name->text().toStdString() != profile.name)
        m_name->setText(qs(profile.name));
    {
        const QSignalBlocker block(m_role);
        m_role->setCurrentIndex(m_role->findData(qs(profile.role)));
    }
    if (m_instructions->toPlainText().toStdString() != profile.instructions) {
        const QSignalBlocker block(m_instructions);
        m_instructions->setPlainText(qs(profile.instructions));
    }
    const auto problems = m_copy.builtIn ? std::vector<std::string>{} : m_model.problems();
    if (problems != m_shownProblems) {
        m_shownProblems = problems;
        clearLayout(m_problems);
        for (const auto& sentence : problems) {
            auto* line = new QWidget(m_problems->parentWidget());
            line->setObjectName("agents.editor.problem");
            line->setAccessibleName(qs(sentence));
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            layout->addWidget(ui::symbolLabel("exclamationmark.circle", Theme::warning(), 12, line), 0, Qt::AlignTop);
            auto* text = new ui::ThemedLabel(qs(sentence), Theme::Font::caption(), Theme::warning(), line);
            text->setWordWrap(true);
            layout->addWidget(text, 1);
            m_problems->addWidget(line);
        }
    }

    const bool useDefault = profile.model.model.empty();
    m_defaultModel->setVisible(useDefault);
    m_chosenModel->setVisible(!useDefault);
    const auto& fallback = m_app.settings().defaultModel;
    m_defaultCaption->setText(fallback && !fallback->model.empty()
                                  ? qs("currently " + fallback->displayString())
                                  : QString("none chosen in Settings yet"));
    clearLayout(m_modelFace);
    if (!useDefault) {
        auto* face = m_modelFace;
        face->addWidget(new ui::ProviderGlyph(profile.model.provider, 20, m_chosenModel));
        auto* id = new ui::ThemedLabel({}, Theme::Font::mono(), Theme::text(), m_chosenModel);
        id->setObjectName("agents.editor.model.id");
        id->setText(id->fontMetrics().elidedText(qs(profile.model.model), Qt::ElideMiddle, 360));
        id->setToolTip(qs(profile.model.model));
        face->addWidget(id, 1);
    }

    if (m_budget->budget() != profile.budget)
        m_budget->setBudget(profile.budget);
    if (m_concurrency->value() != profile.maxConcurrency) {
        const QSignalBlocker block(m_concurrency);
        m_concurrency->setValue(static_cast<int>(profile.maxConcurrency));
    }
    for (auto& [scope, toggle] : m_scopes)
        toggle->setChecked(std::ranges::find(profile.memoryScopes, scope) != profile.memoryScopes.end());
    refreshFooter();
}

void AgentEditor::refreshFooter() {
    const bool isNewProfile = isNew();
    const bool dirty = m_model.isDirty();
    const bool builtIn = m_copy.builtIn;
    m_delete->setVisible(!builtIn && !isNewProfile);
    m_duplicate->setVisible(!isNewProfile);
    // A copy is made of the stored profile: the unsaved edits would be lost in it.
    m_duplicate->setEnabled(!dirty);
    m_try->setVisible(!isNewProfile);
    m_try->setEnabled(!dirty);
    // The name as it is now: the editor outlives a rename and its save.
    m_try->setToolTip(qs("Opens the Agent section. Choose \u201C" + shown().name + "\u201D there to talk to it."));
    m_unsaved->setVisible(!builtIn && dirty);
    m_revert->setVisible(!builtIn);
    m_revert->setText(isNewProfile ? "Discard" : "Revert");
    m_revert->updateGeometry();
    m_revert->setEnabled(dirty);
    m_save->setVisible(!builtIn);
    const bool canSave = dirty && m_model.problems().empty() && !m_model.isSaving();
    m_save->setEnabled(canSave);
    m_save->setSymbol(m_model.isSaving() ? "circle.dotted" : "");
    m_saveShortcut->setEnabled(canSave && !builtIn);
}

void AgentEditor::refreshEvaluation() {
    const bool show = !isNew();
    if (show && !m_evaluation) {
        m_evaluation = new AgentEvaluationCard(m_app, m_model, m_panels, m_evaluationSlot->parentWidget());
        m_evaluationSlot->addWidget(m_evaluation);
    } else if (!show && m_evaluation) {
        ui::retire(m_evaluation);
        m_evaluation = nullptr;
    }
}

void AgentEditor::refreshError() {
    clearLayout(m_errorSlot);
    if (const auto& error = m_model.error()) {
        auto* banner = new ui::Banner(ui::BannerKind::error, qs(*error), std::nullopt, nullptr,
                                      m_errorSlot->parentWidget());
        banner->setObjectName("agents.editor.error");
        m_errorSlot->addWidget(banner);
    }
}

} // namespace tarq::features::agents
