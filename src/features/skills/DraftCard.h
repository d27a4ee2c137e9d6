#pragma once

#include "features/skills/SkillsModel.h"

#include "ui/Card.h"

#include <QDialog>

#include <functional>

class QScrollArea;
class QToolButton;

namespace tarq::features::skills {

// One draft to review: identity and origin, whether it can be installed and
// why not (the reason first, under the header), the permissions it asks for, the source review, its tests, its
// source files folded under "Source code", and Discard and "Install…" (only
// for a ready draft). Both actions only ask the screen. Controls are named
// "skills.draft.<id>.<action>". Main thread only.
class DraftCard : public ui::Card {
    Q_OBJECT
public:
    // `verdict` is SkillsModel::verdict of the draft: the card shows it, first
    // thing under the header, and beside the version when that is taken.
    DraftCard(const SkillDraft& draft, const DraftVerdict& verdict, bool busy, bool showSource,
              std::function<void()> onInstall, std::function<void()> onDiscard, QWidget* parent = nullptr);

    // SkillsModel::verdict of a draft whose version is free.
    static bool isBlocked(const SkillDraft& draft);
    static QString blockedReason(const SkillDraft& draft);
    bool showsSource() const;

Q_SIGNALS:
    // The person folded or unfolded the source files.
    void sourceShown(bool shown);

private:
    QToolButton* m_sourceToggle = nullptr;
};

// The last question before a draft is installed: what it will be allowed
// to do, the source review, how many tests passed and the package digest.
// A window-modal dialog 560 wide; no button is a default, so Return never
// installs; Escape and closing the window cancel. "Install" is disabled for a
// blocked draft. Named "skills.install"; buttons "skills.install.cancel",
// "skills.install.confirm". Main thread only.
class InstallConfirmation : public QDialog {
    Q_OBJECT
public:
    explicit InstallConfirmation(const SkillDraft& draft, QWidget* parent = nullptr);

    const SkillDraft& draft() const noexcept { return m_draft; }
    // "2 of 3 passed".
    static QString testsPassedText(const SkillDraft& draft);
    // "sha256 " and the first 24 characters of the digest, then "…".
    static QString digestLine(const SkillDraft& draft);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void fitHeight();

    SkillDraft m_draft;
    QWidget* m_review = nullptr;       // the scrolled part: permissions, findings, tests
    QScrollArea* m_scroll = nullptr;
};

} // namespace tarq::features::skills
