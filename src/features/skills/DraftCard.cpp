#include "features/skills/DraftCard.h"

#include "features/permissions/BusyButton.h"
#include "features/scheduler/FormColors.h"
#include "features/skills/SkillReviewLists.h"
#include "features/skills/SkillWidgets.h"

#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/CodeBlock.h"
#include "ui/manage/ManageLabels.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::skills {

namespace Theme = ui::Theme;
using permissions::BusyPrimaryButton;

namespace {

QString draftName(const SkillDraft& draft, const char* suffix) {
    return QStringLiteral("skills.draft.%1%2").arg(QString::fromStdString(draft.id), QString::fromUtf8(suffix));
}

QWidget* sourceFiles(const SkillDraft& draft, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = SkillWidgets::column(box, Theme::Space::s);
    layout->setContentsMargins(0, Theme::Space::s, 0, 0);
    // std::map keeps the names in plain byte order: "A.py" before "a.py".
    for (const auto& [file, content] : draft.sources) {
        auto* label = new ui::ThemedLabel(QString::fromStdString(file), Theme::Font::captionStrong(),
                                          Theme::textSecondary(), box);
        label->setObjectName("skills.draft.file");
        layout->addWidget(label);
        auto* code = new ui::CodeBlock(QString::fromStdString(content), 240, box);
        code->setObjectName("skills.draft.code");
        code->setAccessibleName(QString::fromStdString(file));
        layout->addWidget(code);
    }
    return box;
}

} // namespace

bool DraftCard::isBlocked(const SkillDraft& draft) {
    return SkillsModel::verdict(draft, InstalledVersion::none).isBlocked();
}

QString DraftCard::blockedReason(const SkillDraft& draft) {
    return SkillsModel::verdict(draft, InstalledVersion::none).blockedReason.value_or(QString());
}

DraftCard::DraftCard(const SkillDraft& draft, const DraftVerdict& verdict, bool busy, bool showSource,
                     std::function<void()> onInstall, std::function<void()> onDiscard, QWidget* parent)
    : ui::Card(nullptr, 16, parent) {
    setObjectName(draftName(draft, ""));
    const SkillManifest& manifest = draft.package.manifest;
    const bool blocked = verdict.isBlocked();
    QVBoxLayout* layout = contentLayout();
    layout->setSpacing(Theme::Space::m);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(Theme::Space::s);
    auto* identity = new QWidget(header);
    auto* stack = SkillWidgets::column(identity, 2);
    stack->addWidget(SkillWidgets::titleRow(
        manifest, identity, verdict.versionTaken ? QString("already installed with other content") : QString()));
    auto* origin = new ui::ThemedLabel(
        QString::fromStdString(manifest.id + " · " + draft.source + " · " + ui::Format::dateTime(draft.createdAt)),
        Theme::Font::monoSmall(), Theme::textTertiary(), identity);
    origin->setObjectName(draftName(draft, ".origin"));
    origin->setWordWrap(true);
    stack->addWidget(origin);
    headerRow->addWidget(identity, 1, Qt::AlignTop);
    auto* state = blocked ? new ui::StatePill("Cannot be installed", "xmark.seal.fill", Theme::danger(), header)
                          : new ui::StatePill("Ready to install", "checkmark.seal.fill", Theme::success(), header);
    state->setObjectName(draftName(draft, ".state"));
    headerRow->addWidget(state, 0, Qt::AlignTop);
    layout->addWidget(header);

    // The verdict's reason before anything else, so the card never reads as two answers.
    if (blocked) {
        auto* reason = new ui::ThemedLabel(*verdict.blockedReason, Theme::Font::caption(), Theme::danger(), this);
        reason->setObjectName(draftName(draft, ".reason"));
        reason->setWordWrap(true);
        reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(reason);
    }
    auto* summary = new ui::ThemedLabel(QString::fromStdString(manifest.summary), Theme::Font::body(), Theme::text(), this);
    summary->setWordWrap(true);
    layout->addWidget(summary);
    layout->addWidget(SkillWidgets::group("Requested permissions", SkillWidgets::permissions(manifest, this), this));
    layout->addWidget(SkillWidgets::group("Source review", new FindingList(draft.findings, this), this));
    layout->addWidget(
        SkillWidgets::group("Tests (run confined, without network)", new SkillTestList(draft.tests, this), this));

    m_sourceToggle = new QToolButton(this);
    m_sourceToggle->setObjectName(draftName(draft, ".source"));
    m_sourceToggle->setText("Source code");
    m_sourceToggle->setCheckable(true);
    m_sourceToggle->setChecked(showSource);
    m_sourceToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_sourceToggle->setFont(Theme::Font::captionStrong());
    m_sourceToggle->setCursor(Qt::PointingHandCursor);
    ui::themeFlatButton(m_sourceToggle, Theme::textSecondary());
    const auto paintChevron = [this] {
        m_sourceToggle->setIcon(ui::Icons::icon(m_sourceToggle->isChecked() ? "chevron.down" : "chevron.right",
                                                Theme::textSecondary().current(), 12));
    };
    paintChevron();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_sourceToggle, paintChevron);
    layout->addWidget(m_sourceToggle, 0, Qt::AlignLeft);
    QWidget* files = sourceFiles(draft, this);
    files->setVisible(showSource);
    layout->addWidget(files);
    connect(m_sourceToggle, &QToolButton::toggled, this, [this, files, paintChevron](bool shown) {
        files->setVisible(shown);
        paintChevron();
        Q_EMIT sourceShown(shown);
    });

    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    auto* discard = new ui::SecondaryButton("Discard", Theme::danger(), actions);
    discard->setSymbol("trash");
    discard->setObjectName(draftName(draft, ".discard"));
    discard->setAutoDefault(false);
    connect(discard, &QPushButton::clicked, this, [onDiscard = std::move(onDiscard)] {
        if (onDiscard)
            onDiscard();
    });
    actionRow->addWidget(discard);
    actionRow->addStretch(1);
    if (!blocked) {
        auto* install = new BusyPrimaryButton("Install…", "square.and.arrow.down", actions);
        install->setObjectName(draftName(draft, ".install"));
        install->setAutoDefault(false);
        install->setBusy(busy);
        connect(install, &QPushButton::clicked, this, [onInstall = std::move(onInstall)] {
            if (onInstall)
                onInstall();
        });
        actionRow->addWidget(install);
    }
    layout->addWidget(actions);
}

bool DraftCard::showsSource() const {
    return m_sourceToggle->isChecked();
}

QString InstallConfirmation::testsPassedText(const SkillDraft& draft) {
    const auto passed = std::ranges::count_if(draft.tests, &SkillTestResult::passed);
    return QStringLiteral("%1 of %2 passed").arg(passed).arg(draft.tests.size());
}

QString InstallConfirmation::digestLine(const SkillDraft& draft) {
    return QStringLiteral("sha256 %1…").arg(QString::fromStdString(draft.package.digest.substr(0, 24)));
}

InstallConfirmation::InstallConfirmation(const SkillDraft& draft, QWidget* parent)
    : QDialog(parent), m_draft(draft) {
    setObjectName("skills.install");
    setWindowModality(Qt::WindowModal);
    const SkillManifest& manifest = draft.package.manifest;
    setWindowTitle(QString::fromStdString("Install " + manifest.name));
    setFixedWidth(560);
    auto* layout = SkillWidgets::column(this, Theme::Space::m);
    layout->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl, Theme::Space::xl);

    auto* title = new QWidget(this);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(Theme::Space::s);
    titleRow->addWidget(ui::symbolLabel("puzzlepiece.extension.fill", Theme::violet(), 20, title));
    auto* heading = new ui::ThemedLabel(
        QString::fromStdString("Install " + manifest.name + " " + manifest.version + "?"), Theme::Font::title(),
        Theme::text(), title);
    heading->setObjectName("skills.install.title");
    heading->setWordWrap(true);
    titleRow->addWidget(heading, 1);
    titleRow->addWidget(new ui::TierBadge(manifest.tier(), title));
    layout->addWidget(title);

    // The review scrolls between the fixed title and buttons, so that many
    // findings never push Install and Cancel off a small screen.
    auto* review = new QWidget;
    auto* reviewColumn = SkillWidgets::column(review, Theme::Space::m);
    reviewColumn->setContentsMargins(0, 0, 0, 0);
    auto* explanation = new ui::ThemedLabel(
        QString::fromStdString("Once installed, agents and workflows can call " + manifest.id +
                               ". Every call is still checked against your grants; the script runs in a sandbox "
                               "limited to the permissions below."),
        Theme::Font::body(), Theme::textSecondary(), review);
    explanation->setObjectName("skills.install.explanation");
    explanation->setWordWrap(true);
    reviewColumn->addWidget(explanation);
    reviewColumn->addWidget(new ui::FieldLabel("It will be allowed to", review));
    reviewColumn->addWidget(SkillWidgets::permissions(manifest, review));
    reviewColumn->addWidget(new ui::FieldLabel("Source review", review));
    reviewColumn->addWidget(new FindingList(draft.findings, review));
    reviewColumn->addWidget(new ui::FieldLabel("Tests", review));
    auto* tests = new ui::ThemedLabel(testsPassedText(draft), Theme::Font::body(), Theme::text(), review);
    tests->setObjectName("skills.install.tests");
    reviewColumn->addWidget(tests);
    auto* digest = new ui::ThemedLabel(digestLine(draft), Theme::Font::monoSmall(), Theme::textTertiary(), review);
    digest->setObjectName("skills.install.digest");
    digest->setSelectable(true);
    reviewColumn->addWidget(digest);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("skills.install.review");
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(review);
    m_scroll->viewport()->setAutoFillBackground(false);
    review->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);

    auto* buttons = new QHBoxLayout();
    auto* cancel = new ui::SecondaryButton("Cancel", Theme::text(), this);
    cancel->setObjectName("skills.install.cancel");
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    auto* install = new ui::PrimaryButton("Install", this);
    install->setSymbol("square.and.arrow.down");
    install->setObjectName("skills.install.confirm");
    install->setEnabled(!DraftCard::isBlocked(draft));
    buttons->addWidget(install);
    for (QPushButton* button : {static_cast<QPushButton*>(cancel), static_cast<QPushButton*>(install)}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(install, &QPushButton::clicked, this, &QDialog::accept);
    cancel->setFocus();
    m_review = review;
    fitHeight();
    ui::repaintOnAppearanceChange(this);
    scheduler::applyFormColors(this);
}

void InstallConfirmation::fitHeight() {
    // As tall as the wrapped texts need at the fixed width, up to most of the
    // screen (or of the window it belongs to); the review scrolls beyond.
    const int inner = 560 - 2 * Theme::Space::xl;
    const int reviewHeight = m_review->layout()->totalHeightForWidth(inner);
    auto* column = static_cast<QVBoxLayout*>(layout());
    int chrome = column->contentsMargins().top() + column->contentsMargins().bottom();
    for (int index = 0; index < column->count(); ++index) {
        QLayoutItem* item = column->itemAt(index);
        if (item->widget() == m_scroll)
            continue;
        chrome += (item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height()) +
                  column->spacing();
    }
    int room = 720;
    if (const QScreen* shown = screen())
        room = shown->availableGeometry().height() * 9 / 10;
    if (parentWidget() && parentWidget()->window()->height() > 0)
        room = std::min(room, std::max(320, parentWidget()->window()->height() - 40));
    setFixedHeight(std::min(chrome + reviewHeight, room));
}

void InstallConfirmation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface().current());
}

} // namespace tarq::features::skills
