#include "features/runs/detail/ToolEventDetail.h"

#include "features/runs/RunWidgets.h"
#include "features/runs/detail/ArtifactPathRow.h"
#include "features/runs/detail/DetailStyle.h"

#include "ui/Badges.h"
#include "ui/Counted.h"
#include "ui/Format.h"
#include "ui/ThemedLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace tarq::features::runs {

namespace {

bool isTrue(const JSONValue& data, std::string_view key) {
    const JSONValue* value = data.find(key);
    return value && value->isBool() && value->boolValue() == true;
}

// Monospaced, selectable text wrapped to the block's width (anywhere when a
// word is too long), as tall as its text, on the sunken surface.
class BlockText : public QTextEdit {
public:
    static constexpr int kPadding = 8;

    explicit BlockText(QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setFont(ui::Theme::Font::monoSmall());
        document()->setDocumentMargin(kPadding);
        setFocusPolicy(Qt::ClickFocus);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        const auto apply = [this] {
            setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; border: none;"
                                         " border-radius: 6px; selection-background-color: %3; }")
                              .arg(ui::Theme::surfaceSunken().current().name(QColor::HexArgb),
                                   ui::Theme::text().current().name(QColor::HexArgb),
                                   ui::Theme::accentSoft().current().name(QColor::HexArgb)));
        };
        apply();
        connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, apply);
    }
    void setShown(const QString& text) {
        setPlainText(text);
        m_measuredWidth = -1;
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (width != m_measuredWidth) {
            // Measured on a copy: the shown document keeps the width it is laid out at.
            std::unique_ptr<QTextDocument> copy(document()->clone());
            copy->setDefaultFont(font());
            copy->setDocumentMargin(kPadding);
            copy->setDefaultTextOption(document()->defaultTextOption());
            copy->setTextWidth(std::max(40, width));
            m_measuredWidth = width;
            m_measuredHeight = static_cast<int>(std::ceil(copy->size().height()));
        }
        return m_measuredHeight;
    }
    QSize sizeHint() const override { return {320, heightForWidth(width() > 0 ? width() : 320)}; }
    QSize minimumSizeHint() const override { return {80, QFontMetrics(font()).height() + 2 * kPadding}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        if (heightForWidth(width()) != height())
            updateGeometry();
    }

private:
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
};

} // namespace

std::vector<ToolBadge> toolEventBadges(const JSONValue& data) {
    std::vector<ToolBadge> badges;
    if (const JSONValue* tier = data.find("tier"); tier && (tier->isInt() || tier->isNumber()))
        if (const auto value = tier->intValue())
            if (const auto known = approvalTier(*value))
                badges.push_back({ToolBadge::Kind::tier, {}, known});
    if (const JSONValue* ms = data.find("durationMs"); ms && (ms->isInt() || ms->isNumber()))
        if (const auto value = ms->intValue())
            badges.push_back({ToolBadge::Kind::duration,
                              QString::fromStdString(ui::Format::duration(*value / 1000.0)), {}});
    if (isTrue(data, "dryRun"))
        badges.push_back({ToolBadge::Kind::dryRun, QStringLiteral("dry run"), {}});
    if (isTrue(data, "replayed"))
        badges.push_back({ToolBadge::Kind::replayed, QStringLiteral("stored result reused"), {}});
    if (isTrue(data, "truncated"))
        badges.push_back({ToolBadge::Kind::truncated, QStringLiteral("output was cut"), {}});
    return badges;
}

JSONValue resultData(const JSONValue& data) {
    if (const JSONValue* output = data.find("output"))
        return *output;
    JSONValue rest = data.isObject() ? data : JSONValue::object();
    for (const char* key : {"arguments", "callID", "toolID", "tier", "durationMs", "artifacts"})
        rest.remove(key);
    return rest;
}

std::vector<std::string> eventArtifactPaths(const JSONValue& data) {
    std::vector<std::string> paths;
    if (const JSONValue* list = data.find("artifacts"); list && list->asArray())
        for (const JSONValue& element : *list->asArray())
            if (const std::string* path = element.asString())
                paths.push_back(*path);
    return paths;
}

bool hasEventArtifacts(const JSONValue& data) {
    const JSONValue* list = data.find("artifacts");
    return list && list->asArray() && !list->asArray()->empty();
}

TextCut cutText(const QString& text, bool showAll) {
    TextCut cut;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = -1; // where the first kLimit clusters end
    while (graphemes.toNextBoundary() != -1) {
        ++cut.characters;
        if (cut.characters == TextCut::kLimit)
            end = graphemes.position();
    }
    cut.isLong = cut.characters > TextCut::kLimit;
    cut.shown = cut.isLong && !showAll ? text.left(end) + QStringLiteral("\n\u2026") : text;
    return cut;
}

QString showMoreTitle(const TextCut& cut, bool showAll) {
    return showAll ? QStringLiteral("Show less")
                   : QStringLiteral("Show more (%1)").arg(ui::counted(cut.characters, "character", "characters"));
}

struct ToolEventDetail::Block {
    QString text;
    BlockText* view = nullptr;
    QToolButton* toggle = nullptr; // long texts only
};

ToolEventDetail::ToolEventDetail(const RunEvent& event, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("runs.toolDetail"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    const JSONValue& data = event.data;

    const auto badges = toolEventBadges(data);
    if (!badges.empty()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        for (const ToolBadge& badge : badges) {
            QWidget* shown = nullptr;
            switch (badge.kind) {
            case ToolBadge::Kind::tier:
                shown = new ui::TierBadge(*badge.tier, this);
                break;
            case ToolBadge::Kind::duration:
                shown = new ui::Pill(badge.text, "timer", ui::Theme::textSecondary(), this);
                break;
            case ToolBadge::Kind::dryRun:
                shown = new ui::Pill(badge.text, "eye", ui::Theme::info(), this);
                break;
            case ToolBadge::Kind::replayed:
                shown = new ui::Pill(badge.text, "arrow.uturn.backward", ui::Theme::textSecondary(),
                                     this);
                break;
            case ToolBadge::Kind::truncated:
                shown = new ui::Pill(badge.text, "scissors", ui::Theme::warning(), this);
                break;
            }
            shown->setObjectName(QStringLiteral("runs.toolDetail.badge"));
            row->addWidget(shown);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    const JSONValue* arguments = data.find("arguments");
    addBlock(QStringLiteral("Arguments (secrets hidden)"),
             QString::fromStdString((arguments ? *arguments : JSONValue()).serialized(true)),
             QStringLiteral("runs.toolDetail.arguments"));
    if (event.kind == RunEvent::Kind::toolFinished) {
        const bool hasOutput = data.find("output") != nullptr;
        addBlock(hasOutput ? QStringLiteral("Output") : QStringLiteral("Recorded result"),
                 QString::fromStdString(resultData(data).serialized(true)),
                 QStringLiteral("runs.toolDetail.result"));
        if (!hasOutput) {
            auto* note = new ui::ThemedLabel(
                QStringLiteral("The full output of a call is given to the agent but not stored in "
                               "the history; this is the summary that was recorded."),
                ui::Theme::Font::caption(), ui::Theme::textTertiary(), this);
            note->setObjectName(QStringLiteral("runs.toolDetail.note"));
            note->setWordWrap(true);
            column->addWidget(note);
        }
    }
    if (hasEventArtifacts(data)) {
        auto* heading = new ui::ThemedLabel(QStringLiteral("Artifacts"), ui::Theme::Font::captionStrong(),
                                            ui::Theme::textSecondary(), this);
        heading->setObjectName(QStringLiteral("runs.toolDetail.artifacts"));
        column->addWidget(heading);
        for (const std::string& path : eventArtifactPaths(data))
            column->addWidget(new ArtifactPathRow(path, std::nullopt, std::nullopt, {}, this));
    }
    ui::repaintOnAppearanceChange(this);
}

ToolEventDetail::~ToolEventDetail() = default;

void ToolEventDetail::addBlock(const QString& title, const QString& text, const QString& name) {
    auto owned = std::make_unique<Block>(Block{text});
    Block* block = owned.get();
    auto* box = new QWidget(this);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* head = new QHBoxLayout();
    auto* heading = new ui::ThemedLabel(title, ui::Theme::Font::captionStrong(),
                                        ui::Theme::textSecondary(), box);
    heading->setObjectName(QStringLiteral("runs.toolDetail.title"));
    head->addWidget(heading);
    head->addStretch(1);
    auto* copy = new CopyButton(text, QStringLiteral("Copy"), box);
    copy->setObjectName(QStringLiteral("runs.toolDetail.copy"));
    head->addWidget(copy);
    column->addLayout(head);
    block->view = new BlockText(box);
    block->view->setObjectName(QStringLiteral("runs.toolDetail.text"));
    column->addWidget(block->view);
    const TextCut cut = cutText(text, m_showAll);
    block->view->setShown(cut.shown);
    if (cut.isLong) {
        block->toggle = linkButton(showMoreTitle(cut, m_showAll),
                                   QStringLiteral("runs.toolDetail.showMore"), box);
        connect(block->toggle, &QToolButton::clicked, this, [this] { setShowAll(!m_showAll); });
        column->addWidget(block->toggle, 0, Qt::AlignLeft);
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(box);
    m_blocks.push_back(std::move(owned));
}

void ToolEventDetail::setShowAll(bool showAll) {
    if (showAll == m_showAll)
        return;
    m_showAll = showAll;
    for (const auto& block : m_blocks) {
        if (!block->toggle)
            continue;
        const TextCut cut = cutText(block->text, showAll);
        block->view->setShown(cut.shown);
        block->toggle->setText(showMoreTitle(cut, showAll));
    }
    updateGeometry();
    Q_EMIT heightChanged();
}

void ToolEventDetail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::Theme::stroke().current(), 1));
    painter.setBrush(ui::Theme::surfaceRaised().current());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace tarq::features::runs
