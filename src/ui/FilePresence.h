#pragma once

#include <QObject>

#include <functional>
#include <string>

class QWidget;

namespace tarq::ui {

// Keeps the controls that act on a file in step with whether the file is
// still there: `apply` gets the answer at once, each time `watched` is shown
// (a tab brought forward, a window shown again) and on every check(), which
// an action calls before it acts, so a file removed meanwhile turns its
// buttons off instead of leaving them to do nothing. Each answer is a
// synchronous look at the file system. Main thread only; a child of `watched`.
class FilePresence : public QObject {
public:
    FilePresence(std::string path, QWidget* watched, std::function<void(bool present)> apply);

    // Whether a file (or folder) is at `path` now; false for an empty path.
    static bool exists(const std::string& path);
    // Looks again and applies the answer; true when the file is there.
    bool check();
    bool isPresent() const noexcept { return m_present; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string m_path;
    std::function<void(bool)> m_apply;
    bool m_present = false;
};

} // namespace tarq::ui
