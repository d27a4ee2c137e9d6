#include "features/code/editor/DiffView.h"

#include "features/code/editor/EditorStyle.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/SegmentedControl.h"
#include "ui/ThemedLabel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarq::features::code {

namespace Theme = ui::Theme;

namespace {

std::u16string toU16(const QString& text) { return text.toStdU16String(); }

// A small grey dot in front of an ordinary change.
class ChangeDot : public QWidget {
public:
    explicit ChangeDot(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::textTertiary().current());
        painter.drawEllipse(QRectF(5, 5, 4, 4));
    }
};

// A rounded panel filled and outlined in theme colours.
class Panel : public QWidget {
public:
    Panel(const ui::ThemeColor& fill, QWidget* parent) : QWidget(parent), m_fill(fill) {
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::stroke().current(), 1));
        painter.setBrush(m_fill.current());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::m,
                                Theme::Radius::m);
    }

private:
    ui::ThemeColor m_fill;
};

QWidget* countLabel(const char* symbol, const ui::ThemeColor& color, ui::ThemedLabel*& text,
                    QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(ui::symbolLabel(symbol, color, 12, box));
    text = new ui::ThemedLabel(QString(), Theme::Font::captionStrong(), color, box);
    row->addWidget(text);
    return box;
}

} // namespace

QString diffModeID(DiffMode mode) {
    return mode == DiffMode::sideBySide ? QStringLiteral("sideBySide") : QStringLiteral("unified");
}

std::optional<DiffMode> diffMode(const QString& rawValue) {
    for (const DiffMode mode : {DiffMode::sideBySide, DiffMode::unified})
        if (diffModeID(mode) == rawValue)
            return mode;
    return std::nullopt;
}

DiffTable::DiffTable(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("code.diff.table"));
    setAccessibleName(tr("Differences"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    auto* copy = new QAction(tr("Copy line"), this);
    copy->setObjectName(QStringLiteral("code.diff.copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &DiffTable::copySelection);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString DiffTable::selectedText() const {
    QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList texts;
    for (const QModelIndex& index : selected)
        texts.push_back(index.data(Qt::DisplayRole).toString());
    return texts.join(u'\n');
}

void DiffTable::copySelection() const {
    if (selectionModel() && selectionModel()->hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void DiffTable::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelection();
        return;
    }
    QListView::keyPressEvent(event);
}

DiffView::DiffView(QString oldText, QString newText, QString oldTitle, QString newTitle,
                   std::vector<workflow::WorkflowChange> changes, DiffMode mode, QWidget* parent)
    : QWidget(parent), m_old(std::move(oldText)), m_new(std::move(newText)),
      m_oldTitle(std::move(oldTitle)), m_newTitle(std::move(newTitle)), m_mode(mode) {
    setObjectName(QStringLiteral("code.diff"));
    setAccessibleName(tr("Differences"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    buildHeader(column);
    buildChanges(column, changes);
    buildContent(column);
    restyle();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &DiffView::restyle);
    compute();
}

void DiffView::buildHeader(QVBoxLayout* column) {
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    m_counts = new QWidget(this);
    auto* counts = new QHBoxLayout(m_counts);
    counts->setContentsMargins(0, 0, 0, 0);
    counts->setSpacing(12);
    auto* added = countLabel("plus", Theme::success(), m_added, m_counts);
    auto* removed = countLabel("minus", Theme::danger(), m_removed, m_counts);
    m_added->setObjectName(QStringLiteral("code.diff.added"));
    m_removed->setObjectName(QStringLiteral("code.diff.removed"));
    counts->addWidget(added);
    counts->addWidget(removed);
    m_counts->hide();
    header->addWidget(m_counts);
    header->addStretch(1);
    m_picker = new ui::SegmentedControl(
        {{tr("Side by side"), QStringLiteral("code.diff.mode.sideBySide")},
         {tr("Unified"), QStringLiteral("code.diff.mode.unified")}},
        this);
    m_picker->setObjectName(QStringLiteral("code.diff.mode"));
    m_picker->setAccessibleName(tr("Layout"));
    m_picker->setCurrentIndex(m_mode == DiffMode::sideBySide ? 0 : 1);
    connect(m_picker, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        setMode(index == 1 ? DiffMode::unified : DiffMode::sideBySide);
    });
    header->addWidget(m_picker);
    column->addLayout(header);
}

void DiffView::buildChanges(QVBoxLayout* column,
                            const std::vector<workflow::WorkflowChange>& changes) {
    if (changes.empty())
        return;
    auto* panel = new Panel(Theme::surfaceRaised(), this);
    panel->setObjectName(QStringLiteral("code.diff.changes"));
    auto* list = new QVBoxLayout(panel);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(5);
    list->addWidget(new ui::ThemedLabel(tr("What changed"), Theme::Font::captionStrong(),
                                        Theme::textSecondary(), panel));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& change = changes[i];
        const bool permissions = change.isSecurityRelevant();
        auto* row = new QWidget(panel);
        row->setObjectName(QStringLiteral("code.diff.change.%1").arg(i));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        QWidget* icon = permissions
                            ? ui::symbolLabel("lock.trianglebadge.exclamationmark", Theme::warning(),
                                              11, row)
                            : static_cast<QWidget*>(new ChangeDot(row));
        icon->setObjectName(QStringLiteral("code.diff.change.icon"));
        icon->setFixedWidth(14);
        line->addWidget(icon, 0, Qt::AlignTop);
        const QString summary = QString::fromStdString(change.summary());
        auto* text = new ui::ThemedLabel(summary, Theme::Font::body(), Theme::text(), row);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        if (permissions) {
            auto* pill = new ui::Pill(tr("Review permissions"), "lock.shield", Theme::warning(), row);
            pill->setObjectName(QStringLiteral("code.diff.reviewPermissions"));
            line->addWidget(pill, 0, Qt::AlignTop);
        }
        row->setAccessibleName(permissions ? summary + QStringLiteral(", ") + tr("Review permissions") : summary);
        list->addWidget(row);
    }
    column->addWidget(panel);
}

void DiffView::buildContent(QVBoxLayout* column) {
    m_content = new QStackedWidget(this);

    m_loading = new QWidget(m_content);
    m_loading->setObjectName(QStringLiteral("code.diff.loading"));
    auto* skeleton = new QVBoxLayout(m_loading);
    skeleton->setContentsMargins(0, 0, 0, 0);
    skeleton->setSpacing(8);
    for (const int width : {260, 340, 200})
        skeleton->addWidget(new ui::SkeletonLine(width, 12, m_loading), 0, Qt::AlignLeft);
    skeleton->addStretch(1);
    m_content->addWidget(m_loading);

    m_empty = new ui::EmptyState("equal.circle", tr("No differences"),
                                 tr("Both versions have the same text."), std::nullopt, nullptr,
                                 m_content);
    m_empty->setObjectName(QStringLiteral("code.diff.empty"));
    m_content->addWidget(m_empty);

    m_tableFrame = new Panel(Theme::surface(), m_content);
    m_tableFrame->setObjectName(QStringLiteral("code.diff.tableFrame"));
    auto* frame = new QVBoxLayout(m_tableFrame);
    frame->setContentsMargins(1, 1, 1, 1);
    frame->setSpacing(0);
    m_titleBar = new QWidget(m_tableFrame);
    m_titleBar->setObjectName(QStringLiteral("code.diff.titles"));
    m_titleBar->setAttribute(Qt::WA_StyledBackground, true);
    auto* titles = new QHBoxLayout(m_titleBar);
    titles->setContentsMargins(12, 6, 12, 6);
    titles->setSpacing(0);
    m_oldTitleLabel = new ui::ThemedLabel(m_oldTitle, Theme::Font::captionStrong(),
                                          Theme::textSecondary(), m_titleBar);
    m_newTitleLabel = new ui::ThemedLabel(m_newTitle, Theme::Font::captionStrong(),
                                          Theme::textSecondary(), m_titleBar);
    m_oldTitleLabel->setObjectName(QStringLiteral("code.diff.oldTitle"));
    m_newTitleLabel->setObjectName(QStringLiteral("code.diff.newTitle"));
    titles->addWidget(m_oldTitleLabel, 1);
    titles->addWidget(m_newTitleLabel, 1);
    frame->addWidget(m_titleBar);
    frame->addWidget(new ui::Divider(Qt::Horizontal, m_tableFrame));
    m_table = new DiffTable(m_tableFrame);
    m_table->setModel(&m_model);
    m_delegate = new DiffRowDelegate(m_model, m_table);
    m_table->setItemDelegate(m_delegate);
    themeScrollArea(m_table, Theme::surface());
    frame->addWidget(m_table, 1);
    m_content->addWidget(m_tableFrame);

    m_content->setCurrentWidget(m_loading);
    column->addWidget(m_content, 1);
}

void DiffView::setTexts(const QString& oldText, const QString& newText) {
    if (oldText == m_old && newText == m_new)
        return;
    m_old = oldText;
    m_new = newText;
    compute();
}

void DiffView::compute() {
    const int generation = ++m_generation;
    std::u16string oldText = toU16(m_old);
    std::u16string newText = toU16(m_new);
    ui::runInBackground<LineDiff>(
        this,
        [oldText = std::move(oldText), newText = std::move(newText)] {
            return LineDiff(oldText, newText);
        },
        [this, generation](std::expected<LineDiff, std::string> result) {
            // A result overtaken by newer texts is dropped.
            if (generation != m_generation || !result)
                return;
            m_diff = std::move(*result);
            showDiff();
        });
}

void DiffView::showDiff() {
    m_added->setText(tr("%1 added").arg(m_diff->added));
    m_removed->setText(tr("%1 removed").arg(m_diff->removed));
    m_counts->show();
    if (m_diff->isEmpty()) {
        m_model.setRows({});
        m_content->setCurrentWidget(m_empty);
    } else {
        rebuildRows();
        m_content->setCurrentWidget(m_tableFrame);
    }
    Q_EMIT diffChanged();
}

void DiffView::setMode(DiffMode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    m_picker->setCurrentIndex(mode == DiffMode::sideBySide ? 0 : 1);
    if (m_diff && !m_diff->isEmpty())
        rebuildRows();
}

void DiffView::rebuildRows() {
    auto* titles = static_cast<QHBoxLayout*>(m_titleBar->layout());
    titles->setStretchFactor(m_newTitleLabel, m_mode == DiffMode::sideBySide ? 1 : 0);
    if (m_mode == DiffMode::sideBySide)
        m_newTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    else
        m_newTitleLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_delegate->clearCache();
    m_model.setRows(m_mode == DiffMode::unified ? DiffRow::unified(*m_diff, kContext)
                                                : DiffRow::sideBySide(*m_diff, kContext));
}

void DiffView::restyle() {
    m_titleBar->setStyleSheet(QStringLiteral("#code\\.diff\\.titles { background: %1;"
                                             " border-top-left-radius: 9px;"
                                             " border-top-right-radius: 9px; }")
                                  .arg(Theme::surfaceRaised().current().name(QColor::HexArgb)));
    m_delegate->clearCache();
}

} // namespace tarq::features::code
