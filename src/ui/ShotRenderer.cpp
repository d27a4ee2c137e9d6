#include "ui/ShotRenderer.h"

#include "ui/Theme.h"

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <memory>
#include <system_error>

namespace tarq::ui::ShotRenderer {

void render(QWidget& view, QSize size, bool dark, double settle,
            const std::filesystem::path& destination) {
    if (!(settle >= 0) || !std::isfinite(settle))
        throw ShotError("the settle time must be a finite number of seconds, zero or more");
    auto& appearance = AppearanceState::shared();
    const Appearance previous = appearance.appearance();
    appearance.setAppearance(dark ? Appearance::dark : Appearance::light);

    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::Tool);
    window->setAttribute(Qt::WA_DontShowOnScreen, false);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Theme::canvas().current());
    window->setPalette(palette);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&view, 1, Qt::AlignCenter);
    window->setFixedSize(size);
    window->move(-20000, -20000);
    window->show();
    window->lower();

    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(settle * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    QApplication::processEvents();
    layout->activate();
    const QPixmap picture = window->grab();

    layout->removeWidget(&view);
    view.setParent(nullptr);
    window.reset();
    appearance.setAppearance(previous);

    if (picture.isNull())
        throw ShotError("The picture could not be drawn.");
    std::error_code error;
    if (destination.has_parent_path())
        std::filesystem::create_directories(destination.parent_path(), error);
    if (error)
        throw ShotError("The folder " + destination.parent_path().string() +
                        " could not be created: " + error.message());
    if (!picture.save(QString::fromStdString(destination.string()), "PNG"))
        throw ShotError("The picture could not be written to " + destination.string() + ".");
}

} // namespace tarq::ui::ShotRenderer
