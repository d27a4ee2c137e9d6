#include "features/skills/SkillsView.h"

#include "features/scheduler/FormColors.h"
#include "features/skills/DraftCard.h"
#include "features/skills/InstalledSkillCard.h"
#include "features/skills/SkillAuthoringForm.h"
#include "features/skills/SkillWidgets.h"
#include "features/skills/ToolCatalog.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/Headers.h"
#include "ui/Retire.h"
#include "ui/ShownPageStack.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageTabBar.h"

#include "services/TARQServices.h"

#include "core/Coding.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarq::features::skills {

namespace Theme = ui::Theme;

namespace {

constexpr std::array kTabs{SkillsTab::installed, SkillsTab::drafts, SkillsTab::catalog, SkillsTab::author};

QWidget* emptyCard(const std::string& symbol, const QString& title, const QString& message,
                   std::optional<QString> action, std::function<void()> run, int height, const char* name,
                   QWidget* parent) {
    auto* card = new ui::Card(nullptr, 16, parent);
    card->setObjectName(name);
    auto* empty = new ui::EmptyState(symbol, title, message, std::move(action), std::move(run), card);
    empty->setMinimumHeight(height);
    card->contentLayout()->addWidget(empty);
    return card;
}

} // namespace

std::string_view rawValue(SkillsTab tab) {
    switch (tab) {
    case SkillsTab::installed:
        return "installed";
    case SkillsTab::drafts:
        return "drafts";
    case SkillsTab::catalog:
        return "catalog";
    case SkillsTab::author:
        return "author";
    }
    std::unreachable();
}

// Written whole when the application ends without asking (the row ids
// with it, which keep the rows apart when it comes back).
TARQ_CODABLE(SkillForm::Fixture, id, path, content);
TARQ_CODABLE(SkillForm::TestForm, id, name, inputJSON, fixtures, expectFailure, expectOutputJSON,
             expectFiles);
TARQ_CODABLE(SkillForm, name, summary, version, runtime, source, inputSchemaJSON, outputSchemaJSON,
             fileRead, fileWrite, network, timeoutSeconds, tests);

namespace {

// The authoring form as the application state keeps it while no Skills
// screen shows it, and what was last proposed from it (the template at first).
class KeptSkillForm : public QObject {
public:
    static constexpr auto kName = "skills.author.kept";

    static KeptSkillForm& of(ui::AppModel& app) {
        // Found by name: it has no meta-object of its own.
        auto* existing = app.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly);
        auto& kept = existing ? *static_cast<KeptSkillForm*>(existing) : *new KeptSkillForm(app);
        kept.takeBack();
        return kept;
    }

    SkillForm form = SkillForm::wordCountTemplate();
    SkillForm proposed = form;
    QPointer<SkillAuthoringForm> shown;
    bool openAuthor = false;

    const SkillForm& current() const { return shown ? shown->form() : form; }

private:
    QString unsaved() const {
        if (current() == proposed)
            return QString();
        const auto& name = current().name;
        return name.empty()
                   ? QStringLiteral("a new skill")
                   : QStringLiteral("the new skill “%1”").arg(QString::fromStdString(name));
    }

    // The form a previous start kept when it ended without asking, unless
    // something was typed here since.
    void takeBack() {
        if (current() != proposed)
            return;
        const auto held = ui::typed::take(kName);
        if (!held)
            return;
        try {
            form = decode<SkillForm>(JSONValue::parse(held->text.toStdString()));
        } catch (const std::exception&) {
            return; // written by another version: the template stays
        }
        if (shown)
            shown->setForm(form);
    }

    explicit KeptSkillForm(ui::AppModel& app) : QObject(&app) {
        setObjectName(kName);
        ui::UnsavedForm::Options options;
        options.noun = "skill";
        options.unsaved = [this] { return unsaved(); };
        // A skill is stored only as a checked proposal, which Save all does not make.
        options.save = [&app](std::function<void(bool saved)> done) {
            app.report("The new skill in Skills › New skill is not saved: “Analyse and test” keeps it "
                       "as a draft. Propose it there, or quit again and choose Discard.");
            done(false);
        };
        options.show = [this, &app] {
            openAuthor = true;
            app.setSection(ui::AppSection::skills);
        };
        new ui::UnsavedForm(this, std::move(options));
        ui::typed::keepsWhole(
            this,
            [this]() -> std::optional<ui::typed::Held> {
                const QString name = unsaved();
                if (name.isEmpty())
                    return std::nullopt;
                return ui::typed::Held{kName, QString::fromStdString(encode(current()).serialized()),
                                       QStringLiteral("skill"), name};
            },
            [this] { takeBack(); });
    }
};

} // namespace

SkillsView::SkillsView(services::TARQServices& services, SkillsTab tab, std::optional<std::string> selectTool,
                       std::shared_ptr<ui::FilePanels> panels, QWidget* parent)
    : QWidget(parent), m_services(services), m_panels(std::move(panels)), m_tab(tab) {
    setObjectName("skills");
    if (!m_panels)
        m_panels = std::make_shared<ui::DialogFilePanels>(this);
    m_model = new SkillsModel(services, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl, 0);
    column->setSpacing(Theme::Space::m);

    auto* buttons = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(Theme::Space::s);
    m_import = new ui::SecondaryButton("Import a skill folder…", Theme::text(), buttons);
    m_import->setSymbol("square.and.arrow.down");
    m_import->setObjectName("skills.import");
    connect(m_import, &QPushButton::clicked, this, &SkillsView::importFolder);
    buttonRow->addWidget(m_import);
    auto* newSkill = new ui::PrimaryButton("New skill", buttons);
    newSkill->setSymbol("plus");
    newSkill->setObjectName("skills.new");
    connect(newSkill, &QPushButton::clicked, this, [this] { setTab(SkillsTab::author); });
    buttonRow->addWidget(newSkill);
    column->addWidget(new ui::PageHeader(
        "Skills", QString("Tools TARQ can use: the built-in catalog, and packages you reviewed and installed."), buttons,
        this));

    m_tabs = new ui::ManageTabBar({{"installed", "Installed", "puzzlepiece.extension", 0},
                                   {"drafts", "Drafts to review", "doc.text.magnifyingglass", 0},
                                   {"catalog", "Built-in tools", "wrench.and.screwdriver", 0},
                                   {"author", "New skill", "plus.square", std::nullopt}},
                                  "skills", this);
    m_tabs->setCurrentValue(QString::fromUtf8(rawValue(m_tab).data()));
    connect(m_tabs, &ui::ManageTabBar::tabChosen, this, [this](const QString& value) {
        for (const SkillsTab each : kTabs)
            if (value == QString::fromUtf8(rawValue(each).data()))
                setTab(each);
    });
    column->addWidget(m_tabs);
    auto* bannerHolder = new QWidget(this);
    m_bannerSlot = SkillWidgets::column(bannerHolder, 0);
    column->addWidget(bannerHolder);

    m_content = new ui::ShownPageStack(this);
    auto* loading = new ui::Card(nullptr, 16, m_content);
    loading->setObjectName("skills.loading");
    loading->contentLayout()->setSpacing(Theme::Space::s);
    loading->contentLayout()->addWidget(new ui::SkeletonLine(220, 12, loading), 0, Qt::AlignLeft);
    loading->contentLayout()->addWidget(new ui::SkeletonLine(300, 12, loading), 0, Qt::AlignLeft);
    auto* loadingPage = new QWidget(m_content);
    auto* loadingColumn = SkillWidgets::column(loadingPage, 0);
    loadingColumn->addWidget(loading);
    loadingColumn->addStretch(1);
    m_content->addWidget(loadingPage);
    m_installedPage = scrollPage("skills.installedPage", &m_installedColumn);
    m_content->addWidget(m_installedPage);
    m_draftsPage = scrollPage("skills.draftsPage", &m_draftsColumn);
    m_content->addWidget(m_draftsPage);
    m_catalog = new ToolCatalog(*m_model, m_content);
    m_catalog->setContentsMargins(0, 0, 0, Theme::Space::xl);
    if (selectTool)
        m_catalog->select(*selectTool);
    m_content->addWidget(m_catalog);
    QVBoxLayout* authorColumn = nullptr;
    QScrollArea* authorPage = scrollPage("skills.authorPage", &authorColumn);
    m_author = new SkillAuthoringForm(SkillForm::wordCountTemplate(), authorPage->widget());
    authorColumn->addWidget(m_author);
    connect(m_author, &SkillAuthoringForm::proposeRequested, this, &SkillsView::propose);
    m_content->addWidget(authorPage);
    column->addWidget(m_content, 1);

    connect(m_model, &SkillsModel::installedChanged, this, &SkillsView::rebuildInstalled);
    connect(m_model, &SkillsModel::testsChanged, this, &SkillsView::rebuildInstalled);
    connect(m_model, &SkillsModel::draftsChanged, this, &SkillsView::rebuildDrafts);
    connect(m_model, &SkillsModel::busyChanged, this, &SkillsView::showBusy);
    connect(m_model, &SkillsModel::messageChanged, this, &SkillsView::showMessage);
    connect(m_model, &SkillsModel::loadedChanged, this, &SkillsView::showContent);
    for (auto signal : {&SkillsModel::installedChanged, &SkillsModel::draftsChanged, &SkillsModel::manifestsChanged})
        connect(m_model, signal, this, &SkillsView::showCounts);
    ui::repaintOnAppearanceChange(this);
    // Spin boxes, check boxes and scroll bars take the theme's colours, also in dark.
    scheduler::applyFormColors(this);
    rebuildInstalled();
    rebuildDrafts();
    showContent();
}

QScrollArea* SkillsView::scrollPage(const char* name, QVBoxLayout** column) {
    auto* scroll = SkillWidgets::scrollArea(name, m_content);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* layout = SkillWidgets::column(content, Theme::Space::m);
    layout->setContentsMargins(0, 0, Theme::Space::s, Theme::Space::xl);
    auto* items = new QWidget(content);
    *column = SkillWidgets::column(items, Theme::Space::m);
    layout->addWidget(items);
    layout->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    return scroll;
}

void SkillsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->reload();
}

void SkillsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas().current());
}

void SkillsView::setTab(SkillsTab tab) {
    m_tab = tab;
    m_tabs->setCurrentValue(QString::fromUtf8(rawValue(tab).data()));
    showContent();
}

void SkillsView::showContent() {
    if (!m_model->loaded()) {
        m_content->setCurrentIndex(0);
        return;
    }
    m_content->setCurrentIndex(static_cast<int>(m_tab) + 1);
}

void SkillsView::showCounts() {
    m_tabs->setCount("installed", static_cast<int>(m_model->installed().size()));
    m_tabs->setCount("drafts", static_cast<int>(m_model->drafts().size()));
    m_tabs->setCount("catalog", static_cast<int>(m_model->manifests().size()));
}

void SkillsView::showMessage() {
    ui::retireItems(m_bannerSlot);
    const auto& message = m_model->message();
    if (!message)
        return;
    auto* banner = new ui::Banner(message->kind, message->text, std::nullopt, nullptr, this);
    banner->setObjectName("skills.banner");
    m_bannerSlot->addWidget(banner);
}

void SkillsView::showBusy() {
    const bool importing = m_model->busy() == std::optional<std::string>("import");
    // The button stays enabled: another folder may be imported meanwhile.
    m_import->setSymbol(importing ? "circle.dotted" : "square.and.arrow.down");
    m_author->setBusy(m_model->busy() == std::optional<std::string>("propose"));
    rebuildDrafts();
}

void SkillsView::rebuildInstalled() {
    const int scrolled = m_installedPage->verticalScrollBar()->value();
    ui::retireItems(m_installedColumn);
    QWidget* items = m_installedColumn->parentWidget();
    if (m_model->installed().empty()) {
        m_installedColumn->addWidget(emptyCard(
            "puzzlepiece.extension", "No skill installed",
            "A skill is a small script with a manifest, tests and declared permissions. Write one, import a folder, or "
            "let an agent propose one; each is reviewed as a draft first.",
            QString("New skill"), [this] { setTab(SkillsTab::author); }, 300, "skills.installed.empty", items));
    }
    for (const InstalledSkill& skill : m_model->installed()) {
        const auto results = m_model->testResults().find(skill.id());
        const bool testing = m_model->testing().contains(skill.id());
        m_installedColumn->addWidget(new InstalledSkillCard(
            skill, results == m_model->testResults().end() ? nullptr : &results->second, testing, *m_model,
            [this, skill] { askToUninstall(skill); }, items));
    }
    m_installedPage->verticalScrollBar()->setValue(scrolled);
}

void SkillsView::rebuildDrafts() {
    const int scrolled = m_draftsPage->verticalScrollBar()->value();
    ui::retireItems(m_draftsColumn);
    QWidget* items = m_draftsColumn->parentWidget();
    auto* note = new ui::Banner(
        ui::BannerKind::info,
        "A draft is not installed and cannot be called. Imported and agent-written skills are untrusted until you have "
        "read the source. Findings are advice; the real limit is the sandbox the skill runs in. Drafts are kept until "
        "you quit TARQ.",
        std::nullopt, nullptr, items);
    note->setObjectName("skills.drafts.note");
    m_draftsColumn->addWidget(note);
    if (m_model->drafts().empty()) {
        m_draftsColumn->addWidget(emptyCard("doc.text.magnifyingglass", "Nothing to review",
                                            "Drafts appear here when you write a skill, import a folder, or an agent "
                                            "proposes one during a run.",
                                            std::nullopt, nullptr, 260, "skills.drafts.empty", items));
    }
    for (const SkillDraft& draft : m_model->drafts()) {
        const auto shown = m_sourceShown.find(draft.id);
        auto* card = new DraftCard(draft, m_model->verdict(draft), m_model->busy() == draft.id,
                                   shown == m_sourceShown.end() || shown->second,
                                   [this, draft] { askToInstall(draft); }, [this, draft] { askToDiscard(draft); }, items);
        const std::string id = draft.id;
        connect(card, &DraftCard::sourceShown, this, [this, id](bool value) { m_sourceShown[id] = value; });
        m_draftsColumn->addWidget(card);
    }
    m_draftsPage->verticalScrollBar()->setValue(scrolled);
}

void SkillsView::importFolder() {
    const std::optional<std::filesystem::path> folder = m_panels->chooseFolder(
        "Choose a skill folder (it contains skill.json). It is imported as a draft, never installed directly.",
        std::nullopt);
    if (!folder)
        return;
    QPointer<SkillsView> self(this);
    m_model->importFolder(*folder, [self](std::optional<SkillDraft> draft) {
        if (self && draft)
            self->setTab(SkillsTab::drafts);
    });
}

void SkillsView::propose() {
    QPointer<SkillsView> self(this);
    QPointer<QObject> kept = m_kept;
    const SkillForm form = m_author->form();
    m_model->propose(form, [self, kept, form](std::optional<SkillDraft> draft) {
        if (kept && draft)
            static_cast<KeptSkillForm*>(kept.data())->proposed = form;
        if (self && draft)
            self->setTab(SkillsTab::drafts);
    });
}

void SkillsView::keepFormOn(ui::AppModel& app) {
    auto& kept = KeptSkillForm::of(app);
    m_kept = &kept;
    // The screen this one replaces goes only later, with the form as typed there.
    m_author->setForm(kept.current());
    kept.shown = m_author;
    if (std::exchange(kept.openAuthor, false))
        setTab(SkillsTab::author);
}

SkillsView::~SkillsView() {
    // Only the screen that shows the form last hands it back.
    if (auto* kept = static_cast<KeptSkillForm*>(m_kept.data()); kept && kept->shown == m_author)
        kept->form = m_author->form();
}

void SkillsView::askToInstall(const SkillDraft& draft) {
    if (m_installSheet)
        return;
    auto* sheet = new InstallConfirmation(draft, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_installSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        if (result != QDialog::Accepted)
            return;
        QPointer<SkillsView> self(this);
        m_model->install(sheet->draft().id, [self](std::optional<InstalledSkill> skill) {
            if (self && skill)
                self->setTab(SkillsTab::installed);
        });
    });
    sheet->open();
}

void SkillsView::askToUninstall(const InstalledSkill& skill) {
    if (m_uninstallDialog)
        return;
    auto* dialog = new ui::ConfirmDialog(
        {QString::fromStdString("Uninstall " + skill.package.manifest.name + "?"),
         "Every installed version of this skill is removed from this computer. Workflows and agents that call it will "
         "fail until it is installed again.",
         "Uninstall", true, ui::ConfirmDialog::DefaultButton::cancel},
        this);
    dialog->setObjectName("skills.uninstall");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_uninstallDialog = dialog;
    const std::string id = skill.id();
    connect(dialog, &QDialog::finished, this, [this, dialog, id] {
        if (dialog->isConfirmed())
            m_model->uninstall(id);
    });
    dialog->open();
}

void SkillsView::askToDiscard(const SkillDraft& draft) {
    if (m_discardDialog)
        return;
    auto* dialog = new ui::ConfirmDialog({"Discard this draft?",
                                          "The draft package, its source and its test results are deleted. Installed "
                                          "skills are not affected.",
                                          "Discard draft", true, ui::ConfirmDialog::DefaultButton::cancel},
                                         this);
    dialog->setObjectName("skills.discard");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_discardDialog = dialog;
    const std::string id = draft.id;
    connect(dialog, &QDialog::finished, this, [this, dialog, id] {
        if (dialog->isConfirmed()) {
            m_sourceShown.erase(id);
            m_model->discardDraft(id);
        }
    });
    dialog->open();
}

QWidget* makeSkillsSection(ui::AppModel& app, services::TARQServices& services, std::shared_ptr<ui::FilePanels> panels,
                           QWidget* parent) {
    auto* view = new SkillsView(services, SkillsTab::installed, std::nullopt, std::move(panels), parent);
    view->keepFormOn(app);
    return view;
}

} // namespace tarq::features::skills
