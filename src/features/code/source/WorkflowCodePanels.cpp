// The editor panel, the status line, the bottom panel and the popovers of the
// Workflows tab.

#include "features/code/source/WorkflowCodeView.h"

#include "features/code/console/ConsoleView.h"
#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/source/ProblemsList.h"
#include "features/code/studio/IconButton.h"
#include "features/code/studio/Panel.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Divider.h"
#include "ui/SegmentedControl.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::code {

namespace {

// A symbol and a caption in one colour.
QWidget* symbolCaption(const std::string& symbol, const ui::ThemeColor& color, const QString& objectName,
                       QWidget* parent) {
    auto* host = new QWidget(parent);
    host->setObjectName(objectName);
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(ui::symbolLabel(symbol, color, 11, host));
    auto* label = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), color, host);
    label->setObjectName(objectName + ".text");
    row->addWidget(label);
    return host;
}

void setCaption(QWidget* host, const QString& text) {
    host->findChild<QLabel*>(host->objectName() + ".text")->setText(text);
}

// The hint, long while it fits, else short.
class HintLabel : public ui::ThemedLabel {
public:
    HintLabel(QString full, QString brief, QWidget* parent)
        : ui::ThemedLabel(full, ui::Theme::Font::caption(), ui::Theme::textTertiary(), parent),
          m_full(std::move(full)), m_brief(std::move(brief)) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return measure(m_full); }
    // Too narrow for the brief text too, the hint gives its room to the status.
    QSize minimumSizeHint() const override { return {0, measure(m_brief).height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ui::ThemedLabel::resizeEvent(event);
        const QString wanted = width() >= measure(m_full).width()    ? m_full
                               : width() >= measure(m_brief).width() ? m_brief
                                                                     : QString();
        if (text() != wanted)
            setText(wanted);
    }

private:
    QSize measure(const QString& text) const {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text) + 2, metrics.height()};
    }
    QString m_full;
    QString m_brief;
};

QFrame* popover(const QString& objectName, QWidget* parent) {
    auto* frame = new QFrame(parent, Qt::Popup);
    frame->setObjectName(objectName);
    frame->setAutoFillBackground(true);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setPalette(ui::Theme::palette());
    return frame;
}

// Under `anchor`, or, when the toolbar folded it into its More menu, under
// the More button that offered the command.
void placeBelow(QFrame* popover, QWidget* anchor) {
    if (!anchor->isVisible()) {
        auto* view = popover->parentWidget();
        if (auto* more = view ? view->findChild<QWidget*>("code.workflow.more") : nullptr; more && more->isVisible())
            anchor = more;
    }
    popover->setPalette(ui::Theme::palette());
    popover->adjustSize();
    popover->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - popover->width() / 2, anchor->height() + 4)));
    popover->show();
}

} // namespace

QWidget* WorkflowCodeView::buildEditorPanel() {
    auto* panel = new Panel(nullptr, this);
    panel->setObjectName("code.workflow.editorPanel");
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = panel->contentLayout();
    layout->addWidget(buildToolbar());
    layout->addWidget(new ui::Divider(Qt::Horizontal, panel));
    auto* banners = new QWidget(panel);
    m_banners = new QVBoxLayout(banners);
    m_banners->setContentsMargins(0, 0, 0, 0);
    m_banners->setSpacing(0);
    layout->addWidget(banners);

    auto* editorHost = new QWidget(panel);
    auto* editorColumn = new QVBoxLayout(editorHost);
    editorColumn->setContentsMargins(8, 8, 8, 8);
    // Attaching takes over the model's document, so its undo history is back.
    m_codeEditor = new CodeEditor(&m_model.editor(),
                                  m_model.format() == workflow::WorkflowFormat::json ? CodeLanguage::json
                                                                                     : CodeLanguage::yaml,
                                  editorHost);
    // The workflow text counts its own unsaved edits.
    ui::typed::markCountedElsewhere(m_codeEditor);
    m_codeEditor->setObjectName("code.workflow.codeEditor");
    m_editor = m_codeEditor->container();
    m_editor->setObjectName("code.workflow.editor");
    m_codeEditor->setText(m_model.text());
    editorColumn->addWidget(m_codeEditor);
    layout->addWidget(editorHost, 1);

    layout->addWidget(new ui::Divider(Qt::Horizontal, panel));
    layout->addWidget(buildStatusLine());
    return panel;
}

namespace {

// The workflow toolbar's row. Narrower than every button and some of the
// title need, its less used buttons fold into the More menu; narrower still
// (beside the assistant), undo, redo and find fold too, and last, where the
// window is small, the way to the Workflow Studio. Its minimum is the fully
// folded row's, so a narrow column never cuts the title's pill or Save.
class FoldingBar : public QWidget {
public:
    using QWidget::QWidget;

    // Each group folds after the ones before it, the first two once the
    // title would have less than `titleRoom`, the others only once the row
    // cannot hold them.
    void setFolding(std::vector<std::vector<QWidget*>> groups, QWidget* more, int titleRoom) {
        m_groups = std::move(groups);
        m_more = more;
        m_titleRoom = titleRoom;
        fit();
    }

    QSize minimumSizeHint() const override {
        QSize size = QWidget::minimumSizeHint();
        if (m_more) {
            for (const auto& group : m_groups)
                size.rwidth() -= widthOf(group, true);
            if (m_more->isHidden())
                size.rwidth() += m_more->sizeHint().width();
        }
        return size;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fit();
    }

private:
    // What the widgets take in the row; only widgets of the row itself have a
    // gap before them, a group's buttons touch.
    int widthOf(const std::vector<QWidget*>& widgets, bool shownOnly = false) const {
        int width = 0;
        for (QWidget* widget : widgets) {
            if (!shownOnly || !widget->isHidden())
                width += widget->sizeHint().width() + (layout()->indexOf(widget) >= 0 ? layout()->spacing() : 0);
        }
        return width;
    }
    // The number of groups folded: the fewest that leave the row room.
    int levelFor(int width) const {
        const int folded = minimumSizeHint().width();
        const int count = static_cast<int>(m_groups.size());
        for (int level = 0; level < count; ++level) {
            int needed = folded - (level == 0 ? m_more->sizeHint().width() : 0);
            if (level < 2)
                needed += m_titleRoom;
            for (int group = level; group < count; ++group)
                needed += widthOf(m_groups[group]);
            if (width >= needed)
                return level;
        }
        return count;
    }
    void fit() {
        if (!m_more)
            return;
        const int level = levelFor(width());
        if (level == m_level)
            return;
        m_level = level;
        for (int group = 0; group < static_cast<int>(m_groups.size()); ++group)
            for (QWidget* widget : m_groups[group])
                widget->setVisible(group >= level);
        m_more->setVisible(level > 0);
    }

    std::vector<std::vector<QWidget*>> m_groups;
    QWidget* m_more = nullptr;
    int m_titleRoom = 0;
    int m_level = -1;
};

} // namespace

QWidget* WorkflowCodeView::buildToolbar() {
    auto* bar = new FoldingBar(this);
    bar->setObjectName("code.workflow.toolbar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    auto* titleBlock = new QWidget(bar);
    auto* titleColumn = new QVBoxLayout(titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(1);
    auto* firstLine = new QHBoxLayout();
    firstLine->setSpacing(6);
    m_title = new ui::ElidedLabel(QString(), ui::Theme::Font::bodyStrong(), ui::Theme::text(),
                                  Qt::ElideRight, titleBlock);
    m_title->setObjectName("code.workflow.title");
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    firstLine->addWidget(m_title, 1);
    m_unsaved = new ui::Pill(tr("Unsaved"), "circle.fill", ui::Theme::warning(), titleBlock);
    m_unsaved->setObjectName("code.workflow.unsaved");
    firstLine->addWidget(m_unsaved);
    titleColumn->addLayout(firstLine);
    m_subtitle = new ui::ElidedLabel(QString(), ui::Theme::Font::monoSmall(), ui::Theme::textTertiary(),
                                     Qt::ElideRight, titleBlock);
    m_subtitle->setObjectName("code.workflow.subtitle");
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleColumn->addWidget(m_subtitle);
    titleBlock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Room for the pill and the title's first letters, whatever the column's width.
    titleBlock->setMinimumWidth(m_unsaved->sizeHint().width() + firstLine->spacing() + 60);
    row->addWidget(titleBlock, 1);
    row->addSpacing(8);

    auto* group = new QHBoxLayout();
    group->setSpacing(0);
    auto* undo = new IconButton("arrow.uturn.backward", tr("Undo"), "code.workflow.undo",
                                [this] { m_model.editor().undo(); }, bar);
    group->addWidget(undo);
    auto* redo = new IconButton("arrow.uturn.forward", tr("Redo"), "code.workflow.redo",
                                [this] { m_model.editor().redo(); }, bar);
    group->addWidget(redo);
    auto* find = new IconButton("magnifyingglass", tr("Find and replace"), "code.workflow.find",
                                [this] { m_model.editor().showFind(true); }, bar);
    group->addWidget(find);
    m_gotoButton = new IconButton("arrow.right.to.line", tr("Go to line"),
                                  "code.workflow.gotoline", [this] { showGoToLine(); }, bar);
    group->addWidget(m_gotoButton);
    m_comment = new IconButton("number", tr("Comment or uncomment the selected lines"), QString(),
                               [this] { m_model.editor().toggleComment(); }, bar);
    m_comment->setObjectName("code.workflow.comment");
    group->addWidget(m_comment);
    auto* formatSource = new IconButton("text.alignleft", tr("Format the source"), "code.workflow.format",
                                        [this] { m_studio.requestFormat(std::nullopt); }, bar);
    group->addWidget(formatSource);

    const auto sections = snippetSections();
    if (!sections.empty()) {
        m_snippets = new QToolButton(bar);
        m_snippets->setObjectName("code.workflow.snippets");
        IconButton::style(m_snippets, "curlybraces.square", tr("Insert a snippet at the cursor"));
        m_snippets->setPopupMode(QToolButton::InstantPopup);
        m_snippets->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
        auto* menu = new QMenu(m_snippets);
        for (const auto& [section, entries] : sections) {
            menu->addSection(section);
            for (const auto& entry : entries) {
                QAction* action = menu->addAction(
                    QCoreApplication::translate("WorkflowSnippets", entry.title.c_str()));
                action->setObjectName(QString::fromStdString(entry.id));
                connect(action, &QAction::triggered, this, [this, body = QString::fromStdString(entry.body)] {
                    m_model.editor().insertSnippet(body + u'\n');
                });
            }
        }
        m_snippets->setMenu(menu);
        group->addWidget(m_snippets);
    }

    m_compare = new QToolButton(bar);
    m_compare->setObjectName("code.workflow.compare");
    IconButton::style(m_compare, "plus.forwardslash.minus", tr("Compare"));
    m_compare->setPopupMode(QToolButton::InstantPopup);
    m_compare->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
    auto* compareMenu = new QMenu(m_compare);
    compareMenu->setObjectName("code.workflow.compareMenu");
    QAction* unsaved = compareMenu->addAction(tr("Unsaved changes with the stored version"), this,
                                              [this] { m_studio.setDiff(m_model.unsavedDiff()); });
    unsaved->setObjectName("code.workflow.compare.unsaved");
    QAction* versions = compareMenu->addAction(tr("Two stored versions…"), this, [this] { showCompare(); });
    versions->setObjectName("code.workflow.compare.versions");
    connect(compareMenu, &QMenu::aboutToShow, this, [this, unsaved, versions] {
        unsaved->setEnabled(m_model.isDirty());
        versions->setEnabled(m_model.versions().size() >= 2);
    });
    m_compare->setMenu(compareMenu);
    group->addWidget(m_compare);

    // In a holder the toolbar folds, as the button shows only with a workflow open.
    auto* visualHolder = new QWidget(bar);
    auto* visualRow = new QHBoxLayout(visualHolder);
    visualRow->setContentsMargins(0, 0, 0, 0);
    m_openVisual = new IconButton(
        "point.3.connected.trianglepath.dotted", tr("Open in Workflow Studio"),
        "code.workflow.openVisual",
        [this] {
            if (m_model.openID())
                m_app.open({ui::NavigationTarget::Workflow{*m_model.openID()}});
        },
        visualHolder);
    visualRow->addWidget(m_openVisual);
    group->addWidget(visualHolder);
    row->addLayout(group);

    m_formatPicker = new ui::SegmentedControl(
        {{QStringLiteral("YAML"), "code.workflow.format.yaml"}, {QStringLiteral("JSON"), "code.workflow.format.json"}},
        bar);
    m_formatPicker->setObjectName("code.workflow.formatPicker");
    m_formatPicker->setAccessibleName(tr("Format"));
    connect(m_formatPicker, &ui::SegmentedControl::currentIndexChanged, this, &WorkflowCodeView::chooseFormat);
    row->addWidget(m_formatPicker);

    // The folded buttons' commands, while the toolbar is too narrow to show them.
    auto* more = new QToolButton(bar);
    more->setObjectName("code.workflow.more");
    IconButton::style(more, "ellipsis", tr("More"));
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
    auto* moreMenu = new QMenu(more);
    moreMenu->setObjectName("code.workflow.moreMenu");
    connect(moreMenu, &QMenu::aboutToShow, this, [this, moreMenu, compareMenu, undo] {
        moreMenu->clear();
        if (m_openVisual->parentWidget()->isHidden() && m_model.openID()) {
            moreMenu->addAction(tr("Open in Workflow Studio"), this, [this] {
                m_app.open({ui::NavigationTarget::Workflow{*m_model.openID()}});
            });
            moreMenu->addSeparator();
        }
        if (undo->isHidden()) {
            moreMenu->addAction(tr("Undo"), this, [this] { m_model.editor().undo(); });
            moreMenu->addAction(tr("Redo"), this, [this] { m_model.editor().redo(); });
            moreMenu->addAction(tr("Find and replace"), this, [this] { m_model.editor().showFind(true); });
            moreMenu->addSeparator();
        }
        moreMenu->addAction(tr("Go to line"), this, [this] { showGoToLine(); });
        moreMenu->addAction(tr("Comment or uncomment the selected lines"), this,
                            [this] { m_model.editor().toggleComment(); })
            ->setEnabled(m_comment->isEnabled());
        moreMenu->addAction(tr("Format the source"), this, [this] { m_studio.requestFormat(std::nullopt); });
        if (m_snippets) {
            QAction* snippets = moreMenu->addMenu(m_snippets->menu());
            snippets->setText(tr("Insert a snippet"));
            snippets->setEnabled(m_snippets->isEnabled());
        }
        moreMenu->addMenu(compareMenu)->setText(tr("Compare"));
        moreMenu->addSection(tr("Format"));
        for (int index : {0, 1}) {
            QAction* format = moreMenu->addAction(index == 0 ? QStringLiteral("YAML") : QStringLiteral("JSON"), this,
                                                  [this, index] { chooseFormat(index); });
            format->setCheckable(true);
            format->setChecked(m_formatPicker->currentIndex() == index);
            format->setEnabled(m_formatPicker->isEnabled());
        }
    });
    more->setMenu(moreMenu);
    more->hide();
    group->addWidget(more);

    m_save = new ui::PrimaryButton(tr("Save"), bar);
    m_save->setObjectName("code.workflow.save");
    m_save->setToolTip(tr("Save a new version (Ctrl+S)"));
    connect(m_save, &QPushButton::clicked, this, [this] { m_controller.save(); });
    row->addWidget(m_save);

    std::vector<QWidget*> foldable{m_gotoButton, m_comment, formatSource, m_compare, m_formatPicker};
    if (m_snippets)
        foldable.push_back(m_snippets);
    bar->setFolding({std::move(foldable), {undo, redo, find}, {visualHolder}}, more, 120);
    return bar;
}

void WorkflowCodeView::chooseFormat(int index) {
    if (m_settingFormat || index < 0)
        return;
    const auto chosen = index == 1 ? workflow::WorkflowFormat::json : workflow::WorkflowFormat::yaml;
    if (chosen != m_model.format())
        m_studio.requestFormat(chosen);
    // Until a proposal is accepted the picker shows the text's format.
    m_settingFormat = true;
    m_formatPicker->setCurrentIndex(m_model.format() == workflow::WorkflowFormat::json ? 1 : 0);
    m_settingFormat = false;
}

void WorkflowCodeView::refreshBanners() {
    if (m_bannersBuilt && m_shownNotice == m_model.notice() && m_shownStale == m_model.staleNotice())
        return;
    m_bannersBuilt = true;
    m_shownNotice = m_model.notice();
    m_shownStale = m_model.staleNotice();
    while (QLayoutItem* item = m_banners->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    auto add = [this](ui::Banner* banner) {
        auto* host = new QWidget();
        auto* column = new QVBoxLayout(host);
        column->setContentsMargins(12, 8, 12, 0);
        column->addWidget(banner);
        m_banners->addWidget(host);
    };
    if (const auto& notice = m_model.notice()) {
        auto* banner = new ui::Banner(notice->kind, notice->text, tr("Dismiss"),
                                      [this] { m_model.setNotice(std::nullopt); });
        banner->setObjectName("code.workflow.notice");
        add(banner);
    }
    if (const auto stale = m_model.staleNotice()) {
        auto* banner = new ui::Banner(
            ui::BannerKind::warning,
            tr("Version %1 of this workflow was saved elsewhere while you were editing. Saving here "
               "creates a newer version on top of it.")
                .arg(*stale),
            tr("Load version %1").arg(*stale), [this] { m_controller.askReload(); });
        banner->setObjectName("code.workflow.stale");
        add(banner);
    }
}

QWidget* WorkflowCodeView::buildStatusLine() {
    auto* line = new QWidget(this);
    line->setObjectName("code.workflow.status");
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(12);
    const QFont digits = ui::Theme::Font::caption();
    m_cursor = new ui::ThemedLabel(QString(), digits, ui::Theme::textSecondary(), line);
    m_cursor->setObjectName("code.workflow.status.cursor");
    row->addWidget(m_cursor);
    m_selection = new ui::ThemedLabel(QString(), digits, ui::Theme::textTertiary(), line);
    m_selection->setObjectName("code.workflow.status.selection");
    row->addWidget(m_selection);
    row->addStretch(1);
    m_checking = new ui::ThemedLabel(tr("Checking…"), ui::Theme::Font::caption(), ui::Theme::textTertiary(), line);
    m_checking->setObjectName("code.workflow.status.checking");
    row->addWidget(m_checking);
    m_errors = symbolCaption("xmark.octagon.fill", ui::Theme::danger(), "code.workflow.status.errors", line);
    row->addWidget(m_errors);
    m_warnings = symbolCaption("exclamationmark.triangle.fill", ui::Theme::warning(),
                               "code.workflow.status.warnings", line);
    row->addWidget(m_warnings);
    m_clear = symbolCaption("checkmark.circle.fill", ui::Theme::success(), "code.workflow.status.clear", line);
    setCaption(m_clear, tr("No problems"));
    row->addWidget(m_clear);
    m_hint = new HintLabel(tr("Ctrl+Space completes · Ctrl+click a tool for its documentation"),
                           tr("Ctrl+Space completes"), line);
    m_hint->setObjectName("code.workflow.status.hint");
    row->addWidget(m_hint);
    return line;
}

void WorkflowCodeView::refreshStatus() {
    const CodeEditorController& editor = m_model.editor();
    m_cursor->setText(tr("Line %1, column %2").arg(editor.cursorLine()).arg(editor.cursorColumn()));
    m_selection->setVisible(editor.selectionLength() >= 1);
    m_selection->setText(tr("%1 selected").arg(editor.selectionLength()));
    const int errors = m_model.errorCount();
    const int warnings = m_model.warningCount();
    m_checking->setVisible(m_model.isValidating());
    m_errors->setVisible(errors >= 1);
    setCaption(m_errors, tr("Errors: %1").arg(errors));
    m_warnings->setVisible(warnings >= 1);
    setCaption(m_warnings, tr("Warnings: %1").arg(warnings));
    m_clear->setVisible(errors == 0 && warnings == 0 && !m_model.isValidating());
}

namespace {

// The problems and the console: 190 pixels high where there is room; in a
// low window it gives way down to its tab bar and a line, so that the editor
// keeps its lines and the page does not scroll around it.
class BottomPanel : public Panel {
public:
    using Panel::Panel;
    static constexpr int kHeight = 190;
    QSize sizeHint() const override { return {Panel::sizeHint().width(), kHeight}; }
    QSize minimumSizeHint() const override {
        return {Panel::minimumSizeHint().width(), std::min(Panel::minimumSizeHint().height(), kHeight)};
    }
};

} // namespace

QWidget* WorkflowCodeView::buildBottomPanel() {
    auto* panel = new BottomPanel(nullptr, this);
    panel->setObjectName("code.bottom");
    panel->setMaximumHeight(BottomPanel::kHeight);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* header = new QWidget(panel);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    m_bottomPicker = new ui::SegmentedControl(
        {{tr("Problems (%1)").arg(0), "code.bottom.problems"}, {tr("Console"), "code.bottom.console"}}, header);
    m_bottomPicker->setObjectName("code.bottom.tab");
    m_bottomPicker->setAccessibleName(tr("Panel"));
    row->addWidget(m_bottomPicker);
    row->addStretch(1);
    panel->contentLayout()->addWidget(header);
    panel->contentLayout()->addWidget(new ui::Divider(Qt::Horizontal, panel));
    m_bottomStack = new QStackedWidget(panel);
    m_problems = new ProblemsList(m_bottomStack);
    m_problems->onSelect = [this](const EditorDiagnostic& diagnostic) { selectProblem(diagnostic); };
    m_bottomStack->addWidget(m_problems);
    panel->contentLayout()->addWidget(m_bottomStack, 1);
    connect(m_bottomPicker, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_studio.setBottomTab(index == 1 ? CodeStudioModel::BottomTab::console
                                             : CodeStudioModel::BottomTab::problems);
    });
    return panel;
}

void WorkflowCodeView::refreshBottom() {
    m_bottomPicker->setTitle(0, tr("Problems (%1)").arg(m_model.diagnostics().size()));
    m_bottomPicker->updateGeometry();
    const bool console = m_studio.bottomTab() == CodeStudioModel::BottomTab::console;
    m_bottomPicker->setCurrentIndex(console ? 1 : 0);
    if (console && !m_console) {
        // Made afresh each time the console is chosen: an empty search, following on.
        m_console = new ConsoleView(m_studio.console(), false, m_bottomStack);
        m_console->setObjectName("code.console");
        m_bottomStack->addWidget(m_console);
    } else if (!console && m_console) {
        m_bottomStack->removeWidget(m_console);
        m_console->deleteLater();
        m_console = nullptr;
    }
    m_bottomStack->setCurrentWidget(console ? m_console : static_cast<QWidget*>(m_problems));
}

void WorkflowCodeView::buildPopovers() {
    m_goToLine = popover("code.workflow.gotoline.popover", this);
    auto* row = new QHBoxLayout(m_goToLine);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    m_goToLineField = new QLineEdit(m_goToLine);
    m_goToLineField->setObjectName("code.workflow.gotoline.field");
    m_goToLineField->setPlaceholderText(tr("Line number"));
    m_goToLineField->setFixedWidth(110);
    ui::themeTextField(m_goToLineField);
    row->addWidget(m_goToLineField);
    m_goToLineButton = new ui::PrimaryButton(tr("Go"), m_goToLine);
    m_goToLineButton->setObjectName("code.workflow.gotoline.go");
    m_goToLineButton->setEnabled(false);
    row->addWidget(m_goToLineButton);
    connect(m_goToLineField, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_goToLineButton->setEnabled(parseLineNumber(text).has_value()); });
    connect(m_goToLineField, &QLineEdit::returnPressed, this, &WorkflowCodeView::goToLine);
    connect(m_goToLineButton, &QPushButton::clicked, this, &WorkflowCodeView::goToLine);

    m_comparePopover = popover("code.workflow.compare.popover", this);
    m_comparePopover->setFixedWidth(340);
    auto* column = new QVBoxLayout(m_comparePopover);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(new ui::ThemedLabel(tr("Compare two versions"), ui::Theme::Font::heading(),
                                          ui::Theme::text(), m_comparePopover));
    auto* form = new QFormLayout();
    m_compareFrom = new QComboBox(m_comparePopover);
    m_compareFrom->setObjectName("code.workflow.compare.from");
    m_compareTo = new QComboBox(m_comparePopover);
    m_compareTo->setObjectName("code.workflow.compare.to");
    form->addRow(tr("From"), m_compareFrom);
    form->addRow(tr("To"), m_compareTo);
    column->addLayout(form);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_showDifferences = new ui::PrimaryButton(tr("Show differences"), m_comparePopover);
    m_showDifferences->setObjectName("code.workflow.compare.show");
    m_showDifferences->setDefault(true);
    buttons->addWidget(m_showDifferences);
    column->addLayout(buttons);
    auto enable = [this] {
        m_showDifferences->setEnabled(m_compareFrom->currentData() != m_compareTo->currentData());
    };
    connect(m_compareFrom, &QComboBox::currentIndexChanged, this, enable);
    connect(m_compareTo, &QComboBox::currentIndexChanged, this, enable);
    connect(m_showDifferences, &QPushButton::clicked, this, [this] {
        m_comparePopover->hide();
        if (auto diff = m_model.versionDiff(m_compareFrom->currentData().toLongLong(),
                                            m_compareTo->currentData().toLongLong()))
            m_studio.setDiff(std::move(diff));
    });
}

void WorkflowCodeView::showGoToLine() {
    m_goToLineButton->setEnabled(parseLineNumber(m_goToLineField->text()).has_value());
    placeBelow(m_goToLine, m_gotoButton);
    m_goToLineField->setFocus();
    m_goToLineField->selectAll();
}

void WorkflowCodeView::goToLine() {
    const auto number = parseLineNumber(m_goToLineField->text());
    if (!number)
        return;
    m_goToLine->hide();
    m_model.editor().goTo(editorLine(*number), 1);
}

void WorkflowCodeView::showCompare() {
    auto rows = m_model.versions();
    std::ranges::stable_sort(rows, std::greater<>(), &persistence::WorkflowVersionRow::version);
    const auto [from, to] = compareDefaults(rows);
    for (QComboBox* box : {m_compareFrom, m_compareTo}) {
        QSignalBlocker block(box);
        box->clear();
        for (const auto& row : rows)
            box->addItem(versionLabel(row), QVariant::fromValue<qlonglong>(row.version));
    }
    m_compareFrom->setCurrentIndex(m_compareFrom->findData(QVariant::fromValue<qlonglong>(from)));
    m_compareTo->setCurrentIndex(m_compareTo->findData(QVariant::fromValue<qlonglong>(to)));
    m_showDifferences->setEnabled(from != to);
    placeBelow(m_comparePopover, m_compare);
}

} // namespace tarq::features::code
