#include "features/workflow/studio/PaletteView.h"

#include "features/workflow/StepStyles.h"
#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/Badges.h"
#include "ui/Divider.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/manage/ManageText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using Field = WorkflowStudioModel::Field;

namespace {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The symbol on a soft tile of its colour.
class SymbolTile : public QWidget {
public:
    SymbolTile(std::string symbol, const ui::ThemeColor& color, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_color(color) {
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor soft = m_color.current();
        soft.setAlphaF(0.15f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(soft);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        painter.drawPixmap(QRect(6, 6, 12, 12),
                           ui::Icons::pixmap(m_symbol, m_color.current(), 12, devicePixelRatioF()));
    }

private:
    std::string m_symbol;
    ui::ThemeColor m_color;
};

struct SideEffectLook {
    const char* symbol;
    const ui::ThemeColor& color;
};

SideEffectLook sideEffectLook(SideEffect effect) {
    switch (effect) {
    case SideEffect::read:
        return {"eye", Theme::success()};
    case SideEffect::write:
        return {"pencil", Theme::blue()};
    case SideEffect::external:
        return {"paperplane", Theme::warning()};
    case SideEffect::destructive:
        return {"flame", Theme::danger()};
    case SideEffect::privileged:
        return {"lock.open", Theme::danger()};
    }
    std::unreachable();
}

ui::ThemedLabel* makeHeader(const QString& title, QWidget* parent) {
    auto* label = new ui::ThemedLabel(title.toUpper(), Theme::Font::captionStrong(), Theme::textSecondary(),
                                      parent);
    label->setObjectName("workflow.palette.header");
    label->setContentsMargins(8, 6, 8, 6);
    return label;
}

// A header on the raised surface, so rows scrolling under it are hidden.
class PinnedHeader : public ui::ThemedLabel {
public:
    explicit PinnedHeader(QWidget* parent)
        : ui::ThemedLabel(QString(), Theme::Font::captionStrong(), Theme::textSecondary(), parent) {
        setObjectName("workflow.palette.pinned");
        setContentsMargins(8, 6, 8, 6);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter(this).fillRect(rect(), Theme::surfaceRaised().current());
        ui::ThemedLabel::paintEvent(event);
    }
};

} // namespace

PaletteView::PaletteView(WorkflowStudioModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName("workflow.palette");
    setFixedSize(kSize);
    ui::repaintOnAppearanceChange(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    bar->setSpacing(6);
    bar->addWidget(ui::symbolLabel("magnifyingglass", Theme::textTertiary(), 14, this));
    m_search = new QLineEdit(this);
    m_search->setObjectName("workflow.palette.search");
    ui::typed::markSearch(m_search);
    m_search->setPlaceholderText("Search steps, tools and agents");
    m_search->setAccessibleName(m_search->placeholderText());
    m_search->setFont(Theme::Font::body());
    m_search->setFrame(false);
    ui::themeTextField(m_search);
    bar->addWidget(m_search, 1);
    column->addLayout(bar);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    // Which branch of the selected parallel step the new step goes into.
    m_branchRow = new QWidget(this);
    auto* branchLine = new QHBoxLayout(m_branchRow);
    branchLine->setContentsMargins(12, 8, 12, 8);
    branchLine->setSpacing(8);
    branchLine->addWidget(new ui::ThemedLabel("Add into branch", Theme::Font::caption(),
                                              Theme::textSecondary(), m_branchRow));
    m_branch = new QComboBox(m_branchRow);
    m_branch->setObjectName("workflow.palette.branch");
    m_branch->setAccessibleName("Branch the new step goes into");
    branchLine->addWidget(m_branch, 1);
    column->addWidget(m_branchRow);
    connect(m_branch, &QComboBox::activated, this, [this](int index) {
        if (const auto location = m_model.inspectedStep())
            m_model.chooseBranch(location->step.id, m_branch->itemText(index).toStdString());
    });

    m_scroll = studioScrollArea(this);
    m_scroll->setObjectName("workflow.palette.list");
    column->addWidget(m_scroll, 1);
    m_pinned = new PinnedHeader(m_scroll->viewport());
    m_pinned->hide();
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &PaletteView::syncPinned);

    connect(m_search, &QLineEdit::textChanged, this, &PaletteView::rebuild);
    // Return adds what the search has narrowed down to one entry.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (const auto only = paletteLists(m_model, m_search->text().toStdString()).onlyItem())
            add(*only);
    });
    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        if (field == Field::rows || field == Field::workflowID || field == Field::manifests ||
            field == Field::agents)
            rebuild();
        if (field == Field::selection || field == Field::document)
            syncBranch();
    });
    rebuild();
    syncBranch();
}

// Asked only where there is a choice: a parallel step of two branches or more.
void PaletteView::syncBranch() {
    const auto location = m_model.inspectedStep();
    const auto* parallel =
        location ? std::get_if<tarq::workflow::ParallelStep>(&location->step.kind) : nullptr;
    const bool asked = parallel && parallel->branches.size() > 1;
    m_branchRow->setVisible(asked);
    if (!asked)
        return;
    const QSignalBlocker blocker(m_branch);
    m_branch->clear();
    for (const auto& branch : parallel->branches)
        m_branch->addItem(qt(branch.name));
    m_branch->setCurrentText(qt(m_model.insertionBranch().value_or(std::string())));
}

void PaletteView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::surfaceRaised().current());
}

void PaletteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Typing goes to the search at once.
    QTimer::singleShot(0, m_search, [search = m_search] { search->setFocus(Qt::PopupFocusReason); });
}

void PaletteView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (isWindow())
        m_model.setShowPalette(false);
}

void PaletteView::rebuild() {
    const QString query = m_search->text();
    const PaletteLists lists = paletteLists(m_model, query.toStdString());
    auto* holder = new QWidget(m_scroll);
    m_headers.clear();
    const auto header = [this](const QString& title, QWidget* parent) {
        return m_headers.emplace_back(makeHeader(title, parent)).data();
    };
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(8, 0, 8, 8);
    column->setSpacing(2);

    const auto row = [&](const std::string& symbol, const ui::ThemeColor& color, const QString& title,
                         const QString& subtitle, QWidget* badges, const QString& name,
                         PaletteItem item) {
        auto* button = new StudioRowButton(holder);
        if (!name.isEmpty())
            button->setObjectName(name);
        button->setAccessibleName(title);
        auto* line = new QHBoxLayout(button);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(8);
        line->addWidget(new SymbolTile(symbol, color, button), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* titleLabel = new ui::ThemedLabel(title, Theme::Font::bodyStrong(), Theme::text(), button);
        titleLabel->setTextFormat(Qt::PlainText);
        texts->addWidget(titleLabel);
        if (!subtitle.isEmpty()) {
            // Two whole lines at most, the second ending in an ellipsis.
            auto* sub = new StudioClampedLabel(subtitle, Theme::Font::caption(), Theme::textSecondary(), 2, button);
            sub->setObjectName("workflow.palette.subtitle");
            texts->addWidget(sub);
        }
        if (badges) {
            badges->setParent(button);
            // Wide badges are cut rather than widening every row past the popup.
            badges->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            texts->addWidget(badges, 0, Qt::AlignLeft);
        }
        line->addLayout(texts, 1);
        line->addWidget(ui::symbolLabel("plus.circle", Theme::textTertiary(), 14, button), 0, Qt::AlignTop);
        passClicksThrough(button);
        connect(button, &QAbstractButton::clicked, this, [this, item = std::move(item)] { add(item); });
        column->addWidget(button);
    };

    if (!lists.templates.empty()) {
        column->addWidget(header("Flow and data", holder));
        for (const StepTemplate item : lists.templates) {
            const auto category = templateCategory(item);
            row(CategoryStyle::symbolForKind(templateKind(item), category), CategoryStyle::of(category).color,
                qt(title(item)), qt(summary(item)), nullptr,
                QStringLiteral("workflow.palette.kind.") + qt(rawValue(item)), item);
        }
    }
    if (!lists.profiles.empty()) {
        column->addWidget(header("Agents", holder));
        for (const auto& profile : lists.profiles) {
            QString subtitle = qt(profile.role);
            if (!profile.model.model.empty())
                subtitle += QStringLiteral(" · ") + qt(profile.model.model);
            row("sparkles", Theme::violet(), qt(profile.name), subtitle, nullptr, {}, profile);
        }
    }
    for (const auto& [family, tools] : lists.tools) {
        column->addWidget(header(qt(family), holder));
        for (const auto& manifest : tools) {
            auto* badges = new QWidget;
            auto* badgeRow = new QHBoxLayout(badges);
            badgeRow->setContentsMargins(0, 0, 0, 0);
            badgeRow->setSpacing(4);
            badgeRow->addWidget(new ui::TierBadge(manifest.defaultTier, badges));
            const auto look = sideEffectLook(manifest.sideEffect);
            badgeRow->addWidget(new ui::Pill(ui::ManageText::sideEffectLabel(manifest.sideEffect), look.symbol, look.color,
                                             badges));
            row("wrench.and.screwdriver.fill", Theme::blue(), qt(manifest.identifier), qt(manifest.summary),
                badges, QStringLiteral("workflow.palette.tool.") + qt(manifest.identifier), manifest);
        }
    }
    if (lists.isEmpty()) {
        auto* none = new ui::ThemedLabel(noMatchText(query), Theme::Font::caption(), Theme::textTertiary(),
                                         holder);
        none->setObjectName("workflow.palette.none");
        none->setTextFormat(Qt::PlainText);
        none->setContentsMargins(16, 16, 16, 16);
        none->setWordWrap(true);
        column->addWidget(none);
    }
    column->addStretch(1);
    m_scroll->setWidget(holder);
    syncPinned();
}

void PaletteView::syncPinned() {
    const int top = m_scroll->verticalScrollBar()->value();
    ui::ThemedLabel* current = nullptr;
    ui::ThemedLabel* next = nullptr;
    for (const auto& header : m_headers) {
        if (!header)
            continue;
        if (header->y() > top) {
            next = header;
            break;
        }
        current = header;
    }
    if (!current || current->y() == top) {
        m_pinned->hide();
        return;
    }
    m_pinned->setText(current->text());
    const int height = current->height();
    const int y = next ? std::min(0, next->y() - top - height) : 0;
    m_pinned->setGeometry(current->x(), y, current->width(), height);
    m_pinned->show();
    m_pinned->raise();
}

void PaletteView::add(const PaletteItem& item) {
    if (m_model.add(item)) {
        m_model.setShowPalette(false);
        if (isWindow())
            hide();
    }
}

} // namespace tarq::features::workflow
