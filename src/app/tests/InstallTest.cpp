// The build installed into a prefix as a desktop application: the program with
// its helpers, modules and examples, a desktop entry the launcher accepts, and
// the icon at the theme's sizes, the same picture the window shows.

#include "app/AppIcon.h"

#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace tarq::app {
namespace {

struct Ran {
    int status = -1;
    std::string output;
};

Ran run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForFinished(600'000))
        return ran;
    ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.output = process.readAll().toStdString();
    return ran;
}

// What `<program> --helper-paths` says, by file.
std::map<std::string, std::string> helperPaths(const std::filesystem::path& program) {
    const Ran ran = run(QString::fromStdString(program.string()), {"--helper-paths"});
    EXPECT_EQ(ran.status, 0) << ran.output;
    std::map<std::string, std::string> paths;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos)
            paths[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return paths;
}

const char* const kHelpers[] = {"tarq-browser", "tarq-preview", "tarq-pdf.so", "tarq-images.so",
                                 "tarq-ocr.so"};

// The built program finds every helper and module where the build staged them:
// the same place for the build make run, make test and make bench make.
TEST(InstallTest, TheBuiltProgramFindsItsHelpers) {
    namespace fs = std::filesystem;
    const auto paths = helperPaths(TARQ_EXECUTABLE);
    for (const char* helper : kHelpers) {
        const fs::path staged = fs::path(TARQ_BUILD_DIR) / "libexec" / "tarq" / helper;
        ASSERT_TRUE(fs::exists(staged)) << staged;
        EXPECT_EQ(paths.contains(helper) ? paths.at(helper) : "", fs::canonical(staged).string()) << helper;
    }
}

// One install for all the checks: the prefix holds copies of the large test binaries.
TEST(InstallTest, InstallsAsADesktopApplication) {
    namespace fs = std::filesystem;
    const tarq::test::TempDir folder;
    const fs::path prefix = folder.path();
    const Ran installed =
        run(TARQ_CMAKE, {"--install", TARQ_BUILD_DIR, "--prefix", QString::fromStdString(prefix.string())});
    ASSERT_EQ(installed.status, 0) << installed.output;

    // The program with its helper modules and the examples.
    const fs::path program = prefix / "bin" / "tarq";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::is_empty(prefix / "share" / "tarq" / "workflow" / "Examples"));

    // Every helper and module in the libexec folder the build was configured with,
    // where the installed program finds them; a missing one is told with where it
    // was looked for. The preview helper decodes from there.
    const fs::path libexec = prefix / TARQ_INSTALL_LIBEXECDIR / "tarq";
    const auto paths = helperPaths(program);
    for (const char* helper : kHelpers) {
        ASSERT_TRUE(fs::exists(libexec / helper)) << helper;
        EXPECT_EQ(paths.contains(helper) ? paths.at(helper) : "", fs::canonical(libexec / helper).string())
            << helper;
    }
    fs::rename(libexec / "tarq-browser", folder.path() / "tarq-browser");
    const auto missing = helperPaths(program);
    EXPECT_EQ(missing.contains("tarq-browser") ? missing.at("tarq-browser") : "",
              "not found (looked for " + (fs::canonical(prefix) / "bin/libexec/tarq/tarq-browser").string() +
                  " or " + (fs::canonical(libexec) / "tarq-browser").string() + ")");
    const fs::path helper = libexec / "tarq-preview";
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const auto png = folder.path() / "picture.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    const Ran decoded = run(QString::fromStdString(helper.string()),
                            {"image", QString::fromStdString(png.string()), "64",
                             QString::number(QCoreApplication::applicationPid())});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_TRUE(decoded.output.starts_with("TARQPREVIEW1 40 30\n")) << decoded.output.substr(0, 80);

    // A desktop entry the launcher accepts, starting the installed program.
    const auto entry = prefix / "share" / "applications" / "tarq.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const Ran validated = run("desktop-file-validate", {QString::fromStdString(entry.string())});
    EXPECT_EQ(validated.status, 0) << validated.output;
    EXPECT_EQ(validated.output, "") << "warnings or hints from desktop-file-validate";
    QSettings desktop(QString::fromStdString(entry.string()), QSettings::IniFormat);
    desktop.beginGroup("Desktop Entry");
    EXPECT_EQ(desktop.value("Name").toString(), "TARQ OS Automation");
    // By its path: the prefix's bin folder need not be on the session's PATH.
    EXPECT_EQ(desktop.value("Exec").toString().toStdString(), program.string());
    EXPECT_EQ(desktop.value("Icon").toString(), "tarq");
    // The instance part of the window's class is the program's name.
    EXPECT_EQ(desktop.value("StartupWMClass").toString(), "tarq");

    // The icon theme holds the window's own icon at every size.
    const auto hicolor = prefix / "share" / "icons" / "hicolor";
    EXPECT_TRUE(fs::exists(hicolor / "scalable" / "apps" / "tarq.svg"));
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const auto file = hicolor / QString("%1x%1").arg(side).toStdString() / "apps" / "tarq.png";
        const QImage installed(QString::fromStdString(file.string()));
        ASSERT_FALSE(installed.isNull()) << file;
        EXPECT_EQ(installed.size(), QSize(side, side)) << file;
        if (side > 256)
            continue;
        const QImage shown =
            applicationIcon().pixmap(side, side).toImage().convertToFormat(installed.format());
        EXPECT_EQ(shown, installed) << "the window's icon differs from the installed one at " << side;
    }
}

} // namespace
} // namespace tarq::app
