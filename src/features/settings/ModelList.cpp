#include "features/settings/ModelList.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/manage/ManageText.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarq::features::settings {

namespace {

constexpr int kRightColumnWidth = 190;
constexpr std::size_t kUnplaced = static_cast<std::size_t>(-1); // a row not yet in the tab order

struct RoleLook {
    ModelRole role;
    const char* pill;
    const char* menu;
    const char* symbol;
    const ui::ThemeColor& (*color)();
};

const std::array<RoleLook, 3>& roleLooks() {
    static const std::array<RoleLook, 3> looks{{
        {ModelRole::defaultModel, "default", "Default model", "star.fill", &ui::Theme::violet},
        {ModelRole::planner, "planner", "Planner", "list.bullet.clipboard", &ui::Theme::blue},
        {ModelRole::verifier, "verifier", "Verifier", "checkmark.seal", &ui::Theme::success},
    }};
    return looks;
}

std::optional<ModelRef> services::AppSettings::*fieldOf(ModelRole role) {
    switch (role) {
    case ModelRole::defaultModel:
        return &services::AppSettings::defaultModel;
    case ModelRole::planner:
        return &services::AppSettings::plannerModel;
    case ModelRole::verifier:
        return &services::AppSettings::verifierModel;
    }
    std::unreachable();
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

bool holdsRole(const services::AppSettings& settings, const ModelInfo& model, ModelRole role) {
    const auto& ref = settings.*fieldOf(role);
    return ref && ref->provider == model.provider && ref->model == model.id;
}

void assignRole(services::AppSettings& settings, const ModelInfo& model, ModelRole role) {
    settings.*fieldOf(role) = ModelRef{model.provider, model.id};
}

ModelRow::ModelRow(ui::AppModel& app, ModelInfo info, QWidget* parent)
    : QWidget(parent), m_app(app), m_info(std::move(info)), m_useAs(new QToolButton(this)) {
    setObjectName(qs("settings.providers.model." + m_info.id));
    setAttribute(Qt::WA_Hover);
    setFixedHeight(kHeight);
    m_useAs->setObjectName(qs("settings.providers.model." + m_info.id + ".useAs"));
    m_useAs->setText(tr("Use as"));
    m_useAs->setAccessibleName(tr("Use as: %1").arg(qs(m_info.displayName)));
    m_useAs->setToolTip(
        tr("Make %1 the default, planner or verifier model").arg(qs(m_info.displayName)));
    m_useAs->setFocusPolicy(Qt::StrongFocus);
    m_useAs->setCursor(Qt::PointingHandCursor);
    m_useAs->setFont(ui::Theme::Font::caption());
    m_useAs->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The chevron after the words, as a menu's title shows it.
    m_useAs->setLayoutDirection(Qt::RightToLeft);
    m_useAs->setIconSize({10, 10});
    const auto paintChevron = [this] {
        m_useAs->setIcon(ui::Icons::icon("chevron.down", ui::Theme::violet().current(), 10));
    };
    paintChevron();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_useAs, paintChevron);
    m_useAs->installEventFilter(this);
    connect(m_useAs, &QToolButton::clicked, this, [this] { openUseAs(); });

    QStringList facts{qs(m_info.id), ui::ManageText::price(m_info)};
    facts << tr("context %1")
                 .arg(m_info.contextWindow ? qs(ui::Format::tokens(*m_info.contextWindow))
                                           : tr("unknown"));
    facts << (m_info.supportsTools ? tr("tools") : tr("no tools"));
    setAccessibleName(qs(m_info.displayName));
    setAccessibleDescription(facts.join(", "));
    connect(&app, &ui::AppModel::settingsChanged, this, qOverload<>(&QWidget::update));
}

QSize ModelRow::sizeHint() const {
    return {QWidget::sizeHint().width(), kHeight};
}

void ModelRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

void ModelRow::placeButton() {
    const QSize size = m_useAs->sizeHint();
    m_useAs->setGeometry(width() - size.width() - 4, (height() - size.height()) / 2, size.width(),
                         size.height());
}

bool ModelRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_useAs) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool plain =
                key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
            if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                          key->key() == Qt::Key_Menu || key->key() == Qt::Key_Down)) {
                openUseAs();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            update(); // the row shows where the keyboard is
        }
    }
    return QWidget::eventFilter(watched, event);
}

QMenu* ModelRow::openUseAs() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(m_useAs->objectName());
    for (const auto& look : roleLooks()) {
        auto* action = menu->addAction(tr(look.menu));
        action->setObjectName(qs(look.pill));
        const ModelRole role = look.role;
        connect(action, &QAction::triggered, this, [this, role] {
            m_app.editSettings(
                [&](services::AppSettings& settings) { assignRole(settings, m_info, role); });
            m_app.saveSettings();
        });
    }
    menu->popup(m_useAs->mapToGlobal(QPoint(0, m_useAs->height())));
    return menu;
}

void ModelRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& settings = m_app.settings();
    const qreal ratio = devicePixelRatioF();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect bounds = rect();
    const QRect row = bounds.adjusted(4, 6, -4, -6);
    if (underMouse() || m_useAs->hasFocus())
        painter.fillRect(bounds, ui::Theme::accentSoft().withOpacity(0.35));
    if (m_useAs->hasFocus()) {
        painter.setPen(QPen(ui::Theme::violet().withOpacity(0.8), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(m_useAs->geometry()).adjusted(-2, -1, 2, 1), 6, 6);
    }

    // The right column: price, then context and tools.
    const int rightEdge = m_useAs->geometry().left() - 12;
    const QRect right(rightEdge - kRightColumnWidth, row.top(), kRightColumnWidth, row.height());
    const QFontMetrics caption(ui::Theme::Font::caption());
    const int lineHeight = caption.height();
    painter.setFont(ui::Theme::Font::caption());
    painter.setPen(m_info.inputPricePerMTok ? ui::Theme::textSecondary().current()
                                            : ui::Theme::textTertiary().current());
    painter.drawText(QRect(right.left(), right.top(), right.width(), lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, ui::ManageText::price(m_info));
    const bool tools = m_info.supportsTools;
    const QString toolsText = tools ? tr("tools") : tr("no tools");
    const QColor toolsColor = tools ? ui::Theme::success().current() : ui::Theme::warning().current();
    const int toolsWidth = caption.horizontalAdvance(toolsText);
    const int second = right.top() + lineHeight + 1;
    painter.setPen(toolsColor);
    painter.drawText(QRect(right.right() - toolsWidth, second, toolsWidth, lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, toolsText);
    const QPixmap wrench = ui::Icons::pixmap(tools ? "wrench.and.screwdriver" : "wrench.and.screwdriver.fill",
                                             toolsColor, 10, ratio);
    const int wrenchLeft = right.right() - toolsWidth - 4 - 10;
    painter.drawPixmap(wrenchLeft, second + (lineHeight - 10) / 2, 10, 10, wrench);
    const QString context =
        tr("context ") + (m_info.contextWindow ? qs(ui::Format::tokens(*m_info.contextWindow))
                                               : QStringLiteral("—"));
    painter.setPen(ui::Theme::textTertiary().current());
    painter.drawText(QRect(right.left(), second, wrenchLeft - 6 - right.left(), lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, context);

    // The left column: name and pills, then the id.
    const int leftWidth = right.left() - 8 - row.left();
    const QFont strong = ui::Theme::Font::bodyStrong();
    const QFontMetrics strongMetrics(strong);
    std::vector<ui::CapsuleLabel::Look> pills;
    int pillsWidth = 0;
    for (const auto& look : roleLooks()) {
        if (!holdsRole(settings, m_info, look.role))
            continue;
        pills.push_back(ui::Pill::lookOf(tr(look.pill), look.symbol, look.color()));
        pillsWidth += ui::CapsuleLabel::sizeOf(pills.back(), pills.back().symbolPixels).width() + 6;
    }
    const int nameRoom = std::max(40, leftWidth - pillsWidth);
    const QString name = strongMetrics.elidedText(qs(m_info.displayName), Qt::ElideRight, nameRoom);
    painter.setFont(strong);
    painter.setPen(ui::Theme::text().current());
    const int firstHeight = strongMetrics.height();
    painter.drawText(QRect(row.left(), row.top(), nameRoom, firstHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, name);
    int x = row.left() + strongMetrics.horizontalAdvance(name) + 6;
    for (const auto& look : pills) {
        const QSize size = ui::CapsuleLabel::sizeOf(look, look.symbolPixels);
        ui::CapsuleLabel::paintSymbolCapsule(
            painter, QRect(QPoint(x, row.top() + (firstHeight - size.height()) / 2), size), look,
            ratio);
        x += size.width() + 6;
    }
    const QFont mono = ui::Theme::Font::monoSmall();
    painter.setFont(mono);
    painter.setPen(ui::Theme::textTertiary().current());
    const QFontMetrics monoMetrics(mono);
    painter.drawText(
        QRect(row.left(), row.top() + firstHeight + 1, leftWidth, monoMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        monoMetrics.elidedText(qs(m_info.id), Qt::ElideMiddle, leftWidth));

    // The divider under every row.
    painter.fillRect(QRect(bounds.left(), bounds.bottom(), bounds.width(), 1),
                     ui::Theme::stroke().withOpacity(0.5));
}

ModelListView::ModelListView(ui::AppModel& app, QWidget* parent)
    : QScrollArea(parent), m_app(app), m_column(new QWidget) {
    m_column->setObjectName("settings.providers.modelRows");
    setWidget(m_column);
    // The rows lie on the card itself, as setWidget would fill them in.
    m_column->setAutoFillBackground(false);
    // The rows are placed by hand: in a layout, each row shown would lay out
    // every row again at once.
    m_column->setFixedHeight(0);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Only the rows' buttons are stops; the list itself is no extra one.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // One style sheet for every row's button and the thin bar, in the theme's
    // colours, so it does not glare in the dark.
    const auto style = [this] {
        setStyleSheet(
            QStringLiteral(
                "QScrollArea { background: transparent; }"
                "QToolButton { color: %2; border: none; padding: 3px 6px; background: transparent; "
                "}"
                "QToolButton:hover { background: %3; border-radius: 6px; }"
                "QToolButton:focus { background: %3; border-radius: 6px; }"
                "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: "
                "24px; }"
                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; "
                "}")
                .arg(ui::Theme::strokeStrong().current().name(QColor::HexArgb),
                     ui::Theme::violet().current().name(),
                     ui::Theme::accentSoft().current().name(QColor::HexArgb)));
    };
    style();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, style);
    fitHeight();
}

void ModelListView::setCatalogue(const std::vector<ModelInfo>& catalogue) {
    m_catalogue.clear();
    for (const auto& model : catalogue)
        m_catalogue.emplace(model.id, model);
    if (dropUnlisted())
        reorder(false);
}

bool ModelListView::keeps(const ModelInfo& model) const {
    const auto found = m_catalogue.find(model.id);
    return found != m_catalogue.end() && found->second == model;
}

void ModelListView::setModels(std::vector<ModelInfo> models) {
    ++m_pass;
    m_rows.clear();
    std::vector<ModelRow*> listed;
    listed.reserve(models.size());
    std::unordered_map<std::string, int> repeated; // ids listed more than once, and how often
    bool inOrder = true;
    bool removed = false;
    std::size_t previous = 0;
    for (const ModelInfo& model : models) {
        std::string key = model.id;
        auto found = m_slots.find(key);
        if (found != m_slots.end() && found->second.pass == m_pass) {
            key.push_back('\0');
            key += std::to_string(++repeated[model.id]);
            found = m_slots.find(key);
        }
        if (found != m_slots.end() && !(found->second.row->info() == model)) {
            delete found->second.row;
            m_slots.erase(found);
            found = m_slots.end();
            removed = true;
        }
        if (found == m_slots.end()) {
            auto* row = new ModelRow(m_app, model, m_column);
            row->useAs()->installEventFilter(this);
            found = m_slots.emplace(std::move(key), Slot{row, kUnplaced}).first;
        }
        Slot& slot = found->second;
        slot.pass = m_pass;
        if (slot.order == kUnplaced || (!listed.empty() && slot.order <= previous))
            inOrder = false;
        previous = slot.order;
        listed.push_back(slot.row);
    }
    m_rows = std::move(listed);
    m_models = std::move(models);
    removed = dropUnlisted() || removed;
    if (!inOrder || removed)
        reorder(!inOrder);
    if (!inOrder)
        chainTabStops();
    placeRows();
    fitHeight();
}

bool ModelListView::dropUnlisted() {
    bool removed = false;
    for (auto at = m_slots.begin(); at != m_slots.end();) {
        ModelRow* row = at->second.row;
        if (at->second.pass == m_pass) {
            ++at;
        } else if (keeps(row->info())) {
            row->hide();
            ++at;
        } else {
            delete row;
            at = m_slots.erase(at);
            removed = true;
        }
    }
    return removed;
}

void ModelListView::reorder(bool listedFirst) {
    // Unlisted rows keep their relative order; with `listedFirst` they follow
    // the listed ones, which then stand in the list's order.
    std::vector<std::pair<std::size_t, Slot*>> ranked;
    ranked.reserve(m_slots.size());
    for (auto& [key, slot] : m_slots)
        ranked.emplace_back(slot.order, &slot);
    if (listedFirst) {
        std::size_t index = 0;
        std::unordered_map<const ModelRow*, std::size_t> place;
        place.reserve(m_rows.size());
        for (ModelRow* row : m_rows)
            place.emplace(row, index++);
        for (auto& [rank, slot] : ranked)
            rank = slot->pass == m_pass ? place.at(slot->row) : index + slot->order;
    }
    std::ranges::sort(ranked, {}, &std::pair<std::size_t, Slot*>::first);
    m_order.clear();
    for (auto& [rank, slot] : ranked) {
        slot->order = m_order.size();
        m_order.push_back(slot->row);
    }
}

void ModelListView::placeRows() {
    const int width = m_column->width();
    int top = 0;
    for (ModelRow* row : m_rows) {
        row->setGeometry(0, top, width, ModelRow::kHeight);
        top += ModelRow::kHeight;
        if (row->isHidden())
            row->show();
    }
    m_column->setFixedHeight(top);
}

void ModelListView::chainTabStops() {
    // Rows made after the window was built would be reached last: their
    // buttons follow the stop before the list, in the rows' order.
    QWidget* previous = nullptr;
    for (QWidget* at = previousInFocusChain(); at && at != this; at = at->previousInFocusChain()) {
        if (at == window())
            break;
        if ((at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !isAncestorOf(at)) {
            previous = at;
            break;
        }
    }
    for (ModelRow* row : m_order) {
        if (previous)
            QWidget::setTabOrder(previous, row->useAs());
        previous = row->useAs();
    }
}

ModelRow* ModelListView::row(int index) const {
    return index >= 0 && index < static_cast<int>(m_rows.size())
               ? m_rows[static_cast<std::size_t>(index)]
               : nullptr;
}

bool ModelListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_column && event->type() == QEvent::Resize) {
        const int width = m_column->width();
        for (ModelRow* row : m_rows)
            row->resize(width, ModelRow::kHeight);
    } else if (event->type() == QEvent::FocusIn) {
        if (auto* button = qobject_cast<QWidget*>(watched))
            ensureWidgetVisible(button->parentWidget(), 0, 0);
    }
    return QScrollArea::eventFilter(watched, event);
}

void ModelListView::fitHeight() {
    setFixedHeight(
        std::min(kMaximumHeight, std::max(1, static_cast<int>(m_rows.size())) * ModelRow::kHeight));
}

QSize ModelListView::sizeHint() const {
    return {QScrollArea::sizeHint().width(), height()};
}

} // namespace tarq::features::settings
