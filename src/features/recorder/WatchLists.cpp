#include "features/recorder/WatchLists.h"

#include "features/recorder/WatchModel.h"

#include "desktop/AccessibilityRoles.h"
#include "ui/Badges.h"
#include "ui/Counted.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::recorder {
namespace {

using desktop::RecordedAction;
using Kind = RecordedAction::Kind;

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// The live line's columns.
constexpr int kSequenceWidth = 28;
constexpr int kSymbolWidth = 18;
constexpr int kAppWidth = 110;
constexpr int kGap = 6;
constexpr int kLinePadding = 4;

// The review row's fixed parts.
constexpr int kRowPadding = 8;
constexpr int kRowSpacing = 8;
constexpr int kKindWidth = 20;
constexpr int kRemoveWidth = 24;

int wrappedHeight(const QFont& font, const QString& text, int width) {
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap, text)
        .height();
}

QString redactedText() {
    return QObject::tr("Redacted: only the kind of action and the element's role are kept");
}

QString previewOf(const std::optional<std::string>& variable) {
    if (!variable || variable->empty())
        return {};
    return "${{ params." + fromStd(RecordingToWorkflow::parameterName(*variable)) + " }}";
}

} // namespace

void themeScrollBars(QAbstractScrollArea* area) {
    const auto apply = [area] {
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            QPalette colors = bar->palette();
            colors.setColor(QPalette::Window, ui::Theme::surface().current());
            colors.setColor(QPalette::Base, ui::Theme::surface().current());
            colors.setColor(QPalette::Button, ui::Theme::surfaceRaised().current());
            colors.setColor(QPalette::Light, ui::Theme::surfaceRaised().current());
            colors.setColor(QPalette::Midlight, ui::Theme::surfaceRaised().current());
            colors.setColor(QPalette::Mid, ui::Theme::strokeStrong().current());
            colors.setColor(QPalette::Dark, ui::Theme::strokeStrong().current());
            colors.setColor(QPalette::Shadow, ui::Theme::stroke().current());
            colors.setColor(QPalette::ButtonText, ui::Theme::textSecondary().current());
            bar->setPalette(colors);
        }
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, area, apply);
}

void themeCheckBox(QCheckBox* box) {
    const auto apply = [box] {
        QPalette colors = box->palette();
        colors.setColor(QPalette::WindowText, ui::Theme::text().current());
        colors.setColor(QPalette::Text, ui::Theme::text().current());
        colors.setColor(QPalette::Base, ui::Theme::surfaceRaised().current());
        // The style draws the box's outline from the window colour, darkened.
        colors.setColor(QPalette::Window, ui::Theme::textTertiary().current());
        colors.setColor(QPalette::Button, ui::Theme::surfaceRaised().current());
        box->setPalette(colors);
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, box, apply);
}

std::string kindSymbol(Kind kind) {
    switch (kind) {
    case Kind::recordingStarted:
    case Kind::recordingPaused:
    case Kind::recordingResumed:
    case Kind::recordingStopped:
        return "record.circle";
    case Kind::limitation:
        return "exclamationmark.triangle";
    case Kind::appActivated:
    case Kind::appLaunched:
        return "macwindow.badge.plus";
    case Kind::appTerminated:
        return "xmark.rectangle";
    case Kind::focusChanged:
        return "scope";
    case Kind::valueChanged:
        return "character.cursor.ibeam";
    case Kind::selectionChanged:
        return "checklist";
    case Kind::menuItemSelected:
        return "filemenu.and.selection";
    case Kind::windowCreated:
    case Kind::windowFocused:
        return "macwindow";
    }
    std::unreachable();
}

QString applicationOf(const RecordedAction& action, const QString& otherwise) {
    if (action.appName && !action.appName->empty())
        return fromStd(*action.appName);
    if (action.bundleID && !action.bundleID->empty())
        return fromStd(*action.bundleID);
    return otherwise;
}

// ---- live list

void LiveActionModel::update(const std::vector<RecordedAction>& actions) {
    std::vector<RecordedAction> listed;
    int total = 0;
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if (!WatchModel::isReviewable(it->kind))
            continue;
        ++total;
        if (listed.size() < kShown)
            listed.push_back(*it);
    }
    std::reverse(listed.begin(), listed.end());
    // The number of the first row among the listed actions of the recording:
    // its notes are not listed, so they take no number.
    const int firstNumber = total - static_cast<int>(listed.size()) + 1;

    // The window slid: rows left at the top, others joined at the bottom.
    const auto first = listed.empty()
                           ? m_rows.end()
                           : std::find_if(m_rows.begin(), m_rows.end(),
                                          [&](const RecordedAction& row) { return row.id == listed.front().id; });
    const auto dropped = static_cast<int>(first - m_rows.begin());
    const auto kept = static_cast<std::size_t>(m_rows.end() - first);
    const bool slid = first != m_rows.end() && kept <= listed.size() &&
                      std::equal(first, m_rows.end(), listed.begin(),
                                 [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!slid) {
        beginResetModel();
        m_rows = std::move(listed);
        m_first = firstNumber;
        endResetModel();
        return;
    }
    if (dropped > 0) {
        beginRemoveRows({}, 0, dropped - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + dropped);
        m_first = firstNumber;
        endRemoveRows();
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i] != listed[i]) {
            m_rows[i] = listed[i];
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
    if (listed.size() > m_rows.size()) {
        beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(listed.size()) - 1);
        m_rows.insert(m_rows.end(), listed.begin() + static_cast<std::ptrdiff_t>(m_rows.size()), listed.end());
        endInsertRows();
    }
}

int LiveActionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant LiveActionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RecordedAction& row = action(index.row());
    if (role == Qt::DisplayRole)
        return fromStd(row.summary);
    if (role == Qt::AccessibleTextRole)
        return QStringLiteral("%1 %2: %3")
            .arg(number(index.row()))
            .arg(applicationOf(row, {}), fromStd(row.summary));
    return {};
}

namespace {

int summaryWidth(int total) {
    return total - kSequenceWidth - kSymbolWidth - kAppWidth - 3 * kGap;
}

int viewWidth(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        return view->viewport()->width();
    return option.rect.width();
}

} // namespace

void LiveActionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const auto* model = qobject_cast<const LiveActionModel*>(index.model());
    if (!model)
        return;
    const RecordedAction& action = model->action(index.row());
    painter->save();
    const QRect area = option.rect.adjusted(0, kLinePadding, 0, -kLinePadding);
    const QFontMetrics body(ui::Theme::Font::body());
    // Every column sits on the summary's first baseline.
    const int baseline = area.top() + body.ascent();

    int x = area.left();
    painter->setFont(ui::Theme::Font::monoSmall());
    painter->setPen(ui::Theme::textTertiary().current());
    const QString sequence = QString::number(model->number(index.row()));
    painter->drawText(x + kSequenceWidth -
                          QFontMetrics(painter->font()).horizontalAdvance(sequence),
                      baseline, sequence);
    x += kSequenceWidth + kGap;

    const QPixmap symbol = ui::Icons::pixmap(kindSymbol(action.kind), ui::Theme::violet().current(), 11,
                                             painter->device()->devicePixelRatioF());
    painter->drawPixmap(QPoint(x + (kSymbolWidth - 11) / 2, baseline - 10), symbol);
    x += kSymbolWidth + kGap;

    painter->setFont(ui::Theme::Font::captionStrong());
    painter->setPen(ui::Theme::textSecondary().current());
    const QFontMetrics caption(painter->font());
    painter->drawText(x, baseline, caption.elidedText(applicationOf(action, {}), Qt::ElideRight, kAppWidth));
    x += kAppWidth + kGap;

    painter->setFont(ui::Theme::Font::body());
    painter->setPen(ui::Theme::text().current());
    painter->drawText(QRect(x, area.top(), std::max(1, area.right() - x), area.height()),
                      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, fromStd(action.summary));
    painter->restore();
}

QSize LiveActionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = viewWidth(option);
    const QString summary = index.data(Qt::DisplayRole).toString();
    return {width, wrappedHeight(ui::Theme::Font::body(), summary, summaryWidth(width)) + 2 * kLinePadding};
}

// ---- review list

void ReviewListModel::reset(const std::vector<ReviewedAction>& items) {
    beginResetModel();
    m_items = items;
    endResetModel();
}

void ReviewListModel::change(const ReviewedAction& item) {
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].action.id == item.action.id) {
            m_items[i] = item;
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed);
            return;
        }
    }
}

int ReviewListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant ReviewListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ReviewedAction& row = item(index.row());
    if (role == kIDRole)
        return fromStd(row.action.id);
    if (role == Qt::DisplayRole)
        return fromStd(row.action.summary);
    return {};
}

namespace {

int checkBoxWidth() {
    static const int width = QCheckBox(QObject::tr("Redact")).sizeHint().width();
    return width;
}

int pillHeight() {
    static const int height = ui::Pill(QStringLiteral("Editor"), "macwindow").sizeHint().height();
    return height;
}

int fieldHeight() {
    static const int height = [] {
        QLineEdit field;
        field.setFont(ui::Theme::Font::monoSmall());
        ui::themeTextField(&field);
        return field.sizeHint().height();
    }();
    return height;
}

int rowTextWidth(int width) {
    return width - kSequenceWidth - kRowSpacing - kKindWidth - kRowSpacing - (kRowSpacing + 8) - checkBoxWidth() - kRowSpacing - kRemoveWidth;
}

} // namespace

bool ReviewRow::hasParameterField(const RecordedAction& action) {
    return action.kind == Kind::valueChanged && !RecordingToWorkflow::isSecure(action);
}

int ReviewRow::heightFor(const ReviewedAction& item, int width) {
    const QString text = item.redacted ? redactedText() : fromStd(item.action.summary);
    int height = 2 * kRowPadding + wrappedHeight(ui::Theme::Font::body(), text, rowTextWidth(width)) + 3 +
                 pillHeight() + 1;
    if (hasParameterField(item.action))
        height += 3 + fieldHeight();
    return height;
}

ReviewRow::ReviewRow(const ReviewedAction& item, int number, Actions actions, QWidget* parent)
    : QWidget(parent) {
    const QString id = fromStd(item.action.id);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kRowPadding, 0, kRowPadding + 1);
    row->setSpacing(kRowSpacing);

    // As the live list numbers the actions, so the notes of the proposal can name them.
    m_number = new ui::ThemedLabel({}, ui::Theme::Font::monoSmall(), ui::Theme::textTertiary(), this);
    m_number->setObjectName("watch.number." + id);
    m_number->setFixedWidth(kSequenceWidth);
    m_number->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_number->setContentsMargins(0, 2, 0, 0);
    row->addWidget(m_number, 0, Qt::AlignTop);

    auto* kind = ui::symbolLabel(kindSymbol(item.action.kind), ui::Theme::violet(), 12, this);
    kind->setFixedWidth(kKindWidth);
    kind->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    kind->setContentsMargins(0, 2, 0, 0);
    row->addWidget(kind, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    m_summary = new ui::ThemedLabel({}, ui::Theme::Font::body(), ui::Theme::text(), this);
    m_summary->setObjectName("watch.summary." + id);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(6);
    auto* app = new ui::Pill(applicationOf(item.action, QStringLiteral("\u2014")), "macwindow",
                             ui::Theme::textSecondary(), this);
    app->setObjectName("watch.pill.app." + id);
    pills->addWidget(app);
    if (item.action.role && !item.action.role->empty()) {
        auto* role = new ui::Pill(fromStd(desktop::roleInWords(*item.action.role)), {}, ui::Theme::textSecondary(), this);
        role->setObjectName("watch.pill.role." + id);
        pills->addWidget(role);
    }
    if (item.action.coalesced >= 2) {
        auto* merged = new ui::Pill(tr("%1 merged").arg(ui::counted(item.action.coalesced, "event", "events")), {},
                                    ui::Theme::textSecondary(), this);
        merged->setObjectName("watch.pill.merged." + id);
        pills->addWidget(merged);
    }
    pills->addStretch(1);
    column->addLayout(pills);

    if (hasParameterField(item.action)) {
        auto* parameter = new QHBoxLayout;
        parameter->setSpacing(6);
        parameter->addWidget(ui::symbolLabel("curlybraces", ui::Theme::textTertiary(), 10, this));
        m_variable = ui::wholeTextLine(this);
        m_variable->setObjectName("watch.variable." + id);
        m_variable->setPlaceholderText(tr("Make it a parameter: name"));
        m_variable->setAccessibleName(tr("Make it a parameter: name"));
        m_variable->setFont(ui::Theme::Font::monoSmall());
        m_variable->setMaximumWidth(260);
        ui::themeTextField(m_variable);
        parameter->addWidget(m_variable, 1);
        m_preview = new ui::ThemedLabel({}, ui::Theme::Font::monoSmall(), ui::Theme::textSecondary(), this);
        m_preview->setObjectName("watch.preview." + id);
        m_preview->setTextFormat(Qt::PlainText);
        parameter->addWidget(m_preview);
        parameter->addStretch(1);
        column->addLayout(parameter);
        connect(m_variable, &QLineEdit::textEdited, this, [this, name = actions.name](const QString& text) {
            if (name)
                name(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
        });
    }
    row->addLayout(column, 1);
    row->addSpacing(8);

    m_redact = new QCheckBox(tr("Redact"), this);
    m_redact->setObjectName("watch.redact." + id);
    themeCheckBox(m_redact);
    row->addWidget(m_redact, 0, Qt::AlignTop);
    connect(m_redact, &QCheckBox::toggled, this, [redact = actions.redact](bool on) {
        if (redact)
            redact(on);
    });

    auto* remove = new QToolButton(this);
    remove->setObjectName("watch.remove." + id);
    remove->setAutoRaise(true);
    remove->setIcon(ui::Icons::icon("trash", ui::Theme::textTertiary().current(), 14));
    remove->setAccessibleName(tr("Remove this action"));
    remove->setToolTip(tr("Remove this action"));
    remove->setFixedWidth(kRemoveWidth);
    remove->setCursor(Qt::PointingHandCursor);
    row->addWidget(remove, 0, Qt::AlignTop);
    connect(remove, &QToolButton::clicked, this, [remove = actions.remove] {
        if (remove)
            remove();
    });
    display(item, number);
}

void ReviewRow::display(const ReviewedAction& item, int number) {
    m_number->setText(QString::number(number));
    m_summary->setText(item.redacted ? redactedText() : fromStd(item.action.summary));
    m_summary->setColor(item.redacted ? ui::Theme::textSecondary() : ui::Theme::text());
    if (m_redact->isChecked() != item.redacted) {
        const QSignalBlocker quiet(m_redact);
        m_redact->setChecked(item.redacted);
    }
    if (m_variable) {
        const QString text = QString::fromStdString(item.variable.value_or(""));
        if (m_variable->text() != text)
            m_variable->setText(text);
        m_preview->setText(previewOf(item.variable));
        m_preview->setVisible(!m_preview->text().isEmpty());
    }
}

void ReviewRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor line = ui::Theme::stroke().current();
    line.setAlphaF(line.alphaF() * 0.5);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}

} // namespace tarq::features::recorder
