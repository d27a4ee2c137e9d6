#pragma once

#ifndef Q_MOC_RUN
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/RunEvent.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>
#endif

#include <QString>
#include <QWidget>

class QToolButton;

namespace tarq::features::runs {

// ---- Rules, any thread.

// One badge over a tool call's details, from its event data.
struct ToolBadge {
    enum class Kind { tier, duration, dryRun, replayed, truncated };
    Kind kind;
    QString text; // empty for the tier, which draws its own
    std::optional<ApprovalTier> tier;
    bool operator==(const ToolBadge&) const = default;
};
// In order: the tier ("tier" an integer 0 to 3), the duration ("durationMs" a
// whole number), then "dry run", "stored result reused" and "output was cut"
// for "dryRun", "replayed" and "truncated" that are JSON true. A member of any
// other type gives no badge.
std::vector<ToolBadge> toolEventBadges(const JSONValue& data);

// What a finished call returned: its "output" when stored, else the data as
// an object (empty when it is none) without "arguments", "callID", "toolID",
// "tier", "durationMs" and "artifacts".
JSONValue resultData(const JSONValue& data);

// The text elements of "artifacts", in order; others are skipped.
std::vector<std::string> eventArtifactPaths(const JSONValue& data);
// Whether "artifacts" is an array with at least one element (its heading shows).
bool hasEventArtifacts(const JSONValue& data);

// A text block's shown text: a text longer than 1,500 grapheme clusters is
// long, and unless all is shown it is cut to the first 1,500, a line break
// and "…".
struct TextCut {
    static constexpr qsizetype kLimit = 1500;
    QString shown;
    bool isLong = false;
    qsizetype characters = 0; // grapheme clusters of the whole text
};
TextCut cutText(const QString& text, bool showAll);
// "Show less" while all is shown, else "Show more (N characters)".
QString showMoreTitle(const TextCut& cut, bool showAll);

// ---- Widget. Main thread only.

// The details of one tool event, opened under its timeline row: badges, the
// arguments, for a finished call its output or the result recorded in its
// place, and the files it reported. Long texts are cut until "Show more",
// which opens every long block of the view at once; Copy always copies the
// whole text.
class ToolEventDetail : public QWidget {
    Q_OBJECT
public:
    explicit ToolEventDetail(const RunEvent& event, QWidget* parent = nullptr);
    ~ToolEventDetail() override;

    bool showsAll() const noexcept { return m_showAll; }
    void setShowAll(bool showAll);

Q_SIGNALS:
    // The height it wants changed (a block opened or closed).
    void heightChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Block;
    void addBlock(const QString& title, const QString& text, const QString& name);

    bool m_showAll = false;
    std::vector<std::unique_ptr<Block>> m_blocks;
};

} // namespace tarq::features::runs
