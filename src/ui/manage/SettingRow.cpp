#include "ui/manage/SettingRow.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageLabels.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace tarq::ui {

namespace {

constexpr int kPadding = 2;     // above and below
constexpr int kSideBySide = 44; // labels, 16, a spacer of at least 12, 16, control
constexpr int kLabelSpacing = 2;
constexpr int kStackSpacing = 8;

} // namespace

// Layouts ask a row its height many times per pass; the text is shaped again
// only when the label's text or font changed.
int SettingRow::idealWidth(const QLabel& label, Measured& measured) {
    if (measured.width < 0 || measured.text != label.text() || measured.font != label.font()) {
        measured.text = label.text();
        measured.font = label.font();
        measured.changed = true;
        measured.width = static_cast<int>(std::ceil(
                             QFontMetricsF(measured.font).horizontalAdvance(measured.text))) +
                         1;
    }
    return measured.width;
}

SettingRow::SettingRow(const QString& title, const QString& detail, QWidget* control,
                       QWidget* parent)
    : QWidget(parent), m_control(control) {
    m_title = new ThemedLabel(title, Theme::Font::bodyStrong(), Theme::text(), this);
    m_title->setObjectName("settingRow.title");
    m_title->setWordWrap(true);
    m_detail = nullptr;
    if (!detail.isEmpty()) {
        m_detail = new ThemedLabel(detail, Theme::Font::caption(), Theme::textSecondary(), this);
        m_detail->setObjectName("settingRow.detail");
        m_detail->setWordWrap(true);
    }
    m_control->setParent(this);
    nameAfterCaption(*m_control, title);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SettingRow::labelsWidth(int available) const {
    int ideal = idealWidth(*m_title, m_titleWidth);
    if (m_detail)
        ideal = std::max(ideal, std::min(idealWidth(*m_detail, m_detailWidth), kDetailWidth));
    return std::max(0, std::min(ideal, available));
}

int SettingRow::labelsHeight(int width) const {
    // Wrapping is laid out again only for a new width or new texts or fonts.
    const auto measuredTitle = m_titleWidth.width;
    const auto measuredDetail = m_detailWidth.width;
    labelsWidth(width);
    if (measuredTitle < 0 || (m_detail && measuredDetail < 0) || m_titleWidth.changed ||
        m_detailWidth.changed) {
        m_heights.clear();
        m_titleWidth.changed = m_detailWidth.changed = false;
    }
    if (const auto found = m_heights.find(width); found != m_heights.end())
        return found->second;
    int height = m_title->heightForWidth(width);
    if (m_detail)
        height += kLabelSpacing + m_detail->heightForWidth(std::min(width, kDetailWidth));
    if (m_heights.size() >= 32)
        m_heights.clear();
    m_heights.emplace(width, height);
    return height;
}

bool SettingRow::stacksAt(int width) const {
    const int control = m_control->sizeHint().width();
    return labelsWidth(kDetailWidth) + kSideBySide + control > width;
}

int SettingRow::heightForWidth(int width) const {
    const QSize control = m_control->sizeHint();
    if (!stacksAt(width)) {
        const int labels = labelsHeight(labelsWidth(width - kSideBySide - control.width()));
        return std::max(labels, control.height()) + 2 * kPadding;
    }
    return labelsHeight(labelsWidth(width)) + kStackSpacing + control.height() + 2 * kPadding;
}

QSize SettingRow::sizeHint() const {
    const int width = labelsWidth(kDetailWidth) + kSideBySide + m_control->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize SettingRow::minimumSizeHint() const {
    const int width = std::min(m_control->minimumSizeHint().width(), kDetailWidth);
    return {std::max(width, 120), heightForWidth(std::max(width, 120))};
}

void SettingRow::place() {
    const int width = this->width();
    const QSize control = m_control->sizeHint();
    if (!stacksAt(width)) {
        const int labels = labelsWidth(width - kSideBySide - control.width());
        const int labelsTall = labelsHeight(labels);
        const int rowHeight = std::max(labelsTall, control.height());
        int y = kPadding + (rowHeight - labelsTall) / 2;
        const int titleHeight = m_title->heightForWidth(labels);
        m_title->setGeometry(0, y, labels, titleHeight);
        if (m_detail)
            m_detail->setGeometry(0, y + titleHeight + kLabelSpacing, labels,
                                  m_detail->heightForWidth(labels));
        m_control->setGeometry(width - control.width(),
                               kPadding + (rowHeight - control.height()) / 2, control.width(),
                               control.height());
        return;
    }
    const int labels = labelsWidth(width);
    const int titleHeight = m_title->heightForWidth(labels);
    int y = kPadding;
    m_title->setGeometry(0, y, labels, titleHeight);
    y += titleHeight;
    if (m_detail) {
        const int detailWidth = std::min(labels, kDetailWidth);
        const int detailHeight = m_detail->heightForWidth(detailWidth);
        m_detail->setGeometry(0, y + kLabelSpacing, detailWidth, detailHeight);
        y += kLabelSpacing + detailHeight;
    }
    m_control->setGeometry(0, y + kStackSpacing, std::min(control.width(), width),
                           control.height());
}

void SettingRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool SettingRow::event(QEvent* event) {
    // The control or a label changed its size: measure again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

} // namespace tarq::ui
