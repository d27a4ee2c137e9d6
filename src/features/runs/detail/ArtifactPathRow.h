#pragma once

#ifndef Q_MOC_RUN
#include <cstdint>
#include <optional>
#include <string>
#endif

#include <QWidget>

namespace tarq::ui {
class FilePresence;
}

namespace tarq::features::runs {

// "SHA-256 " + the first 16 characters of the digest + "…".
QString shortDigest(const std::string& sha256);

// One file a run produced: an icon telling whether it is still there, the
// path with the home folder as "~", size, short digest with a button copying
// the whole digest, the note, "Show in File Manager" and "Preview". The
// file is looked for when the row is built, each time it is shown and when
// either button is pressed; while it is gone the row says so and both
// buttons are off. Both act on the path as stored; neither hands the file to
// a default application. Main thread only.
class ArtifactPathRow : public QWidget {
    Q_OBJECT
public:
    ArtifactPathRow(std::string path, std::optional<std::int64_t> bytes,
                    std::optional<std::string> sha256, const std::string& note,
                    QWidget* parent = nullptr);
    // As last looked for.
    bool fileExists() const;
    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
    ui::FilePresence* m_presence = nullptr;
};

} // namespace tarq::features::runs
