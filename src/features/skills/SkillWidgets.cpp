#include "features/skills/SkillWidgets.h"

#include "features/scheduler/FormColors.h"
#include "features/skills/SkillReviewLists.h"

#include "ui/Badges.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageLabels.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarq::features::skills::SkillWidgets {

namespace Theme = ui::Theme;

namespace {

class IconTile : public QWidget {
public:
    explicit IconTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(30, 30);
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft().current());
        painter.drawRoundedRect(rect(), 8, 8);
        const QPixmap symbol =
            ui::Icons::pixmap("puzzlepiece.extension.fill", Theme::violet().current(), 16, devicePixelRatioF());
        painter.drawPixmap(7, 7, symbol);
    }
};

} // namespace

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QScrollArea* scrollArea(const QString& objectName, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scheduler::applyFormColors(scroll->verticalScrollBar());
    return scroll;
}

QWidget* titleRow(const SkillManifest& manifest, QWidget* parent, const QString& versionProblem) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* name = new ui::ThemedLabel(QString::fromStdString(manifest.name), Theme::Font::heading(), Theme::text(), line);
    name->setObjectName("skills.card.name");
    row->addWidget(name);
    const bool versionRefused = !versionProblem.isEmpty();
    auto* version = new ui::Pill(QString::fromStdString(manifest.version), "number",
                                 versionRefused ? Theme::danger() : Theme::textSecondary(), line);
    version->setObjectName("skills.card.version");
    row->addWidget(version);
    if (versionRefused) {
        auto* problem = new ui::ThemedLabel(versionProblem, Theme::Font::captionStrong(), Theme::danger(), line);
        problem->setObjectName("skills.card.versionProblem");
        row->addWidget(problem);
    }
    row->addWidget(new ui::Pill(QString::fromStdString(manifest.runtime), "scroll", Theme::textSecondary(), line));
    row->addWidget(new ui::TierBadge(manifest.tier(), line));
    row->addStretch(1);
    return line;
}

QPushButton* link(const QString& text, const std::string& symbol, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::Font::bodyStrong());
    ui::themeFlatButton(button, Theme::violet());
    if (!symbol.empty()) {
        const auto paintIcon = [button, symbol] { button->setIcon(ui::Icons::icon(symbol, Theme::violet().current(), 14)); };
        paintIcon();
        QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paintIcon);
    }
    return button;
}

QWidget* group(const QString& title, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = column(box, 5);
    layout->addWidget(new ui::FieldLabel(title, box));
    content->setParent(box);
    layout->addWidget(content);
    return box;
}

QWidget* permissions(const SkillManifest& manifest, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = column(box, Theme::Space::xs + 2);
    layout->addWidget(new SkillPermissionList(manifest, box));
    if (!manifest.permissions.network.empty()) {
        // The sandbox shares the network whole or not at all.
        auto* note = new ui::Explanation(
            "The sandbox cannot hold a skill to the hosts it declares: with any host listed, the script can reach "
            "the whole network.",
            box);
        note->setColor(Theme::warning());
        note->setObjectName("skills.permissions.network");
        layout->addWidget(note);
    }
    return box;
}

QWidget* skillIcon(QWidget* parent) {
    return new IconTile(parent);
}

} // namespace tarq::features::skills::SkillWidgets
