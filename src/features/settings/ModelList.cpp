#include "features/settings/ModelList.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/manage/ManageText.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <array>
#include <utility>

namespace tarq::features::settings {

namespace {

constexpr int kRowHeight = 46;
constexpr int kUseAsWidth = 70;
constexpr int kRightColumnWidth = 190;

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

void ModelListModel::setModels(std::vector<ModelInfo> models) {
    beginResetModel();
    m_models = std::move(models);
    endResetModel();
}

int ModelListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_models.size());
}

QVariant ModelListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& model = m_models[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return qs(model.displayName);
    case Qt::ToolTipRole:
        return qs(model.id);
    default:
        return {};
    }
}

ModelRowDelegate::ModelRowDelegate(ui::AppModel& app, QObject* parent)
    : QStyledItemDelegate(parent), m_app(app) {}

QSize ModelRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

QRect ModelRowDelegate::useAsRect(const QRect& row) {
    return QRect(row.right() - kUseAsWidth - 4, row.top() + (row.height() - 22) / 2, kUseAsWidth, 22);
}

void ModelRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto* list = qobject_cast<const ModelListModel*>(index.model());
    if (!list)
        return;
    const ModelInfo& model = list->models()[static_cast<std::size_t>(index.row())];
    const auto& settings = m_app.settings();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(4, 6, -4, -6);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, ui::Theme::accentSoft().withOpacity(0.35));

    // Use as, at the right edge; the keyboard's current row rings it, as
    // Return opens its menu.
    const QRect useAs = useAsRect(option.rect);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(ui::Theme::violet().withOpacity(0.6), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(useAs).adjusted(-6, -1, 2, 1), 6, 6);
    }
    painter->setFont(ui::Theme::Font::caption());
    painter->setPen(ui::Theme::violet().current());
    const QPixmap chevron = ui::Icons::pixmap("chevron.down", ui::Theme::violet().current(), 10, ratio);
    const QRect textBox = useAs.adjusted(0, 0, -14, 0);
    painter->drawText(textBox, Qt::AlignVCenter | Qt::AlignRight, QObject::tr("Use as"));
    painter->drawPixmap(useAs.right() - 10, useAs.center().y() - 5, 10, 10, chevron);

    // The right column: price, then context and tools.
    const int rightEdge = useAs.left() - 12;
    const QRect right(rightEdge - kRightColumnWidth, row.top(), kRightColumnWidth, row.height());
    const QFontMetrics caption(ui::Theme::Font::caption());
    const int lineHeight = caption.height();
    painter->setPen(model.inputPricePerMTok ? ui::Theme::textSecondary().current()
                                            : ui::Theme::textTertiary().current());
    painter->drawText(QRect(right.left(), right.top(), right.width(), lineHeight),
                      Qt::AlignRight | Qt::AlignVCenter, ui::ManageText::price(model));
    const bool tools = model.supportsTools;
    const QString toolsText = tools ? QObject::tr("tools") : QObject::tr("no tools");
    const QColor toolsColor = tools ? ui::Theme::success().current() : ui::Theme::warning().current();
    const int toolsWidth = caption.horizontalAdvance(toolsText);
    const int second = right.top() + lineHeight + 1;
    painter->setPen(toolsColor);
    painter->drawText(QRect(right.right() - toolsWidth, second, toolsWidth, lineHeight),
                      Qt::AlignRight | Qt::AlignVCenter, toolsText);
    const QPixmap wrench = ui::Icons::pixmap(tools ? "wrench.and.screwdriver" : "wrench.and.screwdriver.fill",
                                             toolsColor, 10, ratio);
    const int wrenchLeft = right.right() - toolsWidth - 4 - 10;
    painter->drawPixmap(wrenchLeft, second + (lineHeight - 10) / 2, 10, 10, wrench);
    const QString context =
        QObject::tr("context ") +
        (model.contextWindow ? qs(ui::Format::tokens(*model.contextWindow)) : QStringLiteral("—"));
    painter->setPen(ui::Theme::textTertiary().current());
    painter->drawText(QRect(right.left(), second, wrenchLeft - 6 - right.left(), lineHeight),
                      Qt::AlignRight | Qt::AlignVCenter, context);

    // The left column: name and pills, then the id.
    const int leftWidth = right.left() - 8 - row.left();
    const QFont strong = ui::Theme::Font::bodyStrong();
    const QFontMetrics strongMetrics(strong);
    std::vector<ui::CapsuleLabel::Look> pills;
    int pillsWidth = 0;
    for (const auto& look : roleLooks()) {
        if (!holdsRole(settings, model, look.role))
            continue;
        pills.push_back(ui::Pill::lookOf(QObject::tr(look.pill), look.symbol, look.color()));
        pillsWidth += ui::CapsuleLabel::sizeOf(pills.back(), pills.back().symbolPixels).width() + 6;
    }
    const int nameRoom = std::max(40, leftWidth - pillsWidth);
    const QString name = strongMetrics.elidedText(qs(model.displayName), Qt::ElideRight, nameRoom);
    painter->setFont(strong);
    painter->setPen(ui::Theme::text().current());
    const int firstHeight = strongMetrics.height();
    painter->drawText(QRect(row.left(), row.top(), nameRoom, firstHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, name);
    int x = row.left() + strongMetrics.horizontalAdvance(name) + 6;
    for (const auto& look : pills) {
        const QSize size = ui::CapsuleLabel::sizeOf(look, look.symbolPixels);
        ui::CapsuleLabel::paintSymbolCapsule(
            *painter, QRect(QPoint(x, row.top() + (firstHeight - size.height()) / 2), size), look, ratio);
        x += size.width() + 6;
    }
    const QFont mono = ui::Theme::Font::monoSmall();
    painter->setFont(mono);
    painter->setPen(ui::Theme::textTertiary().current());
    const QFontMetrics monoMetrics(mono);
    painter->drawText(QRect(row.left(), row.top() + firstHeight + 1, leftWidth, monoMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      monoMetrics.elidedText(qs(model.id), Qt::ElideMiddle, leftWidth));

    // The divider under every row.
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                      ui::Theme::stroke().withOpacity(0.5));
    painter->restore();
}

ModelListView::ModelListView(ui::AppModel& app, QWidget* parent)
    : QListView(parent), m_app(app), m_list(new ModelListModel(this)) {
    setModel(m_list);
    setItemDelegate(new ModelRowDelegate(app, this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // A thin bar in the theme's colours, so it does not glare in the dark.
    const auto style = [this] {
        setStyleSheet(QStringLiteral(
                          "QListView { background: transparent; }"
                          "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                          .arg(ui::Theme::strokeStrong().current().name(QColor::HexArgb)));
    };
    style();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, style);
    connect(&app, &ui::AppModel::settingsChanged, viewport(), qOverload<>(&QWidget::update));
    fitHeight();
}

void ModelListView::setModels(std::vector<ModelInfo> models) {
    m_list->setModels(std::move(models));
    fitHeight();
}

void ModelListView::fitHeight() {
    setFixedHeight(std::min(kMaximumHeight, std::max(1, m_list->rowCount()) * kRowHeight));
}

QSize ModelListView::sizeHint() const {
    return {QListView::sizeHint().width(), height()};
}

QRect ModelListView::useAsRect(int row) const {
    return ModelRowDelegate::useAsRect(visualRect(m_list->index(row)));
}

QMenu* ModelListView::openUseAs(int row, const QPoint& position) {
    if (row < 0 || row >= m_list->rowCount())
        return nullptr;
    const ModelInfo model = m_list->models()[static_cast<std::size_t>(row)];
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(qs("settings.providers.model." + model.id + ".useAs"));
    for (const auto& look : roleLooks()) {
        auto* action = menu->addAction(tr(look.menu));
        action->setObjectName(qs(look.pill));
        const ModelRole role = look.role;
        connect(action, &QAction::triggered, this, [this, model, role] {
            m_app.editSettings([&](services::AppSettings& settings) { assignRole(settings, model, role); });
            m_app.saveSettings();
        });
    }
    menu->popup(viewport()->mapToGlobal(position));
    return menu;
}

void ModelListView::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() &&
        useAsRect(index.row()).contains(event->position().toPoint())) {
        openUseAs(index.row(), event->position().toPoint());
        return;
    }
    QListView::mouseReleaseEvent(event);
}

QMenu* ModelListView::openCurrentUseAs() {
    const int row = currentIndex().row();
    return row < 0 ? nullptr : openUseAs(row, useAsRect(row).bottomLeft());
}

void ModelListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Menu:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            if (openCurrentUseAs())
                return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void ModelListView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard && openCurrentUseAs())
        return;
    QListView::contextMenuEvent(event);
}

} // namespace tarq::features::settings
