#pragma once

#include <QWidget>

class QLabel;

#include <functional>
#include <optional>
#include <string>

namespace tarq::ui {

// A heading with an optional caption below it (wrapped when narrow) and an
// optional trailing view. Main thread only.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    SectionHeader(const QString& title, std::optional<QString> subtitle = std::nullopt,
                  QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

// A page's display title (marked as a heading for assistive technologies),
// an optional subtitle (wrapped when the page is narrow) and an optional
// trailing view.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& title, std::optional<QString> subtitle = std::nullopt,
               QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

// The placeholder of an empty list or screen: a symbol in a soft circle, a
// title, a message and, when both a title and an action are given, a button.
// Centred in all the space it is offered.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const std::string& symbol, const QString& title, const QString& message,
               std::optional<QString> actionTitle = std::nullopt,
               std::function<void()> action = nullptr, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitMessage(int inside);

    QLabel* m_message;
    int m_naturalWidth;
};

} // namespace tarq::ui
