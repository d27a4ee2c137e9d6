#include "app/Sidebar.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarq::app {

using ui::AppSection;
namespace Theme = ui::Theme;

const std::vector<SidebarGroup>& sidebarGroups() {
    static const std::vector<SidebarGroup> groups{
        {"Work", {AppSection::dashboard, AppSection::chat, AppSection::workflows, AppSection::code}},
        {"Activity", {AppSection::runs, AppSection::scheduler}},
        {"Build", {AppSection::agents, AppSection::skills, AppSection::learn}},
        {"Control", {AppSection::permissions, AppSection::settings}},
    };
    return groups;
}

int sidebarBadge(const ui::AppModel& model, AppSection section) {
    if (section == AppSection::dashboard)
        return static_cast<int>(model.pendingApprovals().size() + model.pendingInteractions().size());
    if (section == AppSection::runs)
        return static_cast<int>(model.activeRuns().size());
    return 0;
}

namespace {

// A vendor's glyph with a red dot in its corner: the vendor refused the key.
class RefusedGlyph final : public ui::ProviderGlyph {
public:
    using ui::ProviderGlyph::ProviderGlyph;

protected:
    void paintEvent(QPaintEvent* event) override {
        ui::ProviderGlyph::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = width() * 0.2;
        painter.setPen(QPen(Theme::surface().current(), 1.5));
        painter.setBrush(Theme::danger().current());
        painter.drawEllipse(QPointF(width() - radius - 0.75, height() - radius - 0.75), radius, radius);
    }
};

} // namespace

static QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

SidebarRow::SidebarRow(AppSection section, QWidget* parent)
    : QAbstractButton(parent), m_section(section) {
    setObjectName("sidebar." + qtext(ui::rawValue(section)));
    setText(ui::title(section));
    setAccessibleName(ui::title(section));
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    ui::repaintOnAppearanceChange(this);
}

void SidebarRow::setBadge(int badge) {
    if (badge == m_badge)
        return;
    m_badge = badge;
    setAccessibleDescription(badge > 0 ? QString::number(badge) : QString());
    update();
}

void SidebarRow::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    setToolTip(compact ? text() : QString());
    updateGeometry();
    update();
}

QSize SidebarRow::sizeHint() const {
    return {m_compact ? 36 : 180, 30};
}

void SidebarRow::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void SidebarRow::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked())
        painter.setBrush(Theme::accentSoft().current());
    else if (m_hovered)
        painter.setBrush(Theme::surfaceSunken().current());
    else
        painter.setBrush(Qt::NoBrush);
    painter.setPen(hasFocus() ? QPen(Theme::violet().withOpacity(0.6), 1.5) : QPen(Qt::NoPen));
    painter.drawRoundedRect(box, Theme::Radius::s, Theme::Radius::s);

    const QColor symbolColor = isChecked() ? Theme::violet().current() : Theme::textSecondary().current();
    const int iconSize = 16;
    const QPixmap icon = ui::Icons::pixmap(ui::symbol(m_section), symbolColor, iconSize, devicePixelRatioF());
    if (m_compact) {
        painter.drawPixmap(QPoint((width() - iconSize) / 2, (height() - iconSize) / 2), icon);
        // The badge as a dot on the symbol's corner; its number is in the description.
        if (m_badge > 0) {
            painter.setPen(QPen(Theme::surface().current(), 1.5));
            painter.setBrush(Theme::violet().current());
            painter.drawEllipse(
                QPointF(width() / 2.0 + iconSize / 2.0, height() / 2.0 - iconSize / 2.0), 4, 4);
        }
        return;
    }
    painter.drawPixmap(QPoint(10, (height() - iconSize) / 2), icon);

    int right = width() - 10;
    if (m_badge > 0) {
        const QString number = QString::number(m_badge);
        QFont font = Theme::Font::captionStrong();
        const QFontMetrics metrics(font);
        const int badgeWidth = std::max(20, metrics.horizontalAdvance(number) + 12);
        const QRectF capsule(right - badgeWidth, (height() - 18) / 2.0, badgeWidth, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surfaceRaised().current());
        painter.drawRoundedRect(capsule, 9, 9);
        painter.setFont(font);
        painter.setPen(Theme::textSecondary().current());
        painter.drawText(capsule, Qt::AlignCenter, number);
        right -= badgeWidth + 6;
    }
    painter.setFont(isChecked() ? Theme::Font::bodyStrong() : Theme::Font::body());
    painter.setPen(Theme::text().current());
    const QRect textBox(10 + iconSize + 10, 0, right - (10 + iconSize + 10), height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(painter.font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

Sidebar::Sidebar(ui::AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName("sidebar");
    setMinimumWidth(190);
    setMaximumWidth(280);
    // A window lower than the rows (a small or scaled screen) scrolls the
    // column on its own, so the page beside it keeps the window's height and
    // scrolls in one place. A thin bar shows that more rows lie below and
    // takes the pointer there; the wheel scrolls it too, and a row that
    // takes the focus (Tab) is scrolled to.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("sidebar.scroll");
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const auto styleBar = [this] {
        m_scroll->setStyleSheet(
            QStringLiteral("QScrollArea { background: transparent; }"
                           " QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
                           " QScrollBar::handle:vertical { background: %2; border-radius: 3px;"
                           " min-height: 24px; margin: 1px; }"
                           " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                           " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                           " { background: transparent; }")
                .arg(kScrollBarWidth)
                .arg(Theme::strokeStrong().current().name(QColor::HexArgb)));
    };
    styleBar();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, styleBar);
    auto* content = new QWidget(m_scroll);
    content->setObjectName("sidebar.content");
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget switched it on
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(Theme::Space::s, Theme::Space::m, Theme::Space::s, 0);
    column->setSpacing(2);
    for (const auto& group : sidebarGroups()) {
        auto* header = new ui::ThemedLabel(group.title, Theme::Font::captionStrong(),
                                           Theme::textTertiary(), content);
        header->setContentsMargins(10, Theme::Space::m, 0, Theme::Space::xs);
        column->addWidget(header);
        m_headers.emplace_back(header, group.title);
        for (const AppSection section : group.sections) {
            auto* row = new SidebarRow(section, content);
            row->installEventFilter(this);
            // A click on the shown row leaves it shown: the selection never empties.
            connect(row, &QAbstractButton::clicked, this, [this, row] {
                m_model.setSection(row->section());
                showSelection();
            });
            column->addWidget(row);
            m_rows.push_back(row);
        }
    }
    column->addStretch(1);

    auto* strip = new QWidget(content);
    strip->setObjectName("sidebar.providers");
    m_strip = new QHBoxLayout(strip);
    m_strip->setContentsMargins(Theme::Space::m, Theme::Space::m, Theme::Space::m, Theme::Space::m);
    m_strip->setSpacing(6);
    column->addWidget(strip);

    connect(&model, &ui::AppModel::sectionChanged, this, &Sidebar::showSelection);
    connect(&model, &ui::AppModel::pendingApprovalsChanged, this, &Sidebar::showBadges);
    connect(&model, &ui::AppModel::pendingInteractionsChanged, this, &Sidebar::showBadges);
    connect(&model, &ui::AppModel::activeRunsChanged, this, &Sidebar::showBadges);
    connect(&model, &ui::AppModel::configuredProvidersChanged, this, &Sidebar::showProviders);
    ui::repaintOnAppearanceChange(this);
    showSelection();
    showBadges();
    showProviders();
}

SidebarRow* Sidebar::row(AppSection section) const {
    for (auto* row : m_rows)
        if (row->section() == section)
            return row;
    return nullptr;
}

void Sidebar::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    // A group keeps its gap without its title.
    for (auto& [header, title] : m_headers) {
        header->setText(compact ? QString() : title);
        header->setMinimumHeight(compact ? Theme::Space::m : 0);
        header->setMaximumHeight(compact ? Theme::Space::m : QWIDGETSIZE_MAX);
    }
    for (auto* row : m_rows)
        row->setCompact(compact);
    // In the rail the rows keep their width beside the bar.
    const int side = compact ? (kRailWidth - kScrollBarWidth - m_rows.front()->sizeHint().width()) / 2
                             : Theme::Space::s;
    m_scroll->widget()->layout()->setContentsMargins(side, Theme::Space::m, side, 0);
    showProviders();
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn)
        m_scroll->ensureWidgetVisible(static_cast<QWidget*>(watched), 0, 0);
    return QWidget::eventFilter(watched, event);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface().current());
    painter.setPen(Theme::stroke().current());
    painter.drawLine(width() - 1, 0, width() - 1, height());
}

void Sidebar::showSelection() {
    for (auto* row : m_rows)
        row->setChecked(row->section() == m_model.section());
}

void Sidebar::showBadges() {
    for (auto* row : m_rows)
        row->setBadge(sidebarBadge(m_model, row->section()));
}

void Sidebar::showProviders() {
    while (auto* item = m_strip->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_strip->setDirection(m_compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    const int margin = m_compact ? Theme::Space::xs : Theme::Space::m;
    m_strip->setContentsMargins(margin, Theme::Space::m, margin, Theme::Space::m);
    const auto& configured = m_model.configuredProviders();
    bool anyUnread = false;
    for (const auto& provider : ProviderID::all()) {
        // The one reading of the key that the Providers pane shows too.
        const services::KeyState key = m_model.keyState(provider);
        const bool unread = key.presence == services::KeyPresence::unreadable;
        anyUnread = anyUnread || unread;
        const bool stored = std::ranges::find(configured, provider) != configured.end();
        const bool refused = stored && !unread && m_model.isKeyRefused(provider);
        auto* glyph = refused ? new RefusedGlyph(provider, 18) : new ui::ProviderGlyph(provider, 18);
        glyph->setObjectName("sidebar.provider." + QString::fromStdString(provider.rawValue));
        const QString state = unread    ? ": key cannot be read now"
                              : refused ? ": key refused"
                              : stored  ? ": key stored"
                                        : ": no key";
        glyph->setToolTip(QString::fromStdString(provider.displayName()) + state);
        glyph->setAccessibleName(glyph->toolTip());
        auto* opacity = new QGraphicsOpacityEffect(glyph);
        opacity->setOpacity(stored ? 1.0 : unread ? 0.6 : 0.28);
        glyph->setGraphicsEffect(opacity);
        m_strip->addWidget(glyph, 0, Qt::AlignHCenter);
    }
    m_strip->addStretch(1);
    // A key that cannot be read may be stored: nobody is asked to add one then.
    if (configured.empty() && !anyUnread) {
        auto* add = new QPushButton(m_compact ? QString() : QString("Add a key"));
        add->setObjectName("sidebar.addKey");
        add->setAccessibleName("Add a key");
        if (m_compact) {
            add->setIcon(ui::Icons::icon("key", Theme::violet().current(), 16));
            add->setToolTip("Add a key");
        }
        add->setFlat(true);
        add->setCursor(Qt::PointingHandCursor);
        add->setFont(Theme::Font::caption());
        ui::themeFlatButton(add, Theme::violet());
        connect(add, &QPushButton::clicked, this, [this] { m_model.setSection(AppSection::settings); });
        m_strip->addWidget(add);
    }
}

} // namespace tarq::app
