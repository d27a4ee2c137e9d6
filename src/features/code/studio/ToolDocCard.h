#pragma once

#include "core/ToolManifest.h"

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

namespace tarq::features::code {

// The documentation of one tool, laid over the workflow editor: identifier
// (selectable) and name, summary, tier, side effect and dry run, the Linux
// permissions it needs and its arguments, required first. 380 wide with a
// soft shadow; it keeps to the top right corner of its parent, 16 in, as the
// parent is resized, and never grows past the parent's height. The close
// button runs `onClose`. Main thread only.
class ToolDocCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kInset = 16;
    static constexpr int kArgumentsHeight = 190;

    struct Argument {
        std::string name;
        std::string type;
        bool required = false;
        std::string description;
        bool operator==(const Argument&) const = default;
    };
    // The schema's properties: the required names that are properties, in
    // their listed order, then the others sorted by name.
    static std::vector<Argument> arguments(const ToolManifest& manifest);
    // Where the card's top left goes in a parent of `size`.
    static QPoint origin(QSize parent);

    ToolDocCard(const ToolManifest& manifest, std::function<void()> onClose, QWidget* parent);

    const ToolManifest& manifest() const noexcept { return m_manifest; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    ToolManifest m_manifest;
};

} // namespace tarq::features::code
