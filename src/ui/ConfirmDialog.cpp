#include "ui/ConfirmDialog.h"

#include "ui/Buttons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tarq::ui {

namespace {

// The confirming button of a destructive action: white on the danger colour.
class DangerButton : public QPushButton {
public:
    explicit DangerButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setFont(Theme::Font::bodyStrong());
        setCursor(Qt::PointingHandCursor);
        repaintOnAppearanceChange(this);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 14};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::danger().withOpacity(isDown() ? 0.8 : 1.0));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Theme::text().withOpacity(0.5), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
    }
};

} // namespace

ConfirmDialog::ConfirmDialog(const Options& options, QWidget* parent) : QDialog(parent) {
    setWindowTitle(options.title);
    setModal(true);
    setMinimumWidth(380);
    setMaximumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl,
                               Theme::Space::l);
    layout->setSpacing(Theme::Space::s);
    auto* title = new ThemedLabel(options.title, Theme::Font::heading(), Theme::text(), this);
    title->setObjectName("confirm.title");
    title->setWordWrap(true);
    auto* message =
        new ThemedLabel(options.message, Theme::Font::body(), Theme::textSecondary(), this);
    message->setObjectName("confirm.message");
    message->setWordWrap(true);
    message->setSelectable(true);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addSpacing(Theme::Space::m);

    m_cancel = new SecondaryButton(tr("Cancel"), Theme::text(), this);
    m_cancel->setObjectName("confirm.cancel");
    if (options.destructive)
        m_confirm = new DangerButton(options.confirmTitle, this);
    else
        m_confirm = new PrimaryButton(options.confirmTitle, this);
    m_confirm->setObjectName("confirm.confirm");
    const bool confirmIsDefault = options.defaultButton == DefaultButton::confirm;
    m_confirm->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    m_confirm->setDefault(confirmIsDefault);
    m_cancel->setDefault(!confirmIsDefault);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(Theme::Space::s);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    if (!options.alternativeTitle.isEmpty()) {
        QPushButton* alternative = options.destructive || options.alternativeDestructive
                                       ? static_cast<QPushButton*>(new DangerButton(options.alternativeTitle, this))
                                       : new PrimaryButton(options.alternativeTitle, this);
        alternative->setObjectName("confirm.alternative");
        alternative->setAutoDefault(false);
        buttons->addWidget(alternative);
        connect(alternative, &QPushButton::clicked, this, [this] {
            m_confirmPressed = true;
            m_pressed = Choice::alternative;
            accept();
        });
    }
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    (confirmIsDefault ? m_confirm : m_cancel)->setFocus();

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        m_confirmPressed = true;
        m_pressed = Choice::confirm;
        accept();
    });
    repaintOnAppearanceChange(this);
}

void ConfirmDialog::done(int result) {
    m_confirmed = result == QDialog::Accepted && m_confirmPressed;
    m_choice = m_confirmed ? m_pressed : Choice::cancel;
    m_confirmPressed = false;
    m_pressed = Choice::cancel;
    QDialog::done(m_confirmed ? QDialog::Accepted : QDialog::Rejected);
}

bool ConfirmDialog::ask(QWidget* parent, const Options& options) {
    ConfirmDialog dialog(options, parent);
    return dialog.exec() == QDialog::Accepted && dialog.isConfirmed();
}

ConfirmDialog::Choice ConfirmDialog::choose(QWidget* parent, const Options& options) {
    ConfirmDialog dialog(options, parent);
    dialog.exec();
    return dialog.choice();
}

void ConfirmDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface().current());
}

} // namespace tarq::ui
