#include "features/skills/ToolCatalog.h"

#include "features/skills/SkillWidgets.h"

#include "features/scheduler/FormColors.h"

#include "ui/Badges.h"
#include "ui/Card.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/ShownPageStack.h"
#include "ui/SideColumn.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/manage/CodeBlock.h"
#include "ui/manage/ColumnScroll.h"
#include "ui/manage/FoldingRow.h"
#include "ui/manage/ManageText.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::skills {

namespace Theme = ui::Theme;

namespace {

constexpr int kListWidth = 272;
// Beside a narrow detail the list gives up width, down to this.
constexpr int kLeastListWidth = 200;
constexpr int kFactWidth = 250;
// One column of facts, in a detail narrower than a fact's usual width.
constexpr int kLeastFactWidth = 200;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A family's title and how many of its tools the search leaves, on the canvas.
class FamilyHeader : public QWidget {
public:
    explicit FamilyHeader(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 6, 6, 4);
        m_family = new ui::ThemedLabel({}, Theme::Font::captionStrong(), Theme::textSecondary(), this);
        m_family->setObjectName("skills.catalog.family");
        row->addWidget(m_family);
        row->addStretch(1);
        m_count = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::textTertiary(), this);
        m_count->setObjectName("skills.catalog.count");
        row->addWidget(m_count);
        ui::repaintOnAppearanceChange(this);
    }
    void display(const QString& family, int count) {
        m_family->setText(family);
        m_count->setText(QString::number(count));
    }
    QString family() const { return m_family->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas().current());
    }

private:
    ui::ThemedLabel* m_family;
    ui::ThemedLabel* m_count;
};

// One tool: its identifier (cut to one line) and its tier marker, on the soft
// accent when it is the row shown.
class ToolRow : public QAbstractButton {
public:
    ToolRow(const ToolManifest& manifest, QWidget* parent) : QAbstractButton(parent), m_identifier(QString::fromStdString(manifest.identifier)) {
        setObjectName("skills.catalog.tool." + m_identifier);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(m_identifier);
        setToolTip(m_identifier);
        // The identifier is elided: the row takes the list's width, whatever it is.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 5, 8, 5);
        row->addStretch(1);
        const ui::TierStyle style = ui::tierStyle(manifest.defaultTier);
        auto* marker = new ui::ThemedLabel(QStringLiteral("T%1").arg(static_cast<int>(manifest.defaultTier)),
                                           Theme::Font::captionStrong(), style.color, this);
        marker->setObjectName("skills.catalog.tier");
        // Inside a button a label would take the button's text colour.
        marker->setForegroundRole(QPalette::WindowText);
        marker->setAccessibleName(QString::fromUtf8(label(manifest.defaultTier).data(), static_cast<qsizetype>(label(manifest.defaultTier).size())));
        row->addWidget(marker);
        ui::repaintOnAppearanceChange(this);
    }
    void setSelectedRow(bool selected) {
        if (selected == m_selected)
            return;
        m_selected = selected;
        update();
    }
    bool isSelectedRow() const { return m_selected; }
    QSize sizeHint() const override {
        return {kListWidth - 16, QFontMetrics(Theme::Font::monoSmall()).height() + 12};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::accentSoft().current());
            painter.drawRoundedRect(rect(), 6, 6);
        }
        painter.setFont(Theme::Font::monoSmall());
        painter.setPen((m_selected ? Theme::violet() : Theme::text()).current());
        const QRect area = rect().adjusted(8, 0, -36, 0);
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(painter.font()).elidedText(m_identifier, Qt::ElideRight, area.width()));
    }

private:
    QString m_identifier;
    bool m_selected = false;
};

// Fact rows in as many columns of at least 250 as the width holds.
class FactGrid : public QWidget {
public:
    explicit FactGrid(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void add(QWidget* fact) {
        fact->setParent(this);
        m_facts.push_back(fact);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {2 * kFactWidth + kGap, heightForWidth(2 * kFactWidth + kGap)}; }
    QSize minimumSizeHint() const override {
        return {kLeastFactWidth, heightForWidth(kLeastFactWidth)};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    static constexpr int kGap = 12;
    int place(int width, bool apply) const {
        const int columns = std::max(1, (width + kGap) / (kFactWidth + kGap));
        const int cell = (width - (columns - 1) * kGap) / columns;
        int y = 0;
        for (std::size_t start = 0; start < m_facts.size(); start += static_cast<std::size_t>(columns)) {
            int rowHeight = 0;
            for (std::size_t i = start; i < std::min(m_facts.size(), start + columns); ++i)
                rowHeight = std::max(rowHeight, m_facts[i]->heightForWidth(cell) > 0 ? m_facts[i]->heightForWidth(cell)
                                                                                     : m_facts[i]->sizeHint().height());
            for (std::size_t i = start; apply && i < std::min(m_facts.size(), start + columns); ++i)
                m_facts[i]->setGeometry(static_cast<int>(i - start) * (cell + kGap), y, cell, rowHeight);
            y += rowHeight + kGap;
        }
        return std::max(0, y - kGap);
    }
    std::vector<QWidget*> m_facts;
};

QWidget* fact(const QString& title, const QString& value, const std::string& symbol, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("skills.catalog.fact");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::s);
    QLabel* icon = ui::symbolLabel(symbol, Theme::violet(), 11, box);
    icon->setFixedWidth(16);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QWidget(box);
    auto* stack = SkillWidgets::column(words, 1);
    stack->addWidget(new ui::ThemedLabel(title, Theme::Font::caption(), Theme::textSecondary(), words));
    auto* shown = new ui::ThemedLabel(value, Theme::Font::body(), Theme::text(), words);
    shown->setObjectName("skills.catalog.fact.value");
    shown->setWordWrap(true);
    stack->addWidget(shown);
    row->addWidget(words, 1);
    box->setAccessibleName(title + ": " + value);
    return box;
}

QWidget* schemaCard(const QString& title, const JSONSchema& schema, int maxHeight, const char* name, QWidget* parent) {
    auto* card = new ui::Card(nullptr, 16, parent);
    card->contentLayout()->setSpacing(Theme::Space::s);
    card->contentLayout()->addWidget(new ui::SectionHeader(title, std::nullopt, nullptr, card));
    auto* code = new ui::CodeBlock(text(schema.raw().serialized(true)), maxHeight, card);
    code->setObjectName(name);
    card->contentLayout()->addWidget(code);
    return card;
}

} // namespace

std::vector<std::pair<QString, QString>> ToolManifestDetail::facts(const ToolManifest& manifest) {
    QStringList permissions;
    for (const DesktopPermission permission : manifest.macPermissions)
        permissions << ui::ManageText::permissionTitle(permission);
    return {
        {"Side effect", ui::ManageText::sideEffectLabel(manifest.sideEffect)},
        {"Dry run", manifest.supportsDryRun ? "Supported: can show what would change" : "Not supported"},
        {"Repeat safely", manifest.idempotent ? "Yes, may be retried" : "No, never retried automatically"},
        {"Time limit", text(ui::Format::duration(manifest.defaultTimeoutSeconds))},
        {"Output", manifest.outputIsUntrusted ? "Treated as untrusted data" : "Produced by TARQ itself"},
        {"Linux permissions", permissions.isEmpty() ? QStringLiteral("None") : permissions.join(", ")},
    };
}

ToolManifestDetail::ToolManifestDetail(const ToolManifest& manifest, QWidget* parent) : QWidget(parent) {
    setObjectName("skills.catalog.manifest");
    auto* layout = SkillWidgets::column(this, Theme::Space::m);
    auto* overview = new ui::Card(nullptr, 16, this);
    overview->contentLayout()->setSpacing(Theme::Space::m);
    auto* heading = new QWidget(overview);
    // The tier goes under the names when the detail is too narrow for both.
    auto* headingRow = new ui::FoldingRow(Theme::Space::m, Theme::Space::s);
    heading->setLayout(headingRow);
    auto* names = new QWidget(heading);
    auto* namesColumn = SkillWidgets::column(names, 2);
    auto* title = new ui::ThemedLabel(text(manifest.name), Theme::Font::title(), Theme::text(), names);
    title->setObjectName("skills.catalog.name");
    title->setWordWrap(true);
    namesColumn->addWidget(title);
    auto* identity = new ui::ThemedLabel(text(manifest.identifier + " · " + manifest.version), Theme::Font::monoSmall(),
                                         Theme::textTertiary(), names);
    identity->setObjectName("skills.catalog.identity");
    identity->setSelectable(true);
    identity->setWordWrap(true);
    namesColumn->addWidget(identity);
    headingRow->addWidget(names, 1);
    auto* badge = new ui::TierBadge(manifest.defaultTier, heading);
    badge->setObjectName("skills.catalog.badge");
    headingRow->addWidget(badge);
    overview->contentLayout()->addWidget(heading);
    auto* summary = new ui::ThemedLabel(text(manifest.summary), Theme::Font::body(), Theme::text(), overview);
    summary->setObjectName("skills.catalog.summary");
    summary->setWordWrap(true);
    overview->contentLayout()->addWidget(summary);
    auto* grid = new FactGrid(overview);
    const std::array<const char*, 6> symbols{"bolt", "eye", "arrow.clockwise", "timer", "shield.lefthalf.filled", "lock"};
    std::size_t index = 0;
    for (const auto& [factTitle, value] : facts(manifest))
        grid->add(fact(factTitle, value, symbols[index++], grid));
    overview->contentLayout()->addWidget(grid);
    layout->addWidget(overview);
    layout->addWidget(schemaCard("Input schema", manifest.inputSchema, 280, "skills.catalog.input", this));
    layout->addWidget(schemaCard("Output schema", manifest.outputSchema, 220, "skills.catalog.output", this));
    layout->addStretch(1);
}

ToolCatalog::ToolCatalog(SkillsModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName("skills.catalog");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::l);

    auto* listColumn = new ui::SideColumn(kLeastListWidth, kListWidth, this);
    auto* listLayout = SkillWidgets::column(listColumn, Theme::Space::s);
    auto* searchBox = new QFrame(listColumn);
    searchBox->setObjectName("skills.catalog.searchBox");
    const auto paintBox = [searchBox] {
        searchBox->setStyleSheet(QStringLiteral("QFrame#skills\\.catalog\\.searchBox { background: %1; border: 1px solid %2; "
                                                "border-radius: 6px; }")
                                     .arg(Theme::surface().current().name(QColor::HexArgb),
                                          Theme::stroke().current().name(QColor::HexArgb)));
    };
    paintBox();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, searchBox, paintBox);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 4, 8, 4);
    searchRow->setSpacing(6);
    searchRow->addWidget(ui::symbolLabel("magnifyingglass", Theme::textTertiary(), 13, searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName("skills.catalog.search");
    ui::typed::markSearch(m_search);
    m_search->setAccessibleName("Search tools");
    m_search->setPlaceholderText("Search tools");
    m_search->setFrame(false);
    m_search->setClearButtonEnabled(true);
    m_search->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    searchRow->addWidget(m_search, 1);
    listLayout->addWidget(searchBox);

    m_scroll = SkillWidgets::scrollArea("skills.catalog.list", listColumn);
    listLayout->addWidget(m_scroll, 1);
    auto* pinned = new FamilyHeader(m_scroll->viewport());
    pinned->setObjectName("skills.catalog.pinned");
    pinned->hide();
    m_pinned = pinned;
    row->addWidget(listColumn);

    m_detail = new ui::ShownPageStack(this);
    auto* emptyCard = new ui::Card(nullptr, 16, m_detail);
    emptyCard->setObjectName("skills.catalog.empty");
    auto* empty = new ui::EmptyState("wrench.and.screwdriver", "No tool matches", "Change the search to see the catalog.",
                                     std::nullopt, nullptr, emptyCard);
    empty->setMinimumHeight(260);
    emptyCard->contentLayout()->addWidget(empty);
    m_detail->addWidget(emptyCard);
    m_detailScroll = new ui::ColumnScroll(m_detail);
    m_detailScroll->setObjectName("skills.catalog.detail");
    scheduler::applyFormColors(m_detailScroll->verticalScrollBar());
    m_detail->addWidget(m_detailScroll);
    row->addWidget(m_detail, 1);

    connect(m_search, &QLineEdit::textChanged, this, &ToolCatalog::refresh);
    connect(&m_model, &SkillsModel::manifestsChanged, this, &ToolCatalog::rebuildRows);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ToolCatalog::updatePinned);
    rebuildRows();
}

QString ToolCatalog::search() const {
    return m_search->text();
}

void ToolCatalog::setSearch(const QString& search) {
    m_search->setText(search);
}

void ToolCatalog::select(std::optional<std::string> identifier) {
    m_selected = std::move(identifier);
    refresh();
}

const ToolManifest* ToolCatalog::shownTool(const std::vector<ToolManifest>& manifests,
                                           const std::vector<CatalogGroup>& groups,
                                           const std::optional<std::string>& selected) {
    if (selected) {
        const auto found = std::ranges::find(manifests, *selected, &ToolManifest::identifier);
        if (found != manifests.end())
            return &*found;
    }
    if (groups.empty() || groups.front().tools.empty())
        return nullptr;
    return groups.front().tools.front();
}

const ToolManifest* ToolCatalog::shownTool() const {
    return shownTool(m_model.manifests(), m_model.catalog(search().toStdString()), m_selected);
}

void ToolCatalog::rebuildRows() {
    m_rowOf.clear();
    m_headerOf.clear();
    m_rows = new QWidget();
    m_rows->setObjectName("skills.catalog.rows");
    auto* layout = SkillWidgets::column(m_rows, 1);
    layout->setContentsMargins(0, 0, Theme::Space::s, 0);
    for (const CatalogGroup& group : m_model.catalog({})) {
        auto* header = new FamilyHeader(m_rows);
        header->setObjectName("skills.catalog.section." + text(group.family));
        header->display(text(group.family), static_cast<int>(group.tools.size()));
        m_headerOf.emplace(group.family, header);
        layout->addWidget(header);
        for (const ToolManifest* manifest : group.tools) {
            auto* row = new ToolRow(*manifest, m_rows);
            const std::string identifier = manifest->identifier;
            connect(row, &QAbstractButton::clicked, this, [this, identifier] { select(identifier); });
            m_rowOf.emplace(identifier, row);
            layout->addWidget(row);
        }
    }
    layout->addStretch(1);
    m_scroll->setWidget(m_rows);
    m_rows->setAutoFillBackground(false);
    m_pinned->raise();
    m_detailShown.clear();
    refresh();
}

void ToolCatalog::refresh() {
    const std::vector<CatalogGroup> groups = m_model.catalog(search().toStdString());
    for (auto& [family, header] : m_headerOf)
        header->setVisible(false);
    for (auto& [identifier, row] : m_rowOf)
        row->setVisible(false);
    for (const CatalogGroup& group : groups) {
        if (auto header = m_headerOf.find(group.family); header != m_headerOf.end()) {
            static_cast<FamilyHeader*>(header->second)->display(text(group.family), static_cast<int>(group.tools.size()));
            header->second->setVisible(true);
        }
        for (const ToolManifest* manifest : group.tools)
            if (auto row = m_rowOf.find(manifest->identifier); row != m_rowOf.end())
                row->second->setVisible(true);
    }
    const ToolManifest* shown = shownTool(m_model.manifests(), groups, m_selected);
    for (auto& [identifier, row] : m_rowOf)
        static_cast<ToolRow*>(row)->setSelectedRow(shown && identifier == shown->identifier);
    if (!shown) {
        m_detail->setCurrentIndex(0);
        m_detailShown.clear();
    } else if (shown->identifier != m_detailShown) {
        m_detailShown = shown->identifier;
        m_detailScroll->setWidget(new ToolManifestDetail(*shown));
        m_detailScroll->widget()->setAutoFillBackground(false);
        m_detail->setCurrentIndex(1);
    } else {
        m_detail->setCurrentIndex(1);
    }
    updatePinned();
}

void ToolCatalog::updatePinned() {
    auto* pinned = static_cast<FamilyHeader*>(m_pinned);
    const int top = m_scroll->verticalScrollBar()->value();
    if (!m_rows || top <= 0) {
        pinned->hide();
        return;
    }
    // The last header that reaches the pinned strip names the rows under it;
    // the strip covers it as it comes up.
    const int reach = top + pinned->sizeHint().height();
    QString family;
    int count = 0;
    for (const auto& [name, header] : m_headerOf) {
        if (!header->isVisible() || header->y() > reach)
            continue;
        if (family.isEmpty() || header->y() > m_headerOf.at(family.toStdString())->y()) {
            auto* shownHeader = static_cast<FamilyHeader*>(header);
            family = text(name);
            count = shownHeader->findChild<QLabel*>("skills.catalog.count")->text().toInt();
        }
    }
    if (family.isEmpty()) {
        pinned->hide();
        return;
    }
    pinned->display(family, count);
    pinned->setGeometry(0, 0, m_scroll->viewport()->width(), pinned->sizeHint().height());
    pinned->setVisible(true);
    pinned->raise();
}

QString ToolCatalog::pinnedFamily() const {
    return m_pinned->isVisible() ? static_cast<FamilyHeader*>(m_pinned)->family() : QString();
}

void ToolCatalog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updatePinned();
}

} // namespace tarq::features::skills
