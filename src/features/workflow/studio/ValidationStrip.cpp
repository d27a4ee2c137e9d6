#include "features/workflow/studio/ValidationStrip.h"

#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/Divider.h"
#include "ui/Icons.h"
#include "ui/LazyRowList.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <unordered_map>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
namespace wf = tarq::workflow;
using Field = WorkflowStudioModel::Field;
using Severity = wf::WorkflowDiagnostic::Severity;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QHBoxLayout* tightRow(QWidget* owner, int spacing) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

void setSymbol(QLabel* label, const std::string& symbol, const ui::ThemeColor& color, int pixels) {
    label->setPixmap(ui::Icons::pixmap(symbol, color.current(), pixels, label->devicePixelRatioF()));
}

constexpr int kRowPaddingX = 12;
constexpr int kRowPaddingY = 4;
constexpr int kRowSpacing = 6;
constexpr int kIconSize = 12;

bool isError(const wf::WorkflowDiagnostic& problem) { return problem.severity == Severity::error; }

// What a row shows of a problem; its position in the source may move alone.
bool showsTheSame(const wf::WorkflowDiagnostic& a, const wf::WorkflowDiagnostic& b) {
    return a.severity == b.severity && a.stepID == b.stepID && a.message == b.message;
}

// One problem of the list: icon, step id and message, updated in place.
class ProblemRow : public StudioRowButton {
public:
    explicit ProblemRow(QWidget* parent = nullptr) : StudioRowButton(parent) {
        auto* line = tightRow(this, kRowSpacing);
        line->setContentsMargins(kRowPaddingX, kRowPaddingY, kRowPaddingX, kRowPaddingY);
        m_icon = new QLabel(this);
        m_icon->setFixedWidth(kIconSize);
        line->addWidget(m_icon, 0, Qt::AlignTop);
        m_step = new ui::ThemedLabel({}, Theme::Font::monoSmall(), Theme::violet(), this);
        m_step->setTextFormat(Qt::PlainText);
        line->addWidget(m_step, 0, Qt::AlignTop);
        m_text = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::text(), this);
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        line->addWidget(m_text, 1);
        passClicksThrough(this);
    }

    void showProblem(const wf::WorkflowDiagnostic& problem) {
        if (!m_shown || isError(*m_shown) != isError(problem))
            setSymbol(m_icon, isError(problem) ? "xmark.octagon.fill" : "exclamationmark.triangle.fill",
                      isError(problem) ? Theme::danger() : Theme::warning(), kIconSize);
        m_step->setVisible(problem.stepID.has_value());
        if (problem.stepID)
            m_step->setText(qt(*problem.stepID));
        m_text->setText(qt(problem.message));
        setAccessibleName(problemText(problem));
        setAccessibleDescription(problem.stepID ? QStringLiteral("Selects the step") : QString());
        m_shown = problem;
    }

    // The row's height at `width` for `problem`, as its layout gives it,
    // known without a widget.
    static int heightFor(const wf::WorkflowDiagnostic& problem, int width) {
        int textWidth = width - 2 * kRowPaddingX - kIconSize - kRowSpacing;
        int tallest = kIconSize;
        if (problem.stepID) {
            const QFontMetrics mono(Theme::Font::monoSmall());
            textWidth -= mono.horizontalAdvance(qt(*problem.stepID)) + kRowSpacing;
            tallest = std::max(tallest, mono.height());
        }
        return std::max(tallest, wrappedHeight(Theme::Font::caption(), qt(problem.message), textWidth)) +
               2 * kRowPaddingY;
    }

private:
    QLabel* m_icon;
    ui::ThemedLabel* m_step;
    ui::ThemedLabel* m_text;
    std::optional<wf::WorkflowDiagnostic> m_shown;
};

// The strip's line: the summary at the left, the size at the right and the
// message (the refused edit or the first problem) between them, on one row
// while the message keeps kMessageLeast beside both. A narrower line puts the
// message on a row of its own under the summary and the size, and one too
// narrow for those two side by side gives each of the three a row, so no
// count, size or message is ever cut to a few letters. Rows are centred
// vertically; the size keeps to the right.
class StripLine : public QLayout {
public:
    static constexpr int kMessageLeast = 160;

    StripLine(QWidget* line, QWidget* summary, QWidget* refused, QWidget* first, QWidget* size)
        : QLayout(line) {
        for (QWidget* widget : {summary, refused, first, size})
            addWidget(widget);
    }
    ~StripLine() override {
        for (QLayoutItem* item : m_items)
            delete item;
    }

    void addItem(QLayoutItem* item) override { m_items.push_back(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count())
            return nullptr;
        QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
        m_items.erase(m_items.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins margins = contentsMargins();
        const auto placed = arrange(width - margins.left() - margins.right());
        int bottom = 0;
        for (const auto& [item, rect] : placed)
            bottom = std::max(bottom, rect.bottom() + 1);
        return bottom + margins.top() + margins.bottom();
    }
    QSize sizeHint() const override {
        int width = 0;
        int height = 0;
        for (QLayoutItem* item : shown()) {
            width += (width ? spacing() : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        const QMargins margins = contentsMargins();
        return {width + margins.left() + margins.right(),
                height + margins.top() + margins.bottom()};
    }
    QSize minimumSize() const override {
        int width = 0;
        for (QLayoutItem* item : shown())
            width = std::max(width, item == message() ? least(item) : item->sizeHint().width());
        const QMargins margins = contentsMargins();
        width += margins.left() + margins.right();
        return {width, heightForWidth(width)};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        const QRect inner = rect.marginsRemoved(contentsMargins());
        for (const auto& [item, placedRect] : arrange(inner.width()))
            item->setGeometry(placedRect.translated(inner.topLeft()));
    }

private:
    std::vector<QLayoutItem*> shown() const {
        std::vector<QLayoutItem*> items;
        for (QLayoutItem* item : m_items)
            if (!item->isEmpty())
                items.push_back(item);
        return items;
    }
    QLayoutItem* summary() const { return m_items[0]->isEmpty() ? nullptr : m_items[0]; }
    QLayoutItem* message() const {
        for (QLayoutItem* item : {m_items[1], m_items[2]})
            if (!item->isEmpty())
                return item;
        return nullptr;
    }
    QLayoutItem* size() const { return m_items[3]->isEmpty() ? nullptr : m_items[3]; }
    static int least(QLayoutItem* item) {
        return std::min(item->sizeHint().width(), kMessageLeast);
    }
    static int heightAt(QLayoutItem* item, int width) {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }

    // Where each shown item goes in a line `width` wide, from its top left.
    std::vector<std::pair<QLayoutItem*, QRect>> arrange(int width) const {
        struct Cell {
            QLayoutItem* item;
            int x;
            int width;
        };
        std::vector<std::vector<Cell>> rows;
        const int gap = spacing();
        QLayoutItem* lead = summary();
        QLayoutItem* text = message();
        QLayoutItem* tail = size();
        const int leadWidth = lead ? lead->sizeHint().width() : 0;
        const int tailWidth = tail ? tail->sizeHint().width() : 0;
        const int ends = leadWidth + tailWidth + (lead && tail ? gap : 0);
        const auto tailCell = [&] { return Cell{tail, width - tailWidth, tailWidth}; };
        if (ends + (text ? least(text) + gap : 0) <= width) {
            std::vector<Cell> row;
            if (lead)
                row.push_back({lead, 0, leadWidth});
            if (text) {
                const int x = lead ? leadWidth + gap : 0;
                row.push_back({text, x, width - x - (tail ? tailWidth + gap : 0)});
            }
            if (tail)
                row.push_back(tailCell());
            rows.push_back(std::move(row));
        } else if (ends <= width) {
            std::vector<Cell> row;
            if (lead)
                row.push_back({lead, 0, leadWidth});
            if (tail)
                row.push_back(tailCell());
            rows.push_back(std::move(row));
            if (text)
                rows.push_back({{text, 0, width}});
        } else {
            for (QLayoutItem* item : {lead, text})
                if (item)
                    rows.push_back({{item, 0, item == text ? width : std::min(leadWidth, width)}});
            if (tail)
                rows.push_back({tailCell()});
        }
        std::vector<std::pair<QLayoutItem*, QRect>> placed;
        int top = 0;
        for (const auto& row : rows) {
            int height = 0;
            for (const Cell& cell : row)
                height = std::max(height, heightAt(cell.item, cell.width));
            for (const Cell& cell : row) {
                const int itemHeight = std::min(height, heightAt(cell.item, cell.width));
                placed.emplace_back(cell.item,
                                    QRect(std::max(0, cell.x), top + (height - itemHeight) / 2,
                                          std::min(cell.width, width), itemHeight));
            }
            top += height + spacing() / 2;
        }
        return placed;
    }

    std::vector<QLayoutItem*> m_items; // summary, refused, first problem, size
};

} // namespace

// The problems in list order (errors, then warnings), one row each,
// identified by position. A new list changes only the rows that differ.
class ProblemListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setProblems(std::vector<wf::WorkflowDiagnostic> problems) {
        const int before = static_cast<int>(m_problems.size());
        const int after = static_cast<int>(problems.size());
        const int common = std::min(before, after);
        if (after < before) {
            beginRemoveRows({}, after, before - 1);
            m_problems.resize(static_cast<std::size_t>(after));
            endRemoveRows();
        }
        // Changed rows among those kept, told as runs of neighbours.
        int first = -1;
        const auto tell = [&](int end) {
            if (first >= 0)
                Q_EMIT dataChanged(index(first), index(end - 1));
            first = -1;
        };
        for (int row = 0; row < common; ++row) {
            auto& held = m_problems[static_cast<std::size_t>(row)];
            const bool differs = !showsTheSame(held, problems[static_cast<std::size_t>(row)]);
            held = std::move(problems[static_cast<std::size_t>(row)]);
            if (!differs)
                tell(row);
            else if (first < 0)
                first = row;
        }
        tell(common);
        if (after > before) {
            beginInsertRows({}, before, after - 1);
            for (int row = before; row < after; ++row)
                m_problems.push_back(std::move(problems[static_cast<std::size_t>(row)]));
            endInsertRows();
        }
    }

    const wf::WorkflowDiagnostic& problem(int row) const {
        return m_problems[static_cast<std::size_t>(row)];
    }

    // Heights measured once per text and width: a diagnosis that shifts the
    // rows measures only texts it has not shown before.
    int height(int row, int width) {
        if (width != m_measuredWidth) {
            m_heights.clear();
            m_measuredWidth = width;
        }
        const auto& shown = problem(row);
        const std::string key = shown.stepID ? *shown.stepID + '\n' + shown.message : '\n' + shown.message;
        const auto found = m_heights.find(key);
        if (found != m_heights.end())
            return found->second;
        return m_heights.emplace(key, ProblemRow::heightFor(shown, width)).first->second;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_problems.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return problemText(problem(index.row()));
    }

private:
    std::vector<wf::WorkflowDiagnostic> m_problems;
    std::unordered_map<std::string, int> m_heights;
    int m_measuredWidth = -1;
};

ValidationStrip::ValidationStrip(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName("workflow.validation");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* line = new QWidget(this);

    m_summary = new StudioRowButton(line);
    m_summary->setObjectName("workflow.validation.summary");
    m_summary->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* summary = tightRow(m_summary, 12);
    summary->setContentsMargins(4, 2, 4, 2);
    m_cleanIcon = ui::symbolLabel("checkmark.circle.fill", Theme::success(), 13, m_summary);
    m_clean = new ui::ThemedLabel("No problem found", Theme::Font::captionStrong(), Theme::success(),
                                  m_summary);
    m_clean->setObjectName("workflow.validation.clean");
    auto* clean = new QWidget(m_summary);
    auto* cleanRow = tightRow(clean, 4);
    cleanRow->addWidget(m_cleanIcon);
    cleanRow->addWidget(m_clean);
    summary->addWidget(clean);
    m_counts = new QWidget(m_summary);
    auto* counts = tightRow(m_counts, 12);
    const auto count = [&](QLabel*& icon, ui::ThemedLabel*& text, const char* name) {
        auto* pair = new QWidget(m_counts);
        auto* pairRow = tightRow(pair, 4);
        icon = new QLabel(pair);
        text = new ui::ThemedLabel({}, Theme::Font::captionStrong(), Theme::textTertiary(), pair);
        text->setObjectName(name);
        pairRow->addWidget(icon);
        pairRow->addWidget(text);
        counts->addWidget(pair);
    };
    count(m_errorIcon, m_errors, "workflow.validation.errors");
    count(m_warningIcon, m_warnings, "workflow.validation.warnings");
    m_chevron = new QLabel(m_counts);
    m_chevron->setObjectName("workflow.validation.chevron");
    counts->addWidget(m_chevron);
    summary->addWidget(m_counts);
    passClicksThrough(m_summary);
    connect(m_summary, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });

    m_refused = new QWidget(line);
    auto* refused = tightRow(m_refused, 6);
    refused->addWidget(ui::symbolLabel("hand.raised.fill", Theme::warning(), 13, m_refused), 0,
                       Qt::AlignTop);
    m_refusedText = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::warning(), m_refused);
    m_refusedText->setObjectName("workflow.validation.refused");
    m_refusedText->setWordWrap(true);
    m_refusedText->setTextFormat(Qt::PlainText);
    m_refusedText->setMaximumHeight(QFontMetrics(Theme::Font::caption()).lineSpacing() * 2 + 2);
    refused->addWidget(m_refusedText, 1);
    auto* dismiss = new StudioIconButton("xmark", "Dismiss", m_refused);
    dismiss->setObjectName("workflow.validation.dismiss");
    dismiss->setColor(Theme::textTertiary());
    connect(dismiss, &QToolButton::clicked, this, [this] { m_model.setEditMessage(std::nullopt); });
    refused->addWidget(dismiss);

    m_first = new StudioRowButton(line);
    m_first->setObjectName("workflow.validation.first");
    auto* first = tightRow(m_first, 0);
    first->setContentsMargins(4, 2, 4, 2);
    m_firstText = new StudioElidedLabel(Theme::Font::caption(), Theme::textSecondary(), m_first);
    m_firstText->setObjectName("workflow.validation.first.text");
    first->addWidget(m_firstText);
    passClicksThrough(m_first);
    connect(m_first, &QAbstractButton::clicked, this, [this] {
        if (const auto problem = firstProblem(m_model))
            focus(*problem);
    });

    m_size = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::textTertiary(), line);
    m_size->setObjectName("workflow.validation.size");
    auto* row = new StripLine(line, m_summary, m_refused, m_first, m_size);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    column->addWidget(line);

    m_listDivider = new ui::Divider(Qt::Horizontal, this);
    column->addWidget(m_listDivider);
    m_problems = new ProblemListModel(this);
    m_list = new ui::LazyRowList(this);
    m_list->setObjectName("workflow.validation.list");
    studioScrollBars(m_list);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setMaximumHeight(kListHeight);
    m_list->setFocusPolicy(Qt::NoFocus); // its rows take the focus
    m_list->setModel(m_problems);
    ui::LazyRowList::Delegate rows;
    rows.id = [](const QModelIndex& index) { return QString::number(index.row()); };
    rows.objectName = [](const QModelIndex&) { return QStringLiteral("workflow.validation.problem"); };
    rows.height = [this](const QModelIndex& index, int width) { return m_problems->height(index.row(), width); };
    rows.make = [this](const QModelIndex& index) -> QWidget* {
        auto* row = new ProblemRow;
        row->showProblem(m_problems->problem(index.row()));
        const int position = index.row();
        connect(row, &QAbstractButton::clicked, this, [this, position] {
            if (position < m_problems->rowCount())
                focus(m_problems->problem(position));
        });
        return row;
    };
    rows.update = [this](QWidget* widget, const QModelIndex& index) {
        static_cast<ProblemRow*>(widget)->showProblem(m_problems->problem(index.row()));
    };
    m_list->setDelegate(std::move(rows));
    column->addWidget(m_list);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        if (field == Field::diagnostics) {
            sync();
        } else if (field == Field::editMessage) {
            sync();
        } else if (field == Field::graph) {
            syncSize();
        }
    });
    sync();
}

void ValidationStrip::setExpanded(bool expanded) {
    m_expanded = expanded;
    sync();
}

void ValidationStrip::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::surface().current());
}

void ValidationStrip::sync() {
    const auto errors = m_model.errors();
    const auto warnings = m_model.warnings();
    const bool problems = !errors.empty() || !warnings.empty();
    m_summary->setEnabled(problems);
    m_summary->setFocusPolicy(problems ? Qt::StrongFocus : Qt::NoFocus);
    m_clean->parentWidget()->setVisible(!problems);
    m_counts->setVisible(problems);
    if (problems) {
        const auto& errorColor = errors.empty() ? Theme::textTertiary() : Theme::danger();
        const auto& warningColor = warnings.empty() ? Theme::textTertiary() : Theme::warning();
        m_errors->setText(errorsText(errors.size()));
        m_errors->setColor(errorColor);
        setSymbol(m_errorIcon, "xmark.octagon.fill", errorColor, 12);
        m_warnings->setText(warningsText(warnings.size()));
        m_warnings->setColor(warningColor);
        setSymbol(m_warningIcon, "exclamationmark.triangle.fill", warningColor, 12);
        setSymbol(m_chevron, m_expanded ? "chevron.down" : "chevron.up", Theme::textTertiary(), 10);
    }
    // Its face is child labels, which a screen reader does not read as the button's name.
    m_summary->setAccessibleName(problems ? m_errors->text() + ", " + m_warnings->text() : m_clean->text());
    m_summary->setAccessibleDescription(!problems   ? QString()
                                        : m_expanded ? QStringLiteral("Hides the problem list")
                                                     : QStringLiteral("Shows the problem list"));
    m_summary->updateGeometry();

    const auto& message = m_model.editMessage();
    m_refused->setVisible(message.has_value());
    if (message)
        m_refusedText->setText(qt(*message));
    const auto first = firstProblem(m_model);
    m_first->setVisible(!message && !m_expanded && first.has_value());
    if (first) {
        m_firstText->setText(problemText(*first));
        m_first->setToolTip(m_firstText->text());
        m_first->setAccessibleName(m_firstText->text());
        m_first->setAccessibleDescription(first->stepID ? QStringLiteral("Selects the step") : QString());
    }
    syncSize();

    const bool listed = m_expanded && problems;
    m_listDivider->setVisible(listed);
    m_list->setVisible(listed);
    if (listed)
        syncList();
}

void ValidationStrip::syncSize() {
    m_size->setText(graphSizeText(m_model.graph().nodes.size(), m_model.graph().edges.size()));
}

void ValidationStrip::syncList() {
    auto all = m_model.errors();
    for (auto& warning : m_model.warnings())
        all.push_back(std::move(warning));
    m_problems->setProblems(std::move(all));
    // Laid out now, so that the rows in view have their widgets at once.
    if (layout())
        layout()->activate();
    m_list->settle();
    const int height = std::min(kListHeight, m_list->contentHeight());
    if (m_list->height() != height) {
        m_list->setFixedHeight(height);
        m_list->settle();
    }
}

void ValidationStrip::focus(const wf::WorkflowDiagnostic& problem) {
    if (problem.stepID)
        m_model.focus(*problem.stepID);
}

} // namespace tarq::features::workflow
