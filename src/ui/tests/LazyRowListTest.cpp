#include "ui/LazyRowList.h"

#include <QAbstractListModel>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

constexpr int kRowHeight = 30;
constexpr int kHeaderHeight = 24;
constexpr int kIDRole = Qt::UserRole;

// Rows with an id of their own beside their text; "#…" rows are group headers.
class RowsModel : public QAbstractListModel {
public:
    explicit RowsModel(int count) { m_rows = rows(count); }
    static std::vector<std::pair<QString, QString>> rows(int count) {
        std::vector<std::pair<QString, QString>> made;
        for (int i = 0; i < count; ++i)
            made.emplace_back(QString("r%1").arg(i), i % 100 == 0
                                                         ? QString("#group %1").arg(i / 100)
                                                         : QString("item %1").arg(i));
        return made;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& [id, text] = m_rows[static_cast<std::size_t>(index.row())];
        return role == kIDRole           ? QVariant(id)
               : role == Qt::DisplayRole ? QVariant(text)
                                         : QVariant();
    }
    void reset(std::vector<std::pair<QString, QString>> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    void insert(int row, QString id, QString text) {
        beginInsertRows({}, row, row);
        m_rows.insert(m_rows.begin() + row, {std::move(id), std::move(text)});
        endInsertRows();
    }
    void remove(int row) {
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }
    void rename(int row, QString text) {
        m_rows[static_cast<std::size_t>(row)].second = std::move(text);
        Q_EMIT dataChanged(index(row), index(row));
    }

private:
    std::vector<std::pair<QString, QString>> m_rows;
};

bool isHeader(const QModelIndex& index) {
    return index.data().toString().startsWith('#');
}

// Rows of a label and a field to type into; headers have only the label.
LazyRowList::Delegate rowsWithFields(int* made) {
    LazyRowList::Delegate delegate;
    delegate.make = [made](const QModelIndex& index) -> QWidget* {
        ++*made;
        auto* row = new QWidget;
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(index.data().toString(), row);
        label->setObjectName("label");
        layout->addWidget(label);
        if (!isHeader(index)) {
            auto* field = new QLineEdit(row);
            field->setObjectName("field");
            layout->addWidget(field);
        }
        return row;
    };
    delegate.update = [](QWidget* widget, const QModelIndex& index) {
        widget->findChild<QLabel*>("label")->setText(index.data().toString());
    };
    delegate.height = [](const QModelIndex& index, int) {
        return isHeader(index) ? kHeaderHeight : kRowHeight;
    };
    delegate.id = [](const QModelIndex& index) { return index.data(kIDRole).toString(); };
    delegate.objectName = [](const QModelIndex& index) {
        return "row." + index.data(kIDRole).toString();
    };
    return delegate;
}

struct ListFixture {
    explicit ListFixture(int count) : model(count) {
        list.setDelegate(rowsWithFields(&made));
        list.setModel(&model);
        list.resize(400, 300);
        list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    int shownWidgets() const {
        int shown = 0;
        for (const QWidget* child :
             list.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            shown += child->isVisible() ? 1 : 0;
        return shown;
    }
    QLineEdit* field(const char* rowID) const {
        auto* row = list.findChild<QWidget*>(QString("row.") + rowID);
        return row ? row->findChild<QLineEdit*>("field") : nullptr;
    }
    RowsModel model;
    LazyRowList list;
    int made = 0;
};

TEST(LazyRowListTest, TenThousandRowsMakeWidgetsOnlyForTheRowsInView) {
    ListFixture f(10'000);
    const int perScreen = 300 / kRowHeight + 2; // a header is shorter than a row
    EXPECT_LE(f.made, perScreen);
    EXPECT_EQ(f.shownWidgets(), f.made);
    EXPECT_EQ(f.list.rowsInView(), (std::pair{0, f.made - 1}));
    EXPECT_EQ(f.list.contentHeight(), 100 * kHeaderHeight + 9'900 * kRowHeight);
    ASSERT_NE(f.list.findChild<QWidget*>("row.r0"), nullptr) << "the group header";
    ASSERT_NE(f.field("r1"), nullptr);
    EXPECT_EQ(f.list.widgetForRow(5000), nullptr);

    // To the end: a screenful more, the rows left behind hidden or dropped.
    QTest::keyClick(&f.list, Qt::Key_End);
    const auto [first, last] = f.list.rowsInView();
    EXPECT_EQ(last, 9'999);
    EXPECT_GE(first, 9'999 - perScreen);
    EXPECT_LE(f.made, 2 * perScreen);
    EXPECT_LE(f.shownWidgets(), perScreen);
    QWidget* lastRow = f.list.widgetForRow(9'999);
    ASSERT_NE(lastRow, nullptr);
    EXPECT_EQ(lastRow->objectName(), "row.r9999");
    EXPECT_EQ(lastRow->geometry().bottom() + 1, f.list.viewport()->height());
    EXPECT_LE(f.list.widgetCount(), perScreen + 64);

    QTest::keyClick(&f.list, Qt::Key_Home);
    EXPECT_EQ(f.list.rowsInView().first, 0);
    QTest::keyClick(&f.list, Qt::Key_PageDown);
    EXPECT_EQ(f.list.verticalScrollBar()->value(), f.list.viewport()->height());
    QTest::keyClick(&f.list, Qt::Key_Down);
    QTest::keyClick(&f.list, Qt::Key_Up);
    QTest::keyClick(&f.list, Qt::Key_PageUp);
    EXPECT_EQ(f.list.verticalScrollBar()->value(), 0);
}

TEST(LazyRowListTest, TypedTextSurvivesModelChangesThatKeepTheRow) {
    ListFixture f(50);
    QLineEdit* field = f.field("r3");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, "typed");
    const int madeBefore = f.made;

    f.model.reset(RowsModel::rows(50));
    EXPECT_EQ(f.field("r3"), field);
    EXPECT_EQ(field->text(), "typed");
    EXPECT_EQ(f.made, madeBefore) << "no widget made again";

    // A row inserted above moves the widget down, with its text.
    f.model.insert(0, "new", "item new");
    QWidget* moved = f.list.widgetForRow(4);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->objectName(), "row.r3");
    EXPECT_EQ(moved->findChild<QLineEdit*>("field")->text(), "typed");
    EXPECT_EQ(moved->geometry().top(), kRowHeight + kHeaderHeight + 2 * kRowHeight);

    // A change of data reaches the row's widget in place; a removed row's widget goes.
    f.model.rename(4, "item three");
    EXPECT_EQ(f.list.widgetForRow(4), moved);
    EXPECT_EQ(moved->findChild<QLabel*>("label")->text(), "item three");
    EXPECT_EQ(moved->findChild<QLineEdit*>("field")->text(), "typed");
    f.model.remove(4);
    EXPECT_EQ(f.list.widgetForRow(4)->objectName(), "row.r4");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.list.findChild<QWidget*>("row.r3"), nullptr);

    // Many changes in a row are applied once.
    for (int i = 0; i < 200; ++i)
        f.model.insert(0, QString("bulk%1").arg(i), "item bulk");
    EXPECT_EQ(f.list.rowCount(), 250);
    EXPECT_EQ(f.list.widgetForRow(0)->objectName(), "row.bulk199");
}

TEST(LazyRowListTest, TheRowBeingTypedIntoKeepsItsWidgetWhenScrolledFarAway) {
    ListFixture f(10'000);
    f.list.setKeptOffScreen(0);
    QLineEdit* field = f.field("r2");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, "draft");
    f.list.verticalScrollBar()->setValue(f.list.verticalScrollBar()->maximum());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.list.findChild<QWidget*>("row.r5"), nullptr) << "the others are dropped";
    f.list.verticalScrollBar()->setValue(0);
    EXPECT_EQ(f.field("r2"), field);
    EXPECT_EQ(field->text(), "draft");
}

} // namespace
} // namespace tarq::ui
