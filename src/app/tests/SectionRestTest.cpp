// Every section, once shown and loaded, stops laying itself out: a layout
// that asks for itself again keeps a core busy for as long as it shows.
#include "app/RootView.h"
#include "app/tests/ShellFixture.h"

#include "ui/Background.h"

#include <QApplication>
#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace tarq::app {
namespace {

using ui::AppSection;

// The layout requests delivered to `root` and the widgets inside it, by who took them.
class LayoutRequests : public QObject {
public:
    explicit LayoutRequests(QWidget& root) : m_root(root) { qApp->installEventFilter(this); }
    ~LayoutRequests() override { qApp->removeEventFilter(this); }
    int take() { return std::exchange(m_count, 0); }
    std::string takers() {
        std::string listed;
        for (const auto& [taker, count] : std::exchange(m_takers, {}))
            listed += "\n  " + taker + ": " + std::to_string(count);
        return listed;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
            (watched == &m_root || m_root.isAncestorOf(static_cast<QWidget*>(watched)))) {
            ++m_count;
            ++m_takers[std::string(watched->metaObject()->className()) + " " + watched->objectName().toStdString()];
        }
        return false;
    }

private:
    QWidget& m_root;
    int m_count = 0;
    std::map<std::string, int> m_takers;
};

TEST(SectionRestTest, EverySectionStopsLayingItselfOutOnceLoaded) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    // Roomy, and narrow enough that the screens fold and the sidebar is a rail.
    for (const QSize size : {QSize(1320, 840), QSize(900, 560)}) {
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(size);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        LayoutRequests requests(root);
        for (const AppSection section : ui::kAllSections) {
            model.setSection(section);
            // The loads end and what they bring is laid out; then a round of the
            // event loop after another passes with no layout asked for.
            constexpr int kQuietRounds = 20;
            int quiet = 0;
            int rounds = 0;
            for (; rounds < 400 && quiet < kQuietRounds; ++rounds) {
                ui::backgroundPool().waitForDone();
                QCoreApplication::processEvents();
                quiet = requests.take() == 0 ? quiet + 1 : 0;
            }
            EXPECT_EQ(quiet, kQuietRounds) << ui::rawValue(section) << " at " << size.width() << "x"
                                           << size.height() << " still lays out after " << rounds
                                           << " rounds; requests taken by:" << requests.takers();
            requests.takers();
        }
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::app
