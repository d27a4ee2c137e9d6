#include "features/agents/ToolsCard.h"

#include "features/agents/AgentsModel.h"
#include "features/agents/TriStateBox.h"

#include "ui/Badges.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace tarq::features::agents {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Whether the pattern's family is `family`: the text before its first ".",
// for a pattern that does not start with one.
bool isOfFamily(std::string_view pattern, std::string_view family) {
    return pattern.substr(0, pattern.find('.')) == family;
}

const ui::ThemeColor& sideEffectColor(SideEffect effect) {
    switch (effect) {
    case SideEffect::read:
        return Theme::success();
    case SideEffect::write:
        return Theme::blue();
    case SideEffect::external:
        return Theme::warning();
    case SideEffect::destructive:
    case SideEffect::privileged:
        return Theme::danger();
    }
    std::unreachable();
}

} // namespace

void RaisedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Theme::Radius::m, Theme::Radius::m);
    painter.fillPath(shape, Theme::surfaceRaised().current());
}

RowButton::RowButton(QWidget* parent) : QAbstractButton(parent) {
    // Buttons hand ButtonText down; the labels inside are themed on WindowText.
    setForegroundRole(QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void RowButton::adopt(QWidget* child) { child->setAttribute(Qt::WA_TransparentForMouseEvents); }

void RowButton::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::violet().withOpacity(0.5), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

ToolsCard::ToolsCard(AgentsModel& model, std::vector<std::string> fallbackPatterns, bool readOnly,
                     std::set<std::string> expanded, QWidget* parent)
    : ui::Card(nullptr, 16, parent), m_model(model), m_fallback(std::move(fallbackPatterns)),
      m_readOnly(readOnly), m_expanded(std::move(expanded)) {
    setObjectName("agents.editor.tools");
    auto* column = contentLayout();
    column->setSpacing(12);
    auto* header = new ui::SectionHeader("Tools this agent is handed", QString(" "), nullptr, this);
    m_subtitle = header->findChild<ui::ThemedLabel*>("header.subtitle");
    m_subtitle->setObjectName("agents.editor.tools.subtitle");
    column->addWidget(header);

    m_everything = new ThemedCheckBox("Every tool, including tools and skills added later", this);
    m_everything->setObjectName("agents.editor.tools.everything");
    m_everything->setFont(Theme::Font::bodyStrong());
    m_everything->setEnabled(!m_readOnly);
    column->addWidget(m_everything);
    auto* note = new ui::Explanation("Stored as the pattern *. Turn it off to choose family by family.", this);
    note->setContentsMargins(24, 0, 0, 0);
    column->addWidget(note);
    connect(m_everything, &QCheckBox::clicked, this, [this](bool on) {
        setPatterns(ToolGrantTree::setEverything(on, patterns(), m_all));
    });

    auto* panel = new RaisedPanel(this);
    m_list = new QVBoxLayout(panel);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    column->addWidget(panel);

    m_stored = new ui::ThemedLabel({}, Theme::Font::monoSmall(), Theme::textTertiary(), this);
    m_stored->setObjectName("agents.editor.tools.patterns");
    m_stored->setAccessibleName("Stored patterns");
    m_stored->setWordWrap(true);
    m_stored->setMaximumHeight(QFontMetrics(Theme::Font::monoSmall()).lineSpacing() * 3 + 2);
    column->addWidget(m_stored);

    connect(&m_model, &AgentsModel::manifestsChanged, this, &ToolsCard::rebuild);
    connect(&m_model, &AgentsModel::draftChanged, this, &ToolsCard::refresh);
    rebuild();
}

const std::vector<std::string>& ToolsCard::patterns() const {
    return m_model.draft() ? m_model.draft()->toolPatterns : m_fallback;
}

void ToolsCard::setPatterns(std::vector<std::string> patterns) {
    m_model.editDraft([&](AgentProfile& draft) { draft.toolPatterns = std::move(patterns); });
}

void ToolsCard::toggleExpanded(const std::string& family) {
    auto found = m_rows.find(family);
    if (found == m_rows.end())
        return;
    if (!m_expanded.erase(family))
        m_expanded.insert(family);
    auto& row = found->second;
    const bool open = m_expanded.contains(family);
    if (open && !row.toolsBox) {
        buildToolRows(row);
        row.decided = false; // its new tool boxes start off
    }
    if (row.toolsBox)
        row.toolsBox->setVisible(open);
    row.chevron->setPixmap(ui::Icons::pixmap(open ? "chevron.down" : "chevron.right",
                                             Theme::textTertiary().current(), 10,
                                             devicePixelRatioF()));
    refresh();
}

void ToolsCard::rebuild() {
    m_all = m_model.toolIDs();
    while (auto* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rows.clear();
    m_decided = false;
    auto* panel = m_list->parentWidget();
    for (auto& [family, tools] : ToolGrantTree::families(m_all)) {
        FamilyRow row;
        row.tools = tools;
        auto* line = new QWidget(panel);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(12, 7, 12, 7);
        layout->setSpacing(8);
        row.box = new TriStateBox(TriState::off, line);
        row.box->setObjectName(qs("agents.editor.tools.family." + family));
        row.box->setAccessibleName(qs("All " + family + " tools"));
        row.box->setEnabled(!m_readOnly);
        layout->addWidget(row.box);
        auto* expand = new RowButton(line);
        expand->setObjectName(qs("agents.editor.tools.expand." + family));
        expand->setAccessibleName(qs(family));
        auto* face = new QHBoxLayout(expand);
        face->setContentsMargins(0, 0, 0, 0);
        face->setSpacing(8);
        row.chevron = new QLabel(expand);
        row.chevron->setFixedWidth(12);
        face->addWidget(row.chevron);
        auto* name = new ui::ThemedLabel(qs(family), Theme::Font::mono(), Theme::text(), expand);
        face->addWidget(name);
        row.whole = new ui::Pill("whole family", {}, Theme::violet(), expand);
        row.whole->setObjectName(qs("agents.editor.tools.whole." + family));
        face->addWidget(row.whole);
        face->addStretch(1);
        auto* count = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::textSecondary(), expand);
        count->setObjectName(qs("agents.editor.tools.count." + family));
        row.count = count;
        face->addWidget(count);
        for (QWidget* child : {static_cast<QWidget*>(row.chevron), static_cast<QWidget*>(name),
                               static_cast<QWidget*>(row.whole), static_cast<QWidget*>(count)})
            expand->adopt(child);
        layout->addWidget(expand, 1);
        m_list->addWidget(line);

        const std::string key = family;
        connect(row.box, &QAbstractButton::clicked, this, [this, key] {
            // The box shows the family's state for the current patterns (every
            // change of the draft refreshes it); a mixed family turns on.
            const bool on = m_rows.at(key).box->state() != TriState::on;
            setPatterns(ToolGrantTree::setFamily(key, on, patterns(), m_all));
        });
        connect(expand, &QAbstractButton::clicked, this, [this, key] { toggleExpanded(key); });

        auto& placed = m_rows[family] = std::move(row);
        const bool open = m_expanded.contains(family);
        if (open)
            buildToolRows(placed);
        placed.chevron->setPixmap(ui::Icons::pixmap(open ? "chevron.down" : "chevron.right",
                                                    Theme::textTertiary().current(), 10,
                                                    devicePixelRatioF()));
        auto* divider = new ui::Divider(Qt::Horizontal, panel);
        divider->setWindowOpacity(0.5);
        m_list->addWidget(divider);
    }
    refresh();
}

void ToolsCard::buildToolRows(FamilyRow& row) {
    auto* panel = m_list->parentWidget();
    row.toolsBox = new QWidget(panel);
    auto* column = new QVBoxLayout(row.toolsBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto& manifests = m_model.manifests();
    for (const auto& tool : row.tools) {
        const auto manifest = std::ranges::find(manifests, tool, &ToolManifest::identifier);
        auto* line = new QWidget(row.toolsBox);
        line->setObjectName(qs("agents.editor.tools.row." + tool));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(44, 5, 12, 5);
        layout->setSpacing(8);
        layout->setAlignment(Qt::AlignTop);
        auto* box = new TriStateBox(TriState::off, line);
        box->setObjectName(qs("agents.editor.tools.tool." + tool));
        box->setAccessibleName(qs(tool));
        box->setEnabled(!m_readOnly);
        layout->addWidget(box, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        text->setSpacing(2);
        auto* head = new QHBoxLayout();
        head->setSpacing(6);
        head->addWidget(new ui::ThemedLabel(qs(tool), Theme::Font::monoSmall(), Theme::text(), line));
        if (manifest != manifests.end()) {
            head->addWidget(new ui::Pill(ui::ManageText::sideEffectLabel(manifest->sideEffect), "bolt",
                                         sideEffectColor(manifest->sideEffect), line));
            head->addWidget(new ui::TierBadge(manifest->defaultTier, line));
        }
        head->addStretch(1);
        text->addLayout(head);
        if (manifest != manifests.end()) {
            auto* summary = new ui::ThemedLabel(qs(manifest->summary), Theme::Font::caption(),
                                                Theme::textSecondary(), line);
            summary->setWordWrap(true);
            summary->setMaximumHeight(QFontMetrics(Theme::Font::caption()).lineSpacing() * 2 + 2);
            text->addWidget(summary);
        }
        layout->addLayout(text, 1);
        column->addWidget(line);
        connect(box, &QAbstractButton::clicked, this, [this, tool] {
            const auto& current = patterns();
            setPatterns(ToolGrantTree::setTool(tool, !ToolGrantTree::allows(tool, current), current, m_all));
        });
        row.toolBoxes.emplace_back(tool, box);
    }
    // The tool rows stand right under their family's row.
    const int at = m_list->indexOf(row.box->parentWidget());
    m_list->insertWidget(at + 1, row.toolsBox);
}

void ToolsCard::refresh() {
    const auto& current = patterns();
    const bool everything = std::ranges::find(current, "*") != current.end();
    // Only families a changed pattern can reach are asked again, so a click
    // costs one family, not the card. An identifier or a wildcard reaches only
    // its own family's tools; "*" and a wildcard whose prefix starts with "."
    // may reach any.
    std::vector<std::string> sorted = current;
    if (!std::ranges::is_sorted(sorted))
        std::ranges::sort(sorted);
    std::vector<std::string> changed;
    std::ranges::set_symmetric_difference(sorted, m_decidedFrom, std::back_inserter(changed));
    bool all = !m_decided;
    std::set<std::string, std::less<>> reached;
    for (const auto& pattern : changed) {
        if (pattern == "*" || pattern.starts_with('.'))
            all = true;
        else
            reached.insert(ToolGrantTree::family(pattern));
    }
    AgentProfile holder;
    for (auto& [family, row] : m_rows) {
        if (row.decided && !all && !reached.contains(family))
            continue;
        holder.toolPatterns.clear();
        for (const auto& pattern : sorted)
            if (pattern == "*" || pattern.starts_with('.') || isOfFamily(pattern, family))
                holder.toolPatterns.push_back(pattern);
        std::vector<bool> allowed;
        allowed.reserve(row.tools.size());
        std::size_t inFamily = 0;
        for (const auto& tool : row.tools) {
            allowed.push_back(holder.allows(tool));
            inFamily += allowed.back() ? 1 : 0;
        }
        row.box->setState(inFamily == 0                 ? TriState::off
                          : inFamily == row.tools.size() ? TriState::on
                                                         : TriState::mixed);
        row.count->setText(QString::number(inFamily) + QStringLiteral(" / ") +
                           QString::number(row.tools.size()));
        row.whole->setVisible(everything || std::ranges::find(holder.toolPatterns, family + ".*") !=
                                                holder.toolPatterns.end());
        // The tool boxes were made from row.tools, in its order.
        for (std::size_t at = 0; at < row.toolBoxes.size(); ++at)
            row.toolBoxes[at].second->setState(allowed[at] ? TriState::on : TriState::off);
        row.inFamily = inFamily;
        row.decided = true;
    }
    m_decided = true;
    m_decidedFrom = std::move(sorted);
    std::size_t handed = 0;
    for (const auto& [family, row] : m_rows)
        handed += row.inFamily;
    m_subtitle->setText(QString::number(handed) + QStringLiteral(" of ") + QString::number(m_all.size()) +
                        QStringLiteral(" tools. Each call is still checked against your grants and "
                                       "approved by tier."));
    m_everything->setChecked(everything);
    std::string shown;
    const auto join = [&shown](const std::vector<std::string>& patterns) {
        std::size_t length = 0;
        for (const auto& pattern : patterns)
            length += pattern.size() + 2;
        shown.reserve(length);
        for (const auto& pattern : patterns) {
            if (!shown.empty())
                shown += "  ";
            shown += pattern;
        }
    };
    // The card writes normalised lists; only others' edits need normalising here.
    if (ToolGrantTree::isNormalized(current))
        join(current);
    else
        join(ToolGrantTree::normalized(current));
    m_stored->setText(qs(shown));
}

} // namespace tarq::features::agents
