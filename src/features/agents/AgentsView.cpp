#include "features/agents/AgentsView.h"

#include "features/agents/AgentValidation.h"
#include "features/scheduler/FormColors.h"
#include "features/settings/MemoryPanel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/Headers.h"
#include "ui/Retire.h"
#include "ui/SideColumn.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/DraftRegistry.h"
#include "ui/drafts/TypedText.h"
#include "ui/WindowStop.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageTabBar.h"

#include "services/TARQServices.h"

#include "core/Coding.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarq::features::agents {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString tabValue(AgentsTab tab) { return tab == AgentsTab::profiles ? "profiles" : "memory"; }

// Tells assistive technologies which row is the selected one.
class ProfileRowAccessible : public QAccessibleWidget {
public:
    explicit ProfileRowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ListItem) {}
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<const ProfileRow*>(widget())->isSelected();
        return state;
    }
};

QAccessibleInterface* profileRowFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tarq::features::agents::ProfileRow") && object && object->isWidgetType())
        return new ProfileRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// The list beside the editor. It asks for the width of the wider of them
// only: where both do not fit, the view shows one at a time.
class ProfilesRow : public QWidget {
public:
    ProfilesRow(std::function<void()> onWidth, QWidget* parent)
        : QWidget(parent), m_onWidth(std::move(onWidth)) {}
    QWidget* list = nullptr;
    // The least width of what the editor's side shows, hidden or not.
    std::function<int()> editorWidth;
    int spacing = 0;
    // The width both need side by side.
    int bothWidth() const { return list->minimumSizeHint().width() + spacing + editorWidth(); }
    QSize minimumSizeHint() const override {
        return {std::max(list->minimumSizeHint().width(), editorWidth()),
                QWidget::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_onWidth();
    }
    bool event(QEvent* event) override {
        // The editor's least width may have changed with what it shows.
        if (event->type() == QEvent::LayoutRequest)
            m_onWidth();
        return QWidget::event(event);
    }

private:
    std::function<void()> m_onWidth;
};

QScrollArea* plainScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace

ProfileRow::ProfileRow(const AgentProfile& profile, bool selected, bool unsaved, QWidget* parent)
    : QAbstractButton(parent), m_selected(selected) {
    static const bool installed = [] {
        QAccessible::installFactory(profileRowFactory);
        return true;
    }();
    (void)installed;
    setObjectName(qs("agents.row." + profile.name));
    // Buttons hand ButtonText down; the labels inside are themed on WindowText.
    setForegroundRole(QPalette::WindowText);
    setAccessibleName(profile.name.empty() ? QString("Untitled") : qs(profile.name));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A short list scrolls; its rows never squeeze.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    auto* name = new ui::ThemedLabel(profile.name.empty() ? QString("Untitled") : qs(profile.name),
                                     Theme::Font::bodyStrong(), Theme::text(), this);
    name->setObjectName("agents.row.name");
    top->addWidget(name, 1);
    if (profile.builtIn) {
        auto* pill = new ui::Pill("built-in", "lock", Theme::textSecondary(), this);
        pill->setObjectName("agents.row.builtIn");
        top->addWidget(pill, 0);
    }
    if (unsaved) {
        auto* pill = new ui::Pill("not saved", "pencil", Theme::warning(), this);
        pill->setObjectName("agents.row.unsaved");
        top->addWidget(pill, 0);
    }
    column->addLayout(top);
    auto* role = new ui::ThemedLabel(qs(AgentValidation::roleTitle(profile.role)), Theme::Font::caption(),
                                     Theme::textSecondary(), this);
    role->setObjectName("agents.row.role");
    column->addWidget(role);
    auto* model = new ui::ThemedLabel({}, Theme::Font::monoSmall(), Theme::textTertiary(), this);
    model->setObjectName("agents.row.model");
    const QString modelText = profile.model.model.empty() ? QString("Default model") : qs(profile.model.model);
    model->setText(model->fontMetrics().elidedText(modelText, Qt::ElideMiddle, 264 - 24 - 12));
    column->addWidget(model);
    for (auto* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::repaintOnAppearanceChange(this);
}

QSize ProfileRow::sizeHint() const { return layout()->sizeHint(); }

void ProfileRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, Theme::Radius::m, Theme::Radius::m);
    painter.fillPath(shape, (m_selected ? Theme::accentSoft() : Theme::surface()).current());
    painter.setPen(QPen(m_selected ? Theme::violet().withOpacity(0.5) : Theme::stroke().current(),
                        hasFocus() ? 2 : 1));
    painter.drawPath(shape);
}

AgentsView::AgentsView(ui::AppModel& app, services::TARQServices& services,
                       std::shared_ptr<ui::FilePanels> panels, QWidget* parent)
    : AgentsView(app, services, std::move(panels), Options{}, parent) {}

AgentsView::AgentsView(ui::AppModel& app, services::TARQServices& services,
                       std::shared_ptr<ui::FilePanels> panels, Options options, QWidget* parent)
    : QWidget(parent), m_app(app), m_services(services),
      m_panels(panels ? std::move(panels) : std::make_shared<ui::DialogFilePanels>(this)),
      m_options(std::move(options)), m_tab(m_options.tab) {
    setObjectName("agents");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 0);
    column->setSpacing(12);
    auto* newAgentButton = new ui::PrimaryButton("New agent", this);
    newAgentButton->setObjectName("agents.new");
    newAgentButton->setSymbol("plus");
    connect(newAgentButton, &QPushButton::clicked, this, &AgentsView::newAgent);
    column->addWidget(new ui::PageHeader("Agents",
                                         QString("Reusable agents: what they are told, which model they "
                                                 "use, and exactly which tools they are handed."),
                                         newAgentButton, this));
    m_tabs = new ui::ManageTabBar({{"profiles", "Profiles", "person.2", std::nullopt},
                                   {"memory", "Memory", "tray.full", std::nullopt}},
                                  "agents", this);
    connect(m_tabs, &ui::ManageTabBar::tabChosen, this,
            [this](const QString& value) { setTab(value == "memory" ? AgentsTab::memory : AgentsTab::profiles); });
    column->addWidget(m_tabs);

    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);

    // Profiles: a skeleton card while loading, then the list beside the editor.
    m_profilesPage = new QStackedWidget(m_pages);
    auto* loading = new QWidget(m_profilesPage);
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    auto* skeleton = new ui::Card(nullptr, 16, loading);
    skeleton->setObjectName("agents.loading");
    skeleton->contentLayout()->setSpacing(8);
    skeleton->contentLayout()->addWidget(new ui::SkeletonLine(220, 12, skeleton));
    skeleton->contentLayout()->addWidget(new ui::SkeletonLine(300, 12, skeleton));
    loadingColumn->addWidget(skeleton, 0, Qt::AlignTop | Qt::AlignLeft);
    loadingColumn->addStretch(1);
    m_profilesPage->addWidget(loading);

    auto* loaded = new ProfilesRow([this] { refreshFold(); }, m_profilesPage);
    auto* row = new QHBoxLayout(loaded);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // The row's least width is its own (the wider of its two parts).
    row->setSizeConstraint(QLayout::SetNoConstraint);
    m_list = plainScroll(loaded);
    m_list->setObjectName("agents.list");

    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* rows = new QWidget(m_list);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 24);
    m_rows->setSpacing(6);
    m_list->setWidget(rows);
    rows->setAutoFillBackground(false);
    // The list gives width back to the editor in a narrow window.
    m_listColumn = ui::SideColumn::around(m_list, 210, 264, loaded);
    row->addWidget(m_listColumn, 0);
    m_editorSlot = new QVBoxLayout();
    m_editorSlot->setContentsMargins(0, 0, 0, 0);
    m_editorSlot->setSpacing(8);
    auto* back = new ui::SecondaryButton("All agents", Theme::text(), loaded);
    back->setObjectName("agents.back");
    back->setSymbol("chevron.left");
    back->setToolTip("Shows the list of agents in place of this editor");
    back->hide();
    connect(back, &QPushButton::clicked, this, [this] {
        m_listAsked = true;
        refreshFold();
        // The focus goes where the person left the list.
        for (auto* profile : m_list->widget()->findChildren<ProfileRow*>())
            if (profile->isSelected())
                profile->setFocus(Qt::OtherFocusReason);
    });
    m_back = back;
    m_editorSlot->addWidget(back, 0, Qt::AlignLeft);
    row->addLayout(m_editorSlot, 1);
    loaded->list = m_listColumn;
    loaded->editorWidth = [this] {
        QWidget* shown = m_editor ? static_cast<QWidget*>(m_editor) : m_emptyCard.data();
        return shown ? shown->minimumSizeHint().width() : 0;
    };
    loaded->spacing = row->spacing();
    m_profilesPage->addWidget(loaded);
    m_pages->addWidget(m_profilesPage);

    auto* memoryScroll = plainScroll(m_pages);
    memoryScroll->setObjectName("agents.memory");
    auto* memoryBody = new QWidget(memoryScroll);
    auto* memoryColumn = new QVBoxLayout(memoryBody);
    memoryColumn->setContentsMargins(0, 0, 0, 24);
    // The panel takes the page's height: a long list scrolls inside it, and the page only
    // when the window is shorter than the list's minimum.
    memoryColumn->addWidget(new settings::MemoryPanel(app, services.memory(), *m_panels, false, memoryBody), 1);
    memoryScroll->setWidget(memoryBody);
    memoryBody->setAutoFillBackground(false);
    m_pages->addWidget(memoryScroll);

    connect(&m_app, &ui::AppModel::revisionChanged, this, &AgentsView::onRevision);
    // A key replaced or judged anew: a list that could not be had is asked for again.
    connect(&m_app, &ui::AppModel::configuredProvidersChanged, this, [this] {
        std::erase_if(m_catalogs, [](const auto& entry) { return entry.second.error.has_value(); });
        if (m_editor)
            m_editor->setCatalogs(m_catalogs);
    });
    scheduler::applyFormColors(this);
    setTab(m_tab);
}

void AgentsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas().current());
}

void AgentsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_model)
        start();
}

void AgentsView::start() {
    m_model = m_options.model ? m_options.model : new AgentsModel(m_services, this, m_options.evaluationStop);
    connect(m_model, &AgentsModel::loadedChanged, this, [this] {
        m_profilesPage->setCurrentIndex(m_model->isLoaded() ? 1 : 0);
    });
    connect(m_model, &AgentsModel::profilesChanged, this, [this] {
        rebuildList();
        refreshTabs();
    });
    connect(m_model, &AgentsModel::selectedIDChanged, this, &AgentsView::rebuildList);
    connect(m_model, &AgentsModel::draftChanged, this, [this] {
        rebuildList();
        refreshEditor();
    });
    refreshTabs();
    // A model kept from an earlier screen shows its draft at once.
    if (m_model->isLoaded()) {
        m_profilesPage->setCurrentIndex(1);
        rebuildList();
        refreshEditor();
    }
    // A kept model may answer after this screen is gone.
    m_model->reload([self = QPointer<AgentsView>(this)] {
        if (!self || !self->m_options.selectAgentNamed)
            return;
        AgentsView* view = self;
        const auto& profiles = view->m_model->profiles();
        const auto found = std::ranges::find(profiles, *view->m_options.selectAgentNamed, &AgentProfile::name);
        if (found != profiles.end())
            view->m_model->select(found->id);
    });
    fetchCatalogs();
}

void AgentsView::onRevision() {
    if (m_model)
        m_model->reload();
    fetchCatalogs();
}

void AgentsView::fetchCatalogs() {
    if (m_fetching)
        return;
    const auto& providers = m_app.configuredProviders();
    const auto missing = std::ranges::find_if(providers, [this](const ProviderID& p) { return !m_catalogs.contains(p); });
    if (missing == providers.end())
        return;
    m_fetching = true;
    const ProviderID provider = *missing;
    auto& hub = m_services.providers();
    ui::runInBackground<services::ModelCatalogue>(
        this, [&hub, provider] { return hub.models(provider, false); },
        [this, provider](std::expected<services::ModelCatalogue, std::string> result) {
            m_fetching = false;
            m_catalogs[provider] = result ? std::move(*result) : services::ModelCatalogue{{}, result.error()};
            if (m_editor)
                m_editor->setCatalogs(m_catalogs);
            fetchCatalogs(); // the next missing provider, one at a time
        });
}

void AgentsView::setTab(AgentsTab tab) {
    m_tab = tab;
    m_tabs->setCurrentValue(tabValue(tab));
    m_pages->setCurrentIndex(tab == AgentsTab::profiles ? 0 : 1);
}

void AgentsView::newAgent() {
    setTab(AgentsTab::profiles);
    if (m_model)
        unlessEditsAreKept([this] {
            m_model->newProfile();
            m_listAsked = false;
            refreshFold();
        });
}

void AgentsView::choose(const std::string& id) {
    // The profile being edited is already shown; selecting it again would only drop its edits.
    if (!m_model)
        return;
    // The list rebuilt for the choice no longer holds the focus it had.
    QWidget* focused = QApplication::focusWidget();
    const bool fromList = focused && m_listColumn->isAncestorOf(focused);
    const auto shown = [this, fromList] {
        m_listAsked = false;
        refreshFold();
        if (fromList && m_back->isVisible())
            m_back->setFocus(Qt::OtherFocusReason);
    };
    if (m_model->selectedID() == id && m_model->isDirty())
        return shown();
    unlessEditsAreKept([this, id, shown] {
        m_model->select(id);
        shown();
    });
}

void AgentsView::refreshFold() {
    if (!m_listColumn || !m_back)
        return; // still being built
    auto* row = static_cast<ProfilesRow*>(m_listColumn->parentWidget());
    const bool folded = row->width() < row->bothWidth();
    const bool editing = m_editor != nullptr;
    m_folded = folded;
    const bool listAlone = folded && (m_listAsked || !editing);
    const bool editorAlone = folded && !listAlone;
    m_listColumn->setVisible(!editorAlone);
    // Alone, the list takes the row's width.
    m_listColumn->setMaximumWidth(listAlone ? QWIDGETSIZE_MAX : 264);
    // The fold runs on each of the row's layout requests: a stretch set anew
    // invalidates the row even when it is the same, which asks for the next.
    auto* sides = static_cast<QBoxLayout*>(row->layout());
    const auto stretch = [sides](int index, int factor) {
        if (index >= 0 && sides->stretch(index) != factor)
            sides->setStretch(index, factor);
    };
    stretch(sides->indexOf(m_listColumn), listAlone ? 1 : 0);
    stretch(sides->indexOf(m_editorSlot), listAlone ? 0 : 1);
    m_back->setVisible(editorAlone);
    if (m_editor)
        m_editor->setVisible(!listAlone);
    if (m_emptyCard)
        m_emptyCard->setVisible(!listAlone);
}

void AgentsView::unlessEditsAreKept(std::function<void()> proceed) {
    if (!m_model->isDirty())
        return proceed();
    if (m_discardQuestion)
        return;
    const auto& draft = m_model->draft();
    const std::string name = draft && !draft->name.empty() ? draft->name : "Untitled";
    ui::ConfirmDialog::Options options;
    options.title = qs("Discard the unsaved changes to \u201C" + name + "\u201D?");
    options.message = m_model->savedDraft()
                          ? QString("The changes to this agent were not saved. Discarding them cannot be undone.")
                          : QString("This new agent was never saved. Discarding it cannot be undone.");
    options.confirmTitle = "Discard changes";
    options.destructive = true;
    auto* dialog = new ui::ConfirmDialog(options, this);
    dialog->setObjectName("agents.discard");
    dialog->cancelButton()->setText("Keep editing");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_discardQuestion = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, proceed = std::move(proceed)] {
        // Answered: the next choice asks again, though this one is deleted only later.
        m_discardQuestion = nullptr;
        if (dialog->isConfirmed())
            proceed();
    });
    dialog->open();
}

void AgentsView::refreshTabs() {
    m_tabs->setCount("profiles", m_model ? std::optional<int>(static_cast<int>(m_model->profiles().size()))
                                         : std::nullopt);
}

void AgentsView::rebuildList() {
    // A row's own click may be what rebuilds the list.
    ui::retireItems(m_rows);
    auto* parent = m_list->widget();
    const auto& selected = m_model->selectedID();
    const auto& draft = m_model->draft();
    if (draft && !m_model->isListed(draft->id))
        m_rows->addWidget(new ProfileRow(*draft, selected == draft->id, true, parent));
    for (const auto& profile : m_model->profiles()) {
        auto* row = new ProfileRow(profile, selected == profile.id, false, parent);
        const std::string id = profile.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { choose(id); });
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
}

void AgentsView::refreshEditor() {
    const auto& draft = m_model->draft();
    if (draft && m_editor && m_editor->copy().id == draft->id)
        return;
    // The editor's own Discard may be what ends its draft.
    ui::retire(m_editor);
    ui::retire(m_emptyCard);
    m_editor = nullptr;
    m_emptyCard = nullptr;
    if (!draft) {
        auto* card = new ui::Card(nullptr, 16, m_editorSlot->parentWidget());
        card->setObjectName("agents.empty");
        card->contentLayout()->addWidget(new ui::EmptyState(
            "person.2.badge.gearshape", "Choose an agent", "Select a profile on the left, or create a new one.",
            QString("New agent"), [this] { m_model->newProfile(); }, card));
        card->setMinimumHeight(320);
        m_emptyCard = card;
        m_editorSlot->addWidget(card, 0, Qt::AlignTop);
        card->show();
        refreshFold();
        return;
    }
    // Delete asks about the draft the editor was built with.
    const AgentProfile candidate = *draft;
    m_editor = new AgentEditor(m_app, *m_model, candidate, m_catalogs, m_options.expandedFamilies, *m_panels,
                               [this, candidate] { confirmDelete(candidate); }, m_editorSlot->parentWidget());
    m_editorSlot->addWidget(m_editor, 1);
    m_editor->show();
    refreshFold();
}

void AgentsView::confirmDelete(const AgentProfile& profile) {
    const bool confirmed = ui::ConfirmDialog::ask(
        this, {.title = qs("Delete the agent \u201C" + profile.name + "\u201D?"),
               .message = "Its instructions, tool grants and evaluation cases are removed. Workflows that "
                          "name this agent will fail validation until you change them. Past runs are kept.",
               .confirmTitle = "Delete agent",
               .destructive = true});
    if (confirmed && m_model)
        m_model->remove(profile.id);
}

AgentsModel& agentsModelFor(ui::AppModel& app, services::TARQServices& services) {
    constexpr auto name = "agents.model";
    if (auto* existing = app.findChild<AgentsModel*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* model = new AgentsModel(services, &app);
    model->setObjectName(name);
    // An end that cannot ask keeps the profile being edited; the next start
    // opens it again once the profiles are read, unless an edit began here.
    const auto takeBack = [model] {
        if (!model->isLoaded() || model->isDirty())
            return;
        const auto held = ui::typed::take(name);
        if (!held)
            return;
        try {
            model->resume(decode<AgentProfile>(JSONValue::parse(held->text.toStdString())));
        } catch (const std::exception&) {
            // Written by another version: nothing to open.
        }
    };
    const auto kept = [model]() -> std::optional<ui::typed::Held> {
        if (!model->isDirty() || !model->draft())
            return std::nullopt;
        const auto& draft = *model->draft();
        return ui::typed::Held{
            name, QString::fromStdString(encode(draft).serialized()), QStringLiteral("agent"),
            draft.name.empty()
                ? QStringLiteral("a new agent")
                : QStringLiteral("the agent “%1”").arg(QString::fromStdString(draft.name))};
    };
    // Whichever comes last, the profiles or the previous start's drafts.
    ui::typed::keepsWhole(model, kept, takeBack);
    QObject::connect(model, &AgentsModel::loadedChanged, model, takeBack);
    // The profile being edited is one draft, saved as its editor's Save does
    // (one not stored shows the Agents section with the reason); an end that
    // cannot ask keeps it whole, above.
    QPointer<AgentsModel> agents = model;
    ui::DraftSource source;
    source.order = ui::DraftSource::Order::agents;
    source.drafts = [agents](const ui::DraftScope&) {
        std::vector<ui::DraftRecord> records;
        if (agents && agents->isDirty()) {
            const auto& draft = agents->draft();
            const QString named = draft && !draft->name.empty()
                                      ? QObject::tr("the agent “%1”").arg(QString::fromStdString(draft->name))
                                      : QObject::tr("a new agent");
            records.push_back({"agent.profile", draft ? "agent:" + draft->id : "", ui::DraftKind::agentProfile,
                               QStringLiteral("agent"), named, false,
                               draft ? encode(*draft).serialized() : std::string()});
        }
        return records;
    };
    source.save = [agents](const ui::DraftScope& scope, const std::vector<ui::DraftRecord>&,
                           std::function<void(bool)> done) {
        if (!agents || !agents->isDirty())
            return done(true);
        agents->save([app = scope.app, done](bool saved) {
            if (!saved)
                app->setSection(ui::AppSection::agents);
            done(saved);
        });
    };
    source.discard = [agents](const ui::DraftScope&) {
        if (agents && agents->isDirty())
            agents->revert();
    };
    ui::DraftRegistry::of(app).add(model, std::move(source));
    return *model;
}

QWidget* makeAgentsSection(ui::AppModel& app, services::TARQServices& services,
                           std::shared_ptr<ui::FilePanels> panels, QWidget* parent) {
    AgentsView::Options options;
    options.model = &agentsModelFor(app, services);
    // Evaluations outlive each screen but not the window.
    if (auto* stop = ui::WindowStop::of(parent))
        options.model->setEvaluationStop(stop->token());
    return new AgentsView(app, services, std::move(panels), std::move(options), parent);
}

} // namespace tarq::features::agents
