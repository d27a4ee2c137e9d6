#include "features/settings/SettingsView.h"

#include "features/settings/DiagnosticsPane.h"
#include "features/settings/GeneralPane.h"
#include "features/settings/PrivacyPane.h"
#include "features/settings/ProvidersPane.h"
#include "features/settings/StoragePane.h"
#include "features/settings/UpdatesPane.h"

#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/Buttons.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::settings {

namespace {

constexpr int kSymbolPixels = 12;
constexpr int kSymbolFrame = 18;

QString objectNameOf(SettingsTab tab) {
    const auto raw = rawValue(tab);
    return QStringLiteral("settings.tab.") +
           QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// The sidebar's column on the surface colour.
class Sidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ui::Theme::surface().current());
    }
};

} // namespace

SettingsSidebarRow::SettingsSidebarRow(SettingsTab tab, QWidget* parent)
    : QAbstractButton(parent), m_tab(tab) {
    setCheckable(true);
    setText(title(tab));
    // Drawn as written; Qt would read an "&" in the text as a mnemonic marker.
    setAccessibleName(title(tab));
    setObjectName(objectNameOf(tab));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    ui::focusFollowsClick(*this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui::repaintOnAppearanceChange(this);
}

void SettingsSidebarRow::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    setToolTip(compact ? title(m_tab) : QString());
    updateGeometry();
    update();
}

QSize SettingsSidebarRow::sizeHint() const {
    const QFontMetrics metrics(ui::Theme::Font::bodyStrong());
    const int height = std::max(metrics.height(), kSymbolPixels) + 2 * 7;
    if (m_compact)
        return {8 + kSymbolFrame + 8, height};
    return {8 + kSymbolFrame + 8 + metrics.horizontalAdvance(text()) + 8, height};
}

void SettingsSidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, ui::Theme::accentSoft().current());
    } else if (underMouse()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, ui::Theme::accentSoft().withOpacity(0.4));
    }
    const QColor color =
        selected ? ui::Theme::violet().current() : ui::Theme::textSecondary().current();
    const QRect symbolBox = m_compact
                                ? QRect((width() - kSymbolFrame) / 2, 0, kSymbolFrame, height())
                                : QRect(8, 0, kSymbolFrame, height());
    const QPixmap icon =
        ui::Icons::pixmap(symbol(m_tab), color, kSymbolPixels, devicePixelRatioF());
    painter.drawPixmap(symbolBox.center().x() - kSymbolPixels / 2 + 1,
                       (height() - kSymbolPixels) / 2, kSymbolPixels, kSymbolPixels, icon);
    if (!m_compact) {
        painter.setPen(color);
        painter.setFont(ui::Theme::Font::bodyStrong());
        const QRect textBox(8 + kSymbolFrame + 8, 0, width() - (8 + kSymbolFrame + 8) - 8,
                            height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
    }
    if (hasFocus()) {
        painter.setPen(QPen(ui::Theme::violet().current(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

SettingsView::SettingsView(SettingsServices services, SettingsTab tab,
                           std::optional<ProviderID> expandCatalogFor, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_tab(tab),
      m_expandCatalogFor(std::move(expandCatalogFor)) {
    setObjectName("settings");
    // Each setting is stored as its field is left; a key waits for its own Save (ProviderCard).
    ui::typed::markCountedElsewhere(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new Sidebar(this);
    m_sidebar = sidebar;
    sidebar->setObjectName("settings.sidebar");
    sidebar->setFixedWidth(kSidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(2);
    auto* heading = new ui::ThemedLabel(tr("Settings"), ui::Theme::Font::title(),
                                        ui::Theme::text(), sidebar);
    heading->setObjectName("settings.title");
    heading->setContentsMargins(8, 0, 8, 12);
    heading->setAccessibleName(tr("Settings"));
    m_heading = heading;
    column->addWidget(heading);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const auto each : kAllSettingsTabs) {
        auto* button = new SettingsSidebarRow(each, sidebar);
        button->setChecked(each == m_tab);
        group->addButton(button);
        m_rows.push_back(button);
        column->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, each] { select(each); });
    }
    column->addStretch(1);
    row->addWidget(sidebar);

    row->addWidget(new ui::Divider(Qt::Vertical, this));

    auto* detail = new QWidget(this);
    detail->setObjectName("settings.detail");
    m_detail = new QVBoxLayout(detail);
    m_detail->setContentsMargins(0, 0, 0, 0);
    m_detail->setSpacing(0);
    row->addWidget(detail, 1);
    ui::repaintOnAppearanceChange(this);
    showPane();
}

SettingsView::~SettingsView() = default;

void SettingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshCompact();
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    // A pane's least width changes with what it loads.
    if (event->type() == QEvent::LayoutRequest)
        refreshCompact();
    return QWidget::eventFilter(watched, event);
}

void SettingsView::refreshCompact() {
    int pane = 0;
    if (const auto* page = qobject_cast<const QScrollArea*>(m_pane); page && page->widget())
        pane = page->widget()->minimumSizeHint().width() +
               page->verticalScrollBar()->sizeHint().width();
    else if (m_pane)
        pane = m_pane->minimumSizeHint().width();
    setCompact(width() < kSidebarWidth + 1 + std::max(pane, kPaneLeastWidth));
}

void SettingsView::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    m_sidebar->setFixedWidth(compact ? kRailWidth : kSidebarWidth);
    const int side = compact ? 8 : 16;
    m_sidebar->layout()->setContentsMargins(side, 16, side, 16);
    // The pane's own header names the tab; the app's sidebar names the section.
    m_heading->setVisible(!compact);
    for (auto* row : m_rows)
        row->setCompact(compact);
}

void SettingsView::select(SettingsTab tab) {
    for (auto* row : m_rows)
        row->setChecked(row->tab() == tab);
    if (tab == m_tab)
        return;
    m_tab = tab;
    showPane();
    Q_EMIT tabChanged();
}

void SettingsView::showPane() {
    if (m_pane) {
        m_detail->removeWidget(m_pane);
        m_pane->hide();
        m_pane->deleteLater();
    }
    m_pane = makeSettingsPane(m_tab, m_services, m_expandCatalogFor, m_detail->parentWidget());
    m_detail->addWidget(m_pane);
    if (const auto* page = qobject_cast<const QScrollArea*>(m_pane); page && page->widget())
        page->widget()->installEventFilter(this);
    m_pane->show();
    refreshCompact();
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::Theme::canvas().current());
}

QWidget* makeSettingsPane(SettingsTab tab, const SettingsServices& services,
                          const std::optional<ProviderID>& expandCatalogFor, QWidget* parent) {
    switch (tab) {
    case SettingsTab::providers:
        return new ProvidersPane(services, expandCatalogFor, parent);
    case SettingsTab::general:
        return new GeneralPane(services, parent);
    case SettingsTab::updates:
        return new UpdatesPane(parent);
    case SettingsTab::diagnostics:
        return new DiagnosticsPane(services, parent);
    case SettingsTab::privacy:
        return new PrivacyPane(services, parent);
    case SettingsTab::storage:
        return new StoragePane(services, parent);
    }
    std::unreachable();
}

QWidget* makeSettingsSection(SettingsServices services, QWidget* parent) {
    return new SettingsView(std::move(services), SettingsTab::providers, std::nullopt, parent);
}

} // namespace tarq::features::settings
