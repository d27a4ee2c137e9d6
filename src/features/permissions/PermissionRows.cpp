#include "features/permissions/PermissionRows.h"

#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"

#include "ui/Badges.h"
#include "ui/CapabilityDisplay.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/ThemedLabel.h"

#include "desktop/DesktopTexts.h"
#include "platform/SystemSettings.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tarq::features::permissions {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("PermissionRows", text); }

QString howTo(DesktopPermission permission) {
    return howToEnableHere(permission);
}

QString joined(const QString& first, const QString& second) { return first + ' ' + second; }

QString identifier(DesktopPermission permission, const char* action) {
    return QStringLiteral("permissions.macos.%1.%2")
        .arg(QString::fromUtf8(enumName(permission)), QString::fromUtf8(action));
}

} // namespace

QWidget* symbolTile(const std::string& symbol, int pixels) {
    class Tile : public QWidget {
    public:
        Tile(const std::string& symbol, int pixels) {
            setFixedSize(30, 30);
            auto* layout = new QHBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(ui::symbolLabel(symbol, ui::Theme::violet(), pixels, this), 0,
                              Qt::AlignCenter);
            ui::repaintOnAppearanceChange(this);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::Theme::accentSoft().current());
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
    };
    return new Tile(symbol, pixels);
}

QString howToEnableHere(DesktopPermission permission) {
    // The person is on the Permissions screen already: the way there goes unsaid.
    if (permission == DesktopPermission::accessibility)
        return QString::fromStdString(desktop::DesktopTexts::accessibilityRequestHere());
    return QString::fromStdString(desktop::DesktopPermissions::howToEnable(permission));
}

QString permissionNote(DesktopPermission permission, desktop::PermissionStatus status) {
    using desktop::PermissionStatus;
    if (status == PermissionStatus::granted)
        return {};
    const QString unsaid = tr("Linux does not say whether this was refused or never asked.");
    switch (permission) {
    case DesktopPermission::accessibility:
        return joined(unsaid, howTo(permission));
    case DesktopPermission::screenRecording:
        return joined(tr("Screen capture works only in an X11 session, and this session is not one."),
                      howTo(permission));
    // The purpose above already says how other apps are reached instead.
    case DesktopPermission::appleEvents:
        return tr("There is nothing to turn on: Linux keeps no such switch.");
    case DesktopPermission::fullDiskAccess:
        return status == PermissionStatus::denied ? joined(unsaid, howTo(permission))
                                                  : howTo(permission);
    case DesktopPermission::notifications:
        if (status == PermissionStatus::unknown) {
            return tr("No notification server answered. Notifications show once the desktop "
                      "runs one.");
        }
        return howTo(permission);
    }
    std::unreachable();
}

bool offersRequest(DesktopPermission permission, desktop::PermissionStatus status,
                   bool hasAppBundle) {
    if (status == desktop::PermissionStatus::granted)
        return false;
    switch (permission) {
    case DesktopPermission::accessibility:
        return true;
    // Asking would only read the session type again: nothing could change.
    case DesktopPermission::screenRecording:
    case DesktopPermission::appleEvents:
    case DesktopPermission::fullDiskAccess:
        return false;
    case DesktopPermission::notifications:
        return hasAppBundle;
    }
    std::unreachable();
}

bool offersSettings(DesktopPermission permission) {
    return permission != DesktopPermission::appleEvents &&
           permission != DesktopPermission::screenRecording;
}

std::string permissionSymbol(DesktopPermission permission) {
    switch (permission) {
    case DesktopPermission::accessibility:
        return "accessibility";
    case DesktopPermission::screenRecording:
        return "rectangle.dashed.badge.record";
    case DesktopPermission::appleEvents:
        return "applescript";
    case DesktopPermission::fullDiskAccess:
        return "internaldrive";
    case DesktopPermission::notifications:
        return "bell.badge";
    }
    std::unreachable();
}

bool openPermissionSettings(DesktopPermission permission) {
    return platform::SystemSettings::open(desktop::DesktopPermissions::settingsURL(permission));
}

DesktopPermissionRow::DesktopPermissionRow(const Content& content, std::function<void()> onRequest,
                                           std::function<void()> onSettings, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("permissions.macos.%1")
                      .arg(QString::fromUtf8(enumName(content.permission))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(symbolTile(permissionSymbol(content.permission), 16));
    header->addWidget(new ui::ThemedLabel(ui::ManageText::permissionTitle(content.permission),
                                          ui::Theme::Font::heading(), ui::Theme::text()));
    header->addStretch(1);
    const auto look = ui::ManageText::permissionStatus(content.status);
    auto* pill = new ui::StatePill(look.label, look.symbol, look.color);
    pill->setObjectName("permissions.row.status");
    header->addWidget(pill);
    column->addLayout(header);

    column->addWidget(new ui::Explanation(ui::ManageText::permissionPurpose(content.permission)));
    const QString note = permissionNote(content.permission, content.status);
    if (!note.isEmpty()) {
        auto* noteLabel =
            new ui::ThemedLabel(note, ui::Theme::Font::caption(), ui::Theme::textTertiary());
        noteLabel->setObjectName("permissions.row.note");
        noteLabel->setWordWrap(true);
        column->addWidget(noteLabel);
    }
    if (!content.tools.empty()) {
        // The tools flow onto further lines where one line has no room, so
        // each shows whole at any width.
        auto* tools = new QWidget;
        tools->setObjectName("permissions.row.tools");
        auto* toolRow = new ui::FlowLayout(tools, 6);
        toolRow->addWidget(new ui::ThemedLabel(tr("Needed by"), ui::Theme::Font::caption(),
                                               ui::Theme::textSecondary()));
        for (const auto& tool : content.tools)
            toolRow->addWidget(new ui::Pill(QString::fromStdString(tool)));
        column->addWidget(tools);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (offersRequest(content.permission, content.status, content.hasAppBundle)) {
        auto* request = new BusyPrimaryButton(tr("Request"), "hand.point.up.left");
        request->setObjectName(identifier(content.permission, "request"));
        request->setBusy(content.requesting);
        connect(request, &QPushButton::clicked, this, [onRequest] {
            if (onRequest)
                onRequest();
        });
        buttons->addWidget(request);
    }
    if (offersSettings(content.permission)) {
        auto* settings = new ui::SecondaryButton(tr("Open Settings"));
        settings->setSymbol("gearshape");
        settings->setObjectName(identifier(content.permission, "settings"));
        connect(settings, &QPushButton::clicked, this, [onSettings] {
            if (onSettings)
                onSettings();
        });
        buttons->addWidget(settings);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
}

namespace {

constexpr int kInset = 8;

struct StateLook {
    QString text;
    std::string symbol;
    ui::ThemeColor color;
};

StateLook stateLook(GrantState state) {
    switch (state) {
    case GrantState::active:
        return {tr("Active"), "checkmark.circle.fill", ui::Theme::success()};
    case GrantState::revoked:
        return {tr("Revoked"), "xmark.circle.fill", ui::Theme::neutral()};
    case GrantState::expired:
        return {tr("Expired"), "clock.badge.xmark", ui::Theme::neutral()};
    }
    std::unreachable();
}

QString dated(const QString& prefix, Date date) {
    return prefix + QString::fromStdString(ui::Format::dateTime(date));
}

} // namespace

GrantRow::GrantRow(const PermissionGrant& grant, std::optional<QString> scopeDetail,
                   std::function<void()> onRevoke, QWidget* parent)
    : QWidget(parent) {
    const GrantState state = PermissionsModel::state(grant, Date::now());
    m_dimmed = state != GrantState::active;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kInset, 0, kInset);
    row->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    column->addWidget(new ui::CapabilityRow(grant.capability));

    auto* pills = new QHBoxLayout;
    pills->setSpacing(6);
    pills->addWidget(ui::TierBadge::limit(grant.maxTier));
    if (scopeDetail)
        pills->addWidget(new ui::Pill(*scopeDetail, "scope"));
    pills->addWidget(new ui::Pill(tr("by %1").arg(QString::fromStdString(grant.source)), "person"));
    const auto look = stateLook(state);
    auto* statePill = new ui::StatePill(look.text, look.symbol, look.color);
    statePill->setObjectName("permissions.grant.state");
    pills->addWidget(statePill);
    pills->addStretch(1);
    column->addLayout(pills);

    auto* dates = new QHBoxLayout;
    dates->setSpacing(12);
    const auto caption = [&dates](const QString& text, const ui::ThemeColor& color) {
        auto* label = new ui::ThemedLabel(text, ui::Theme::Font::caption(), color);
        dates->addWidget(label);
        return label;
    };
    caption(dated(tr("Added "), grant.createdAt), ui::Theme::textTertiary());
    if (grant.expiresAt)
        caption(dated(tr("Expires "), *grant.expiresAt), ui::Theme::textTertiary());
    if (grant.revokedAt)
        caption(dated(tr("Revoked "), *grant.revokedAt), ui::Theme::textTertiary());
    if (!grant.note.empty()) {
        auto* note = caption(QString::fromStdString(grant.note), ui::Theme::textSecondary());
        note->setObjectName("permissions.grant.note");
        note->setMinimumWidth(40);
        note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        dates->setStretchFactor(note, 1);
    } else {
        dates->addStretch(1);
    }
    column->addLayout(dates);
    row->addLayout(column, 1);

    if (state == GrantState::active) {
        auto* revoke = new ui::SecondaryButton(tr("Revoke"), ui::Theme::danger());
        revoke->setObjectName(QStringLiteral("permissions.grants.revoke.%1")
                                  .arg(QString::fromStdString(grant.id)));
        connect(revoke, &QPushButton::clicked, this, [onRevoke] {
            if (onRevoke)
                onRevoke();
        });
        row->addWidget(revoke, 0, Qt::AlignTop);
    }
    if (m_dimmed) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.7);
        setGraphicsEffect(effect);
    }
}

int GrantRow::rowHeight() {
    const int capability = std::max(QFontMetrics(ui::Theme::Font::body()).height(), 18);
    const int pills = 22;
    const int dates = QFontMetrics(ui::Theme::Font::caption()).height();
    return 2 * kInset + capability + pills + dates + 2 * 5 + 2;
}

} // namespace tarq::features::permissions
