#include "features/workflow/studio/WorkflowStudioView.h"

#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/studio/DraftSheet.h"
#include "features/workflow/studio/InspectorPane.h"
#include "features/workflow/studio/LibraryPane.h"
#include "features/workflow/studio/LossSheet.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/RunDrawer.h"
#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioToolbar.h"
#include "features/workflow/studio/StudioWidgets.h"
#include "features/workflow/studio/TemplateGallery.h"
#include "features/workflow/studio/ValidationStrip.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/ConfirmDialog.h"
#include "ui/Divider.h"
#include "ui/FoldingSides.h"
#include "ui/Headers.h"
#include "ui/PlaceRequests.h"
#include "ui/SideColumn.h"
#include "ui/TabOrder.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/DraftRegistry.h"

#include "services/TARQServices.h"

#include "persistence/TARQStore.h"

#include <QPointer>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using Field = WorkflowStudioModel::Field;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QWidget* centred(QWidget* child, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->addWidget(child, 0, Qt::AlignCenter);
    return page;
}

} // namespace

// ---- follower ----

StudioFollower::StudioFollower(WorkflowStudioModel& model, QObject* parent)
    : QObject(parent), m_model(model) {
    ui::AppModel& app = model.app();
    // The open workflow stays: a selection read when the reload starts may be
    // older than what the studio opened meanwhile (a new copy, a draft saved).
    connect(&app, &ui::AppModel::revisionChanged, this, [this] { m_model.reload(std::nullopt); });
    connect(&app, &ui::AppModel::selectedWorkflowIDChanged, this, &StudioFollower::workflowSelected);
    connect(&app, &ui::AppModel::selectedRunIDChanged, this, &StudioFollower::runSelected);
}

void StudioFollower::start() { m_model.reload(m_model.app().selectedWorkflowID()); }

void StudioFollower::workflowSelected() {
    const auto& id = m_model.app().selectedWorkflowID();
    if (!id || id == m_model.workflowID())
        return;
    m_model.open(id);
}

void StudioFollower::runSelected() {
    const auto id = m_model.app().selectedRunID();
    if (!id || id == m_model.activeRunID())
        return;
    persistence::TARQStore& store = m_model.services().store;
    ui::runInBackground<std::optional<RunRecord>>(
        this, [&store, runID = *id] { return store.run(runID); },
        [this, runID = *id](std::expected<std::optional<RunRecord>, std::string> record) {
            // A newer selection overtook this one: it attaches nothing.
            const bool current = m_model.app().selectedRunID() == runID;
            if (!current || !record || !*record || (*record)->workflowID != m_model.workflowID()) {
                Q_EMIT runChecked(qt(runID), false);
                return;
            }
            // The model outlives this screen: the answer may come after it is gone.
            m_model.attach(runID, [self = QPointer<StudioFollower>(this), runID] {
                if (self)
                    Q_EMIT self->runChecked(qt(runID), true);
            });
        });
}

// ---- content ----

StudioContent::StudioContent(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_follower(model) {
    setObjectName("workflow.content");
    setAttribute(Qt::WA_OpaquePaintEvent); // paints every pixel
    ui::repaintOnAppearanceChange(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The side panes give width back to the canvas in a narrow window; one
    // more pixel each for the divider.
    m_libraryColumn = new ui::SideColumn(kLibraryMinimumWidth + 1, kLibraryWidth + 1, this);
    auto* libraryRow = new QHBoxLayout(m_libraryColumn);
    libraryRow->setContentsMargins(0, 0, 0, 0);
    libraryRow->setSpacing(0);
    m_library = new LibraryPane(m_model, m_libraryColumn);
    libraryRow->addWidget(m_library);
    libraryRow->addWidget(new ui::Divider(Qt::Vertical, m_libraryColumn));
    row->addWidget(m_libraryColumn);

    m_centre = new QStackedWidget(this);
    m_centre->setObjectName("workflow.centre");

    m_loadErrorPage = new QWidget(m_centre);
    m_loadErrorPage->setObjectName("workflow.loadError");
    auto* errorColumn = new QVBoxLayout(m_loadErrorPage);
    errorColumn->setSpacing(12);
    errorColumn->addStretch(1);
    errorColumn->addWidget(new ui::EmptyState("exclamationmark.triangle", "This workflow cannot be shown as a graph",
                                              "Its stored source has errors. Open it in Code Studio to fix them.",
                                              QStringLiteral("Open in Code Studio"),
                                              [this] {
                                                  if (const auto id = m_model.workflowID())
                                                      m_model.app().open({ui::NavigationTarget::WorkflowCode{*id}});
                                              },
                                              m_loadErrorPage),
                           0);
    errorColumn->addStretch(1);
    m_centre->addWidget(m_loadErrorPage);

    m_emptyPage = new ui::EmptyState("point.3.connected.trianglepath.dotted", "Build an automation as a graph",
                                     "Pick a template, start blank, or describe what you want and review the draft.",
                                     QStringLiteral("Browse templates"),
                                     [this] { m_model.setShowTemplates(true); }, m_centre);
    m_emptyPage->setObjectName("workflow.empty");
    m_centre->addWidget(m_emptyPage);

    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(140);
    progress->setAccessibleName("Loading workflows");
    m_loadingPage = centred(progress, m_centre);
    m_loadingPage->setObjectName("workflow.loading");
    m_centre->addWidget(m_loadingPage);

    buildEditing();
    row->addWidget(m_centre, 1);

    m_inspectorColumn =
        new ui::SideColumn(InspectorPane::kMinimumWidth + 1, InspectorPane::kWidth + 1, this);
    auto* inspectorRow = new QHBoxLayout(m_inspectorColumn);
    inspectorRow->setContentsMargins(0, 0, 0, 0);
    inspectorRow->setSpacing(0);
    inspectorRow->addWidget(new ui::Divider(Qt::Vertical, m_inspectorColumn));
    m_inspector = new InspectorPane(m_model, m_inspectorColumn);
    inspectorRow->addWidget(m_inspector);
    row->addWidget(m_inspectorColumn);

    // In a narrow window the inspector, which edits what is selected, stays
    // beside the canvas.
    m_sides = new ui::FoldingSides(this);
    m_librarySide = m_sides->addSide(0);
    m_inspectorSide = m_sides->addSide(0);
    m_sides->setPanel(m_librarySide, m_libraryColumn);
    m_sides->setPanel(m_inspectorSide, m_inspectorColumn);
    m_sides->bringForward(m_inspectorSide);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::loadError:
            syncLoadError();
            syncCentre();
            syncPanes();
            break;
        case Field::document:
        case Field::libraryLoaded:
            syncCentre();
            syncPanes();
            syncKeptDraft();
            break;
        case Field::newerVersionAvailable:
        case Field::codeStudioUnsaved:
            syncNewer();
            break;
        case Field::drafts:
            syncKeptDraft();
            break;
        case Field::workflowID:
            syncKeptDraft();
            syncNewer();
            openRequestedReview();
            break;
        case Field::showDrawer:
        case Field::activeRunID:
            syncDrawer();
            break;
        case Field::showTemplates:
        case Field::showGenerate:
        case Field::showLossConfirmation:
        case Field::showNewerQuestion:
        case Field::runRequest:
            syncSheets();
            break;
        default:
            break;
        }
    });
    syncLoadError();
    syncCentre();
    syncPanes();
    syncNewer();
    syncKeptDraft();
    syncDrawer();
    syncSheets();
    connect(&ui::PlaceRequests::of(m_model.app()), &ui::PlaceRequests::permissionReviewRequested,
            this, &StudioContent::openRequestedReview);
    openRequestedReview();
    // The gallery asked for from elsewhere (the dashboard's Browse templates).
    const auto openRequestedTemplates = [this] {
        if (ui::PlaceRequests::of(m_model.app()).takeTemplates())
            m_model.setShowTemplates(true);
    };
    connect(&ui::PlaceRequests::of(m_model.app()), &ui::PlaceRequests::templatesRequested, this,
            openRequestedTemplates);
    openRequestedTemplates();
    m_follower.start();
}

StudioContent::~StudioContent() {
    for (QDialog* sheet : {m_templatesSheet.data(), m_generateSheet.data(), m_lossSheet.data(),
                           m_newerSheet.data(), m_reviewSheet.data(), m_permissionReview.data()})
        delete sheet;
}

void StudioContent::buildEditing() {
    m_editingPage = new QWidget(m_centre);
    m_editingPage->setObjectName("workflow.editing");
    m_editingColumn = new QVBoxLayout(m_editingPage);
    m_editingColumn->setContentsMargins(0, 0, 0, 0);
    m_editingColumn->setSpacing(0);
    auto* toolbar = new StudioToolbar(m_model, m_editingPage);
    connect(toolbar, &StudioToolbar::libraryToggled, this,
            [this] { togglePane(m_librarySide, m_showLibrary); });
    connect(toolbar, &StudioToolbar::inspectorToggled, this,
            [this] { togglePane(m_inspectorSide, m_showInspector); });
    m_editingColumn->addWidget(toolbar);
    m_editingColumn->addWidget(new ui::Divider(Qt::Horizontal, m_editingPage));

    // Each banner in a host of its own, 8 points clear on every side.
    const auto banner = [this](ui::BannerKind kind, const char* text, const char* action,
                               std::function<void()> act, const char* name) {
        auto* host = new QWidget(m_editingPage);
        auto* hostRow = new QVBoxLayout(host);
        hostRow->setContentsMargins(8, 8, 8, 8);
        auto* shown = new ui::Banner(kind, text, QString(action), std::move(act), host);
        shown->setObjectName(name);
        hostRow->addWidget(shown);
        m_editingColumn->addWidget(host);
        return host;
    };
    m_newerBanner = banner(
        ui::BannerKind::warning,
        "A newer version of this workflow was saved elsewhere (Code Studio or another window). "
        "Saving here would put your edits on top of it.",
        "Discard my edits and reload", [this] { m_model.revert(); }, "workflow.newer");
    m_importedBanner = banner(
        ui::BannerKind::warning,
        "An import from Settings › Storage & backup gave this workflow a newer version. Saving "
        "here would put "
        "your edits on top of it.",
        "Discard my edits and reload", [this] { m_model.revert(); }, "workflow.newerImported");
    m_codeUnsavedBanner = banner(
        ui::BannerKind::info,
        "Code Studio holds unsaved changes to this workflow. Saving here leaves them unsaved there.",
        "Show in Code Studio",
        [this] {
            if (const auto id = m_model.workflowID())
                m_model.app().open({ui::NavigationTarget::WorkflowCode{*id}});
        },
        "workflow.codeUnsaved");
    m_keptDraftBanner = banner(
        ui::BannerKind::info, "Your unsaved changes were kept as a draft.", "Show them",
        [this] { m_model.showKeptDraft(); }, "workflow.keptDraft");

    m_canvas = new WorkflowCanvasView(m_model, m_editingPage);
    m_editingColumn->addWidget(m_canvas, 1);
    m_editingPage->installEventFilter(this);
    m_editingColumn->addWidget(new ui::Divider(Qt::Horizontal, m_editingPage));
    m_editingColumn->addWidget(new ValidationStrip(m_model, m_editingPage));
    m_drawerDivider = new ui::Divider(Qt::Horizontal, m_editingPage);
    m_editingColumn->addWidget(m_drawerDivider);
    m_centre->addWidget(m_editingPage);
}

bool StudioContent::event(QEvent* event) {
    // Ctrl+9 is also the window's Watch & Learn item; while the focus is in
    // the studio the key fits the canvas instead, so it takes the key before
    // the window's shortcut sees it.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_9 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                m_model.zoomToFit();
            return true;
        }
    }
    return QWidget::event(event);
}

bool StudioContent::focusNextPrevChild(bool next) {
    // The run drawer, its cards and rebuilt rows are made after the studio and
    // would come last; Tab goes through the library, the centre, then the inspector.
    ui::chainTabOrder({m_libraryColumn, m_centre, m_inspectorColumn});
    return QWidget::focusNextPrevChild(next);
}

void StudioContent::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::canvas().current()); }

void StudioContent::setShowLibrary(bool shown) {
    m_showLibrary = shown;
    syncPanes();
}

void StudioContent::setShowInspector(bool shown) {
    m_showInspector = shown;
    syncPanes();
}

QSize StudioContent::minimumSizeHint() const {
    return m_sides->least();
}

void StudioContent::togglePane(int side, bool& shown) {
    if (m_sides->isFolded(side))
        return m_sides->bringForward(side);
    shown = !shown;
    syncPanes();
    // Shown again, it is what the person wants to see.
    if (shown)
        m_sides->bringForward(side);
}

void StudioContent::syncCentre() {
    switch (centreState(m_model)) {
    case CentreState::loadError:
        m_centre->setCurrentWidget(m_loadErrorPage);
        return;
    case CentreState::empty:
        m_centre->setCurrentWidget(m_emptyPage);
        return;
    case CentreState::loading:
        m_centre->setCurrentWidget(m_loadingPage);
        return;
    case CentreState::editing:
        m_centre->setCurrentWidget(m_editingPage);
        return;
    }
}

void StudioContent::syncPanes() {
    m_sides->setWanted(m_librarySide, m_showLibrary);
    m_sides->setWanted(m_inspectorSide, m_showInspector && m_model.document().has_value());
}

void StudioContent::syncLoadError() {
    delete m_loadErrorBanner;
    m_loadErrorBanner = nullptr;
    const auto& error = m_model.loadError();
    if (!error)
        return;
    auto* holder = new QWidget(m_loadErrorPage);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 24);
    auto* banner = new ui::Banner(ui::BannerKind::error, qt(*error), std::nullopt, nullptr, holder);
    banner->setObjectName("workflow.loadError.banner");
    column->addWidget(banner);
    // Aligned in the column, the holder would shrink to its wrapped text.
    holder->setFixedWidth(560);
    auto* layout = static_cast<QVBoxLayout*>(m_loadErrorPage->layout());
    layout->insertWidget(2, holder, 0, Qt::AlignHCenter);
    m_loadErrorBanner = holder;
}

void StudioContent::syncNewer() {
    m_newerBanner->setVisible(m_model.newerVersionAvailable() && !m_model.newerFromImport());
    m_importedBanner->setVisible(m_model.newerFromImport());
    // The newer version says more; one banner at a time.
    m_codeUnsavedBanner->setVisible(m_model.codeStudioUnsaved() &&
                                    !m_model.newerVersionAvailable());
}

void StudioContent::syncKeptDraft() { m_keptDraftBanner->setVisible(m_model.hasKeptDraft()); }

bool StudioContent::eventFilter(QObject* watched, QEvent* event) {
    // Once the page's layout has placed its parts for the new size.
    if (watched == m_editingPage && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &StudioContent::fitDrawer);
    return QWidget::eventFilter(watched, event);
}

void StudioContent::fitDrawer() {
    if (!m_drawer || !m_drawer->isVisible())
        return;
    // The parts above keep their heights; the canvas and the drawer share the rest.
    const int room = m_canvas->height() + m_drawer->height();
    const int height = std::clamp(room - kCanvasLeastHeight, kDrawerLeastHeight, kDrawerHeight);
    if (height != m_drawer->height())
        m_drawer->setFixedHeight(height);
}

void StudioContent::syncDrawer() {
    const auto& run = m_model.activeRunID();
    const bool shown = m_model.showDrawer() && run;
    const std::string wanted = shown ? *run : std::string();
    if (m_drawer && wanted != m_drawerRunID) {
        m_drawer->hide();
        m_drawer->deleteLater();
        m_drawer = nullptr;
    }
    if (shown && !m_drawer) {
        // A fresh drawer for each run, so its own state starts over.
        auto* drawer = new RunDrawer(m_model, wanted, m_editingPage);
        drawer->setFixedHeight(kDrawerHeight);
        m_editingColumn->addWidget(drawer);
        m_drawer = drawer;
        QTimer::singleShot(0, this, &StudioContent::fitDrawer);
        ui::chainTabOrder({m_libraryColumn, m_centre, m_inspectorColumn});
    }
    m_drawerRunID = wanted;
    m_drawerDivider->setVisible(shown);
}

void StudioContent::syncSheet(QPointer<QDialog>& slot, bool wanted, const std::function<QDialog*()>& make,
                              const std::function<void()>& dismissed) {
    if (wanted && !slot) {
        QDialog* sheet = make();
        slot = sheet;
        connect(sheet, &QDialog::finished, this, [this, &slot, sheet, dismissed] {
            // Closed by the flag: the slot was already let go.
            if (slot != sheet)
                return;
            slot = nullptr;
            sheet->deleteLater();
            dismissed();
        });
        sheet->open();
        return;
    }
    if (!wanted && slot) {
        QDialog* sheet = slot;
        slot = nullptr;
        sheet->done(QDialog::Rejected);
        sheet->deleteLater();
    }
}

void StudioContent::syncSheets() {
    syncSheet(
        m_templatesSheet, m_model.showTemplates(),
        [this] { return new TemplateGallery(m_model, {}, this); },
        [this] { m_model.setShowTemplates(false); });
    syncSheet(
        m_generateSheet, m_model.showGenerate(),
        [this] { return new GenerateSheet(m_model, this); },
        [this] { m_model.setShowGenerate(false); });
    syncSheet(
        m_lossSheet, m_model.showLossConfirmation(), [this] { return new LossSheet(m_model, this); },
        [this] { m_model.setShowLossConfirmation(false); });
    syncSheet(
        m_newerSheet, m_model.showNewerQuestion(),
        [this]() -> QDialog* {
            const std::int64_t newer = m_model.newerVersion();
            // Each version by its own name: the stored one's may differ from the edits'.
            const QString mine =
                m_model.document() ? qt(m_model.document()->metadata.name) : QString();
            QString stored = mine;
            for (const auto& row : m_model.rows())
                if (m_model.workflowID() == row.id)
                    stored = qt(row.name);
            ui::ConfirmDialog::Options options;
            options.title =
                QStringLiteral("Version %1 of “%2” was %3")
                    .arg(newer)
                    .arg(stored, m_model.newerFromImport() ? QStringLiteral("imported")
                                                           : QStringLiteral("saved elsewhere"));
            const auto& restoring = m_model.newerQuestionRestore();
            if (restoring) {
                options.message =
                    QStringLiteral(
                        "It was stored after the version open here. Load it to see what was "
                        "saved, or restore version %1 as version %2 on top of it.")
                        .arg(restoring->version)
                        .arg(newer + 1);
                options.confirmTitle = QStringLiteral("Restore version %1 as version %2")
                                           .arg(restoring->version)
                                           .arg(newer + 1);
            } else {
                options.message =
                    (stored == mine
                         ? QStringLiteral(
                               "It was stored while you were editing here. Load it to see what was "
                               "saved (your edits are discarded), or save your edits as version %1 "
                               "on top of it.")
                               .arg(newer + 1)
                         : QStringLiteral(
                               "It was stored while you were editing here. Load it to see what was "
                               "saved (your edits are discarded), or save your edits, named “%2”, "
                               "as "
                               "version %1 on top of it.")
                               .arg(newer + 1)
                               .arg(mine));
                options.confirmTitle = QStringLiteral("Save mine as version %1").arg(newer + 1);
            }
            options.alternativeTitle = QStringLiteral("Load version %1").arg(newer);
            options.alternativeDestructive = true;
            auto* dialog = new ui::ConfirmDialog(options, this);
            dialog->setObjectName("workflow.newerQuestion");
            dialog->cancelButton()->setText(restoring ? QStringLiteral("Cancel")
                                                      : QStringLiteral("Keep editing"));
            // Answered before the flag's own handling: the answer clears the flag.
            connect(dialog, &QDialog::finished, this, [this, dialog] {
                if (m_newerSheet != dialog)
                    return;
                m_newerSheet = nullptr;
                dialog->deleteLater();
                using Answer = WorkflowStudioModel::NewerAnswer;
                switch (dialog->choice()) {
                case ui::ConfirmDialog::Choice::confirm:
                    return m_model.answerNewerQuestion(Answer::saveMine);
                case ui::ConfirmDialog::Choice::alternative:
                    return m_model.answerNewerQuestion(Answer::loadSaved);
                case ui::ConfirmDialog::Choice::cancel:
                    return m_model.answerNewerQuestion(Answer::keepEditing);
                }
            });
            return dialog;
        },
        [this] { m_model.setShowNewerQuestion(false); });
    syncSheet(
        m_reviewSheet, m_model.runRequest().has_value(),
        [this] { return new PermissionReviewSheet(m_model, *m_model.runRequest(), this); },
        [this] {
            if (m_model.runRequest())
                m_model.setRunRequest(std::nullopt);
        });
}

// Shown once the studio has the workflow open, so that the review and the
// canvas behind it are of the same workflow.
void StudioContent::openRequestedReview() {
    ui::PlaceRequests& requests = ui::PlaceRequests::of(m_model.app());
    if (!requests.permissionReviewID() || requests.permissionReviewID() != m_model.workflowID())
        return;
    requests.takePermissionReview();
    if (m_permissionReview)
        return;
    m_permissionReview = new PermissionReviewSheet(
        m_model, PermissionReviewSheet::ReviewOnly{requests.permissionReviewValues()}, this);
    m_permissionReview->setAttribute(Qt::WA_DeleteOnClose);
    m_permissionReview->open();
}

// ---- entry ----

WorkflowStudioView::WorkflowStudioView(WorkflowStudioModel& model, QWidget* parent) : QWidget(parent) {
    setObjectName("workflow.studio");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_content = new StudioContent(model, this);
    column->addWidget(m_content);
}

namespace {

// The workflow's name as the library lists it, else its id.
QString workflowName(const WorkflowStudioModel& studio, const std::string& id) {
    if (studio.workflowID() == id && studio.document())
        return QString::fromStdString(studio.document()->metadata.name);
    for (const auto& row : studio.rows())
        if (row.id == id)
            return QString::fromStdString(row.name);
    return QString::fromStdString(id);
}

// The studio's unsaved edits are drafts of their workflows: one record for
// each edit (the canvas, each draft), named as the library names the workflow.
void registerDrafts(ui::AppModel& app, WorkflowStudioModel& model) {
    QPointer<WorkflowStudioModel> studio = &model;
    ui::DraftSource source;
    source.order = ui::DraftSource::Order::workflowStudio;
    source.drafts = [studio](const ui::DraftScope&) {
        std::vector<ui::DraftRecord> records;
        if (!studio)
            return records;
        const auto texts = studio->unsavedDraftTexts();
        for (const auto& id : studio->unsavedWorkflowIDs()) {
            const QString name = QStringLiteral("“%1”").arg(workflowName(*studio, id));
            int edits = 0;
            const auto record = [&](const std::string& text) {
                records.push_back({"workflow.studio:" + id + "#" + std::to_string(edits++), "workflow:" + id,
                                   ui::DraftKind::workflowStudio, QStringLiteral("workflow"), name, false, text});
            };
            for (const auto& [of, text] : texts)
                if (of == id)
                    record(text);
            if (edits == 0)
                record({});
        }
        return records;
    };
    source.save = [studio](const ui::DraftScope&, const std::vector<ui::DraftRecord>&,
                           std::function<void(bool)> done) {
        if (!studio)
            return done(true);
        studio->saveUnsaved(std::move(done));
    };
    source.discard = [studio](const ui::DraftScope&) {
        if (studio)
            studio->discardUnsaved();
    };
    source.contents = [studio](const ui::DraftScope&) {
        std::map<std::string, std::string> contents;
        if (studio)
            for (const auto& [id, text] : studio->unsavedDraftTexts())
                contents["“" + workflowName(*studio, id).toStdString() + "”"] += id + '\0' + text + '\0';
        return contents;
    };
    // Written in one transaction with what is kept: no end comes between
    // them, so the next start's note names every edit they bring back and none they do not.
    source.alongside = [studio] {
        ui::KeptAlongside alongside;
        if (studio) {
            auto record = studio->unsavedDraftsRecord();
            alongside.records.push_back({WorkflowStudioModel::kStoredDraftsCollection,
                                         WorkflowStudioModel::kStoredDraftsID, std::move(record.document)});
            alongside.inOrder = std::move(record.inOrder);
        }
        return alongside;
    };
    // As typed, its drafts go alongside the kept record; an end stores them on their own.
    source.store = [studio](const ui::DraftScope&, ui::DraftDone done) {
        if (!studio)
            return done(std::nullopt);
        studio->storeUnsavedDrafts(std::move(done));
    };
    ui::DraftRegistry::of(app).add(&model, std::move(source));
}

} // namespace

WorkflowStudioModel& studioModelFor(ui::AppModel& app, services::TARQServices& services) {
    constexpr auto name = "workflow.studio.model";
    if (auto* existing = app.findChild<WorkflowStudioModel*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* model = new WorkflowStudioModel(StudioServices{app, services.workflows(), services.executor(),
                                                         services.agents(), services.store(), services.runs()},
                                          &app);
    model->setObjectName(name);
    registerDrafts(app, *model);
    // Drafts an earlier session kept when it ended come back with the studio.
    model->adoptStoredDrafts();
    return *model;
}

QWidget* makeWorkflowsSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent) {
    return new WorkflowStudioView(studioModelFor(app, services), parent);
}

} // namespace tarq::features::workflow
