#pragma once

#ifndef Q_MOC_RUN
#include <cstdint>
#include <optional>
#include <string>
#endif

#include <QWidget>

namespace tarq::features::runs {

// "SHA-256 " + the first 16 characters of the digest + "…".
QString shortDigest(const std::string& sha256);

// One file a run produced: an icon telling whether it is still there (asked
// when the row is built), the path with the home folder as "~", size, short
// digest with a button copying the whole digest, the note, and while the
// file exists "Show in File Manager" and "Quick Look". Both act on the path
// as stored; neither hands the file to a default application. Main thread
// only.
class ArtifactPathRow : public QWidget {
    Q_OBJECT
public:
    ArtifactPathRow(std::string path, std::optional<std::int64_t> bytes,
                    std::optional<std::string> sha256, const std::string& note,
                    QWidget* parent = nullptr);
    bool fileExists() const noexcept { return m_exists; }
    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
    bool m_exists = false;
};

} // namespace tarq::features::runs
