#include "features/settings/ModelList.h"
#include "features/settings/tests/SettingsFixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::features::settings {
namespace {

ModelInfo model(const std::string& id, double inputPrice = 1) {
    auto info = ModelInfo::make(id, ProviderID::openai(), id, true, false, true, "api");
    info.inputPricePerMTok = inputPrice;
    return info;
}

std::vector<ModelInfo> models(std::initializer_list<const char*> ids) {
    std::vector<ModelInfo> made;
    for (const char* id : ids)
        made.push_back(model(id));
    return made;
}

// A list between a field and a button in a window of its own, as a card has it.
struct ModelListTest : test::SettingsFixture {
    void SetUp() override {
        SettingsFixture::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        before = new QLineEdit(window.get());
        list = new ModelListView(*app, window.get());
        after = new QPushButton("After", window.get());
        column->addWidget(before);
        column->addWidget(list);
        column->addWidget(after);
        window->resize(700, 500);
    }
    void TearDown() override {
        window.reset();
        SettingsFixture::TearDown();
    }

    QToolButton* useAs(const std::string& id) const {
        return window->findChild<QToolButton*>(
            QString::fromStdString("settings.providers.model." + id + ".useAs"));
    }
    // The ids whose "Use as" Tab reaches from the field, until it leaves the list.
    std::vector<std::string> tabbed() const {
        before->setFocus(Qt::TabFocusReason);
        std::vector<std::string> reached;
        for (int stops = 0; stops < 20; ++stops) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            auto* row = qobject_cast<ModelRow*>(QApplication::focusWidget()->parentWidget());
            if (!row)
                break;
            reached.push_back(row->info().id);
        }
        return reached;
    }
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        for (const auto& each : list->models())
            ids.push_back(each.id);
        return ids;
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* before = nullptr;
    ModelListView* list = nullptr;
    QPushButton* after = nullptr;
};

TEST_F(ModelListTest, TabFollowsTheListedRowsInOrderThroughEverySearch) {
    const auto all = models({"alpha", "bravo", "charlie", "delta", "echo"});
    list->setCatalogue(all);
    // A search before the whole list: the other rows are made later, around this one.
    list->setModels(models({"charlie"}));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    const struct {
        const char* label;
        std::vector<std::string> listed;
    } searches[] = {
        {"all, made around the first", {"alpha", "bravo", "charlie", "delta", "echo"}},
        {"narrowed", {"bravo", "delta"}},
        {"others shown again", {"alpha", "charlie", "delta"}},
        {"nothing", {}},
        {"all again", {"alpha", "bravo", "charlie", "delta", "echo"}},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(search.label);
        std::vector<ModelInfo> listed;
        for (const auto& id : search.listed)
            listed.push_back(model(id));
        list->setModels(listed);
        QApplication::processEvents();
        EXPECT_EQ(listedIds(), search.listed);
        EXPECT_EQ(tabbed(), search.listed) << "Tab reads the listed rows in order and nothing else";
        EXPECT_EQ(QApplication::focusWidget(), after) << "and then leaves the list";

        // Listed rows stand one under the other across the list; the others
        // are hidden, to the keyboard and to a screen reader alike.
        for (std::size_t index = 0; index < search.listed.size(); ++index) {
            ModelRow* row = list->row(static_cast<int>(index));
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->info().id, search.listed[index]);
            EXPECT_TRUE(row->isVisible());
            EXPECT_EQ(row->y(), static_cast<int>(index) * ModelRow::kHeight);
            EXPECT_EQ(row->width(), list->viewport()->width());
        }
        EXPECT_EQ(list->row(static_cast<int>(search.listed.size())), nullptr);
        for (const auto& each : all) {
            const bool listed = std::ranges::find(search.listed, each.id) != search.listed.end();
            QToolButton* button = useAs(each.id);
            ASSERT_NE(button, nullptr) << each.id;
            EXPECT_EQ(button->isVisible(), listed) << each.id;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->state().invisible, !listed) << each.id;
            EXPECT_EQ(accessible->text(QAccessible::Name),
                      QString::fromStdString("Use as: " + each.id));
        }
    }

    // A wider window widens the rows.
    window->resize(900, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->viewport()->width() > 800; }, 60000));
    EXPECT_EQ(list->row(0)->width(), list->viewport()->width());
}

TEST_F(ModelListTest, RowsGoWhenTheirModelLeavesOrChangesInTheCatalogue) {
    const auto count = [&](const std::string& id) {
        return window
            ->findChildren<ModelRow*>(QString::fromStdString("settings.providers.model." + id))
            .size();
    };
    list->setCatalogue(models({"alpha", "bravo"}));
    list->setModels(models({"alpha", "bravo", "stray"}));
    window->show();
    list->setModels(models({"alpha"}));
    EXPECT_EQ(count("bravo"), 1) << "kept, hidden, for a search that lists it again";
    EXPECT_EQ(count("stray"), 0) << "not in the catalogue: nothing keeps it";

    // A refreshed catalogue: bravo is gone and alpha has a new price.
    const auto refreshed = std::vector<ModelInfo>{model("alpha", 2), model("charlie")};
    list->setCatalogue(refreshed);
    EXPECT_EQ(count("bravo"), 0);
    list->setModels(refreshed);
    ASSERT_EQ(count("alpha"), 1);
    EXPECT_EQ(list->row(0)->info(), refreshed[0]);

    // A vendor that lists a model twice gets two rows.
    list->setModels({refreshed[0], refreshed[0], refreshed[1]});
    ASSERT_EQ(count("alpha"), 2);
    EXPECT_NE(list->row(0), list->row(1));
    EXPECT_TRUE(list->row(0)->isVisible() && list->row(1)->isVisible());
    EXPECT_EQ(list->row(2)->y(), 2 * ModelRow::kHeight);
}

} // namespace
} // namespace tarq::features::settings
