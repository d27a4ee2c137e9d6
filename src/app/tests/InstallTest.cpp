// The build installed into a prefix as a desktop application: the program with
// its helpers, modules and examples, a desktop entry the launcher accepts, and
// the icon at the theme's sizes, the same picture the window shows.

#include "app/AppIcon.h"
#include "features/runs/detail/QuickLookPresenter.h"

#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>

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
    for (const char* module : {"tarq-ocr.so", "tarq-images.so", "tarq-pdf.so"})
        EXPECT_TRUE(fs::exists(prefix / "libexec" / "tarq" / module)) << module;
    EXPECT_FALSE(fs::is_empty(prefix / "share" / "tarq" / "workflow" / "Examples"));

    // The preview helper in the libexec folder the build was configured with, the
    // one the installed program runs, decoding from there.
    const fs::path helper = prefix / TARQ_INSTALL_LIBEXECDIR / "tarq" / "tarq-preview";
    ASSERT_TRUE(fs::exists(helper));
    EXPECT_EQ(features::runs::QuickLookPresenter::helperProgram(QString::fromStdString(program.string()))
                  .toStdString(),
              fs::canonical(helper).string());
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
