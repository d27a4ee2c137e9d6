#pragma once

#include "ui/Theme.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string>

namespace tarq::ui {

// The four kinds of message a banner shows.
enum class BannerKind { info, warning, error, success };

// The message strip: the kind's symbol, the text (selectable) and, when both
// a title and an action are given, a link-style button. Main thread only.
class Banner : public QFrame {
    Q_OBJECT
public:
    Banner(BannerKind kind, const QString& text, std::optional<QString> actionTitle = std::nullopt,
           std::function<void()> action = nullptr, QWidget* parent = nullptr);

    BannerKind kind() const noexcept { return m_kind; }
    static const ThemeColor& color(BannerKind kind);
    static std::string symbol(BannerKind kind);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    BannerKind m_kind;
};

} // namespace tarq::ui
