#include "ui/ApprovalCard.h"

#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/CapabilityDisplay.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarq::ui {

namespace {

QString utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The sunken, rounded well the arguments are shown in.
class Well : public QScrollArea {
public:
    explicit Well(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        repaintOnAppearanceChange(viewport());
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surfaceSunken().current());
        painter.drawRoundedRect(QRectF(viewport()->rect()), Theme::Radius::s, Theme::Radius::s);
        painter.end();
        QScrollArea::paintEvent(event);
    }
};

} // namespace

bool offersPersistentApproval(const ApprovalRequest& request) {
    switch (request.access.tier) {
    case ApprovalTier::readOnly:
    case ApprovalTier::reversibleWrite:
        return true;
    case ApprovalTier::consequential:
        return std::ranges::all_of(request.missing, [](const Capability& capability) {
            return capability.is<Capability::FileRead>();
        });
    case ApprovalTier::highRisk:
        return false;
    }
    std::unreachable();
}

ApprovalCard::ApprovalCard(ApprovalRequest request,
                           std::function<void(const ApprovalResponse&)> onResolve, QWidget* parent)
    : AttentionFrame(Theme::violet(), parent), m_request(std::move(request)),
      m_onResolve(std::move(onResolve)) {
    setObjectName("approval.card");
    setAccessibleName("Approval request");
    const AccessRequest& access = m_request.access;
    const bool highRisk = access.tier == ApprovalTier::highRisk;

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(symbolLabel("hand.raised.fill", Theme::violet(), 15, this));
    auto* title = new ThemedLabel("Approval needed", Theme::Font::heading(), Theme::text(), this);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(new TierBadge(access.tier, this));
    rows()->addLayout(header);

    auto* summary = new ThemedLabel(utf8(access.summary), Theme::Font::bodyStrong(), Theme::text(), this);
    summary->setObjectName("approval.summary");
    summary->setWordWrap(true);
    summary->setSelectable(true);
    rows()->addWidget(summary);

    auto* facts = new QHBoxLayout();
    facts->setSpacing(8);
    facts->addWidget(new Pill(utf8(access.toolID), "wrench.and.screwdriver", Theme::textSecondary(), this));
    facts->addWidget(new Pill(QString::fromUtf8(enumName(access.sideEffect).data()), "bolt",
                              Theme::textSecondary(), this));
    if (access.dryRun)
        facts->addWidget(new Pill("dry run", "eye", Theme::info(), this));
    facts->addStretch(1);
    rows()->addLayout(facts);

    if (!m_request.missing.empty()) {
        auto* needs = new QVBoxLayout();
        needs->setSpacing(6);
        auto* caption = new ThemedLabel("It needs permission to", Theme::Font::caption(),
                                        Theme::textSecondary(), this);
        caption->setObjectName("approval.needsCaption");
        needs->addWidget(caption);
        for (const Capability& capability : m_request.missing)
            needs->addWidget(new CapabilityRow(capability, this));
        rows()->addLayout(needs);
    }

    auto* reason = new ThemedLabel(utf8(m_request.reason), Theme::Font::caption(),
                                   Theme::textSecondary(), this);
    reason->setObjectName("approval.reason");
    reason->setWordWrap(true);
    rows()->addWidget(reason);

    auto* disclosure = new QToolButton(this);
    disclosure->setObjectName("approval.argumentsToggle");
    disclosure->setText("Arguments (secrets hidden)");
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    disclosure->setCheckable(true);
    disclosure->setFont(Theme::Font::caption());
    const auto paintDisclosure = [disclosure] {
        disclosure->setIcon(Icons::icon(disclosure->isChecked() ? "chevron.down" : "chevron.right",
                                        Theme::textSecondary().current(), 12));
        disclosure->setStyleSheet(QString("QToolButton { color: %1; border: none; padding: 0; }")
                                      .arg(Theme::textSecondary().current().name()));
    };
    paintDisclosure();
    connect(&AppearanceState::shared(), &AppearanceState::changed, disclosure, paintDisclosure);
    rows()->addWidget(disclosure, 0, Qt::AlignLeft);

    auto* well = new Well(this);
    well->setObjectName("approval.arguments");
    auto* preview = new ThemedLabel(utf8(access.argumentsPreview.serialized(true)),
                                    Theme::Font::monoSmall(), Theme::text());
    preview->setObjectName("approval.argumentsText");
    preview->setSelectable(true);
    preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview->setContentsMargins(8, 8, 8, 8);
    preview->setAutoFillBackground(false);
    well->setWidget(preview);
    well->setMaximumHeight(160);
    well->setMinimumHeight(std::min(160, preview->sizeHint().height()));
    well->hide();
    m_arguments = well;
    rows()->addWidget(well);
    connect(disclosure, &QToolButton::toggled, this, [this, paintDisclosure](bool shown) {
        m_arguments->setVisible(shown);
        paintDisclosure();
    });

    if (highRisk) {
        rows()->addWidget(new Banner(BannerKind::warning,
                                     "This cannot be undone. It is approved for this one call only. "
                                     "Type APPROVE to enable the button.",
                                     std::nullopt, nullptr, this));
        m_confirm = ui::wholeTextLine(this);
        m_confirm->setObjectName("approval.confirmField");
        m_confirm->setPlaceholderText("Type APPROVE");
        m_confirm->setMaximumWidth(200);
        m_confirm->setFont(Theme::Font::body());
        themeTextField(m_confirm);
        rows()->addWidget(m_confirm, 0, Qt::AlignLeft);
        connect(m_confirm, &QLineEdit::textChanged, this, &ApprovalCard::updateAllowOnce);
    }

    auto* choices = new QHBoxLayout();
    choices->setSpacing(8);
    auto* deny = new SecondaryButton("Deny", Theme::danger(), this);
    deny->setObjectName("approval.deny");
    connect(deny, &QPushButton::clicked, this,
            [this] { resolve(ApprovalResponse::Deny{""}); });
    choices->addWidget(deny);
    choices->addStretch(1);
    if (!highRisk) {
        auto* more = new QToolButton(this);
        more->setObjectName("approval.more");
        more->setText("More");
        more->setFont(Theme::Font::bodyStrong());
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        themeFlatButton(more, Theme::text());
        auto* menu = new QMenu(more);
        QAction* forRun = menu->addAction("Allow for the rest of this run");
        forRun->setObjectName("approval.allowForRun");
        connect(forRun, &QAction::triggered, this, [this] { resolve(ApprovalResponse::ApproveForRun{}); });
        if (offersPersistentApproval(m_request)) {
            QAction* always = menu->addAction("Always allow (until revoked in Permissions)");
            always->setObjectName("approval.allowAlways");
            connect(always, &QAction::triggered, this,
                    [this] { resolve(ApprovalResponse::ApprovePersistent{}); });
        }
        more->setMenu(menu);
        choices->addWidget(more);
    }
    m_allowOnce = new PrimaryButton("Allow once", this);
    m_allowOnce->setObjectName("approval.allowOnce");
    connect(m_allowOnce, &QPushButton::clicked, this,
            [this] { resolve(ApprovalResponse::ApproveOnce{}); });
    choices->addWidget(m_allowOnce);
    rows()->addLayout(choices);

    // Keys of this card only: the focus must be inside it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, deny, &QPushButton::click);
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* allow = new QShortcut(QKeySequence(key), this);
        allow->setContext(Qt::WidgetWithChildrenShortcut);
        connect(allow, &QShortcut::activated, m_allowOnce, [this] {
            if (m_allowOnce->isEnabled())
                m_allowOnce->click();
        });
    }
    updateAllowOnce();
}

bool ApprovalCard::showsArguments() const {
    return m_arguments->isVisible();
}

void ApprovalCard::updateAllowOnce() {
    // Exactly the word: case-sensitive, nothing trimmed.
    m_allowOnce->setEnabled(!m_confirm || m_confirm->text() == "APPROVE");
}

void ApprovalCard::resolve(const ApprovalResponse& response) {
    if (m_onResolve)
        m_onResolve(response);
}

} // namespace tarq::ui
