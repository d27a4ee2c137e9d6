#include "features/code/studio/ToolDocCard.h"

#include "features/code/editor/EditorStyle.h"
#include "features/code/engine/CompletionEngine.h"
#include "features/code/studio/IconButton.h"

#include "ui/Badges.h"
#include "ui/Divider.h"
#include "ui/FlowLayout.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarq::features::code {

namespace {

namespace Theme = ui::Theme;

QString qt(const std::string& text) { return QString::fromStdString(text); }

ui::ThemedLabel* caption(const QString& text, const ui::ThemeColor& color, QWidget* parent) {
    auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), color, parent);
    label->setWordWrap(true);
    return label;
}

QFont semibold(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

QWidget* argumentEntry(const ToolDocCard::Argument& argument, QWidget* parent) {
    auto* entry = new QWidget(parent);
    entry->setObjectName(qt("code.toolDoc.argument." + argument.name));
    auto* column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    line->addWidget(new ui::ThemedLabel(qt(argument.name), semibold(Theme::Font::monoSmall()),
                                        Theme::text(), entry));
    line->addWidget(new ui::ThemedLabel(qt(argument.type), Theme::Font::monoSmall(), Theme::blue(), entry));
    if (argument.required)
        line->addWidget(new ui::ThemedLabel(QObject::tr("required"), Theme::Font::caption(),
                                            Theme::warning(), entry));
    line->addStretch(1);
    column->addLayout(line);
    if (!argument.description.empty())
        column->addWidget(caption(qt(argument.description), Theme::textSecondary(), entry));
    return entry;
}

} // namespace

std::vector<ToolDocCard::Argument> ToolDocCard::arguments(const ToolManifest& manifest) {
    const JSONValue& schema = manifest.inputSchema.raw();
    const auto order = CompletionEngine::propertyOrder(schema);
    std::vector<Argument> rows;
    if (order.names.empty())
        return rows;
    const JSONValue& properties = *schema.find("properties");
    for (std::size_t index = 0; index < order.names.size(); ++index) {
        const std::string& name = order.names[index];
        const JSONValue* property = properties.find(name);
        const JSONValue* description = property ? property->find("description") : nullptr;
        rows.push_back({name, CompletionEngine::typeDescription(property), index < order.requiredCount,
                        description && description->isString() ? *description->stringValue() : ""});
    }
    return rows;
}

QPoint ToolDocCard::origin(QSize parent) { return {std::max(kInset, parent.width() - kWidth - kInset), kInset}; }

ToolDocCard::ToolDocCard(const ToolManifest& manifest, std::function<void()> onClose, QWidget* parent)
    : QFrame(parent), m_manifest(manifest) {
    setObjectName("code.toolDoc");
    setAccessibleName(tr("Tool documentation"));
    setFixedWidth(kWidth);
    setAutoFillBackground(false);
    ui::repaintOnAppearanceChange(this);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 64));
    shadow->setBlurRadius(28); // a blur radius twice the shadow's radius
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* identifier = new ui::ThemedLabel(qt(manifest.identifier), semibold(Theme::Font::mono()),
                                           Theme::text(), this);
    identifier->setObjectName("code.toolDoc.identifier");
    identifier->setSelectable(true);
    header->addWidget(identifier, 0, Qt::AlignBaseline);
    auto* name = new ui::ElidedLabel(qt(manifest.name), Theme::Font::caption(), Theme::textSecondary(),
                                     Qt::ElideRight, this);
    name->setObjectName("code.toolDoc.name");
    header->addWidget(name, 1, Qt::AlignBaseline);
    auto* close = new IconButton("xmark", tr("Close the documentation"), "code.toolDoc.close",
                                 std::move(onClose), this);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* summary = new ui::ThemedLabel(qt(manifest.summary), Theme::Font::body(), Theme::text(), this);
    summary->setObjectName("code.toolDoc.summary");
    summary->setWordWrap(true);
    column->addWidget(summary);

    // The badges wrap rather than cut a long tier name.
    auto* badgeRow = new QWidget(this);
    badgeRow->setObjectName("code.toolDoc.badges");
    auto* badges = new ui::FlowLayout(badgeRow, 8, 6);
    badges->addWidget(new ui::TierBadge(manifest.defaultTier, badgeRow));
    auto* sideEffect = new ui::Pill(tr("side effect: ") + qt(std::string(enumName(manifest.sideEffect))), "bolt",
                                    Theme::textSecondary(), badgeRow);
    sideEffect->setObjectName("code.toolDoc.sideEffect");
    badges->addWidget(sideEffect);
    if (manifest.supportsDryRun) {
        auto* dryRun = new ui::Pill(tr("dry run"), "eye", Theme::info(), badgeRow);
        dryRun->setObjectName("code.toolDoc.dryRun");
        badges->addWidget(dryRun);
    }
    column->addWidget(badgeRow);

    if (!manifest.macPermissions.empty()) {
        QStringList names;
        for (const auto permission : manifest.macPermissions)
            names << qt(std::string(enumName(permission)));
        auto* permissions = new QWidget(this);
        permissions->setObjectName("code.toolDoc.permissions");
        auto* line = new QHBoxLayout(permissions);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(5);
        line->addWidget(ui::symbolLabel("lock.shield", Theme::warning(), 12, permissions), 0, Qt::AlignTop);
        auto* text = caption(tr("Linux permissions: ") + names.join(", "), Theme::warning(), permissions);
        text->setObjectName("code.toolDoc.permissions.text");
        line->addWidget(text, 1);
        column->addWidget(permissions);
    }

    const auto rows = arguments(manifest);
    if (!rows.empty()) {
        column->addWidget(new ui::Divider(Qt::Horizontal, this));
        auto* heading = new ui::ThemedLabel(tr("Arguments"), Theme::Font::captionStrong(),
                                            Theme::textSecondary(), this);
        heading->setObjectName("code.toolDoc.argumentsHeading");
        column->addWidget(heading);
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName("code.toolDoc.arguments");
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        themeScrollArea(scroll, Theme::surfaceRaised());
        auto* list = new QWidget(scroll);
        list->setObjectName("code.toolDoc.argumentList");
        auto* entries = new QVBoxLayout(list);
        entries->setContentsMargins(0, 0, 4, 0);
        entries->setSpacing(5);
        for (const auto& row : rows)
            entries->addWidget(argumentEntry(row, list));
        entries->addStretch(1);
        scroll->setWidget(list);
        // As high as the entries need, never past 190: more scroll inside.
        list->setFixedWidth(kWidth - 24);
        list->adjustSize();
        list->setMinimumWidth(0);
        list->setMaximumWidth(QWIDGETSIZE_MAX);
        const int wanted = std::min(kArgumentsHeight, list->sizeHint().height());
        // In a short editor the list gives up height before the card is cut.
        scroll->setMinimumHeight(std::min(wanted, 48));
        scroll->setMaximumHeight(wanted);
        column->addWidget(scroll);
    }

    if (parent)
        parent->installEventFilter(this);
    place();
}

bool ToolDocCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void ToolDocCard::place() {
    const QSize parent = parentWidget() ? parentWidget()->size() : QSize(kWidth + 2 * kInset, 0);
    int height = heightForWidth(kWidth);
    if (height < 0)
        height = sizeHint().height();
    if (parentWidget())
        height = std::min(height, std::max(minimumSizeHint().height(), parent.height() - 2 * kInset));
    setFixedHeight(height);
    move(origin(parent));
    raise();
}

void ToolDocCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Theme::surfaceRaised().current());
    painter.setPen(QPen(Theme::strokeStrong().current(), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

} // namespace tarq::features::code
