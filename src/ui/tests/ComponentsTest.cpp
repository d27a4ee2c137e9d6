#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Headers.h"
#include "ui/ShotRenderer.h"
#include "ui/ThemedLabel.h"

#include "ui/tests/ImageDifference.h"
#include "ui/tests/LabelTexts.h"
#include "ui/tests/ReduceMotion.h"
#include "ui/tests/Shots.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace tarq::ui {
namespace {

using test::largestDifference;
using test::ReduceMotion;

TEST(ComponentsTest, StatusBadgePulsesOnlyForActiveStatusesAndMotion) {
    ReduceMotion motion(false);
    StatusBadge running(RunStatus::running);
    running.show();
    EXPECT_TRUE(running.showsDot());
    EXPECT_TRUE(running.isPulsing());
    EXPECT_EQ(running.accessibleName(), "Status");
    EXPECT_EQ(running.accessibleDescription(), "Running");

    // A frame of the pulse repaints the dot, not the label beside it.
    struct PaintedRects : QObject {
        std::vector<QRect> rects;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                rects.push_back(static_cast<QPaintEvent*>(event)->rect());
            return false;
        }
    } painted;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&running));
    running.installEventFilter(&painted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.rects.size() >= 3; }, 60000));
    running.removeEventFilter(&painted);
    const int labelStart = running.look().horizontalPadding + 14 + running.look().spacing;
    for (const QRect& rect : painted.rects)
        EXPECT_LT(rect.right(), labelStart) << rect.x() << "+" << rect.width();

    StatusBadge tool(ToolStatus::succeeded);
    tool.show();
    EXPECT_FALSE(tool.showsDot());
    EXPECT_FALSE(tool.isPulsing());

    ReduceMotion still(true);
    StatusBadge waiting(RunStatus::waitingApproval);
    waiting.show();
    EXPECT_TRUE(waiting.showsDot());
    EXPECT_FALSE(waiting.isPulsing()) << "a still dot with reduce motion";
}

TEST(ComponentsTest, CompactStatusBadgeDropsTheLabelButKeepsItForAccessibility) {
    StatusBadge full(RunStatus::failed), compact(RunStatus::failed, true);
    EXPECT_EQ(full.text(), "Failed");
    EXPECT_TRUE(compact.text().isEmpty());
    EXPECT_EQ(compact.look().horizontalPadding, 4);
    EXPECT_EQ(full.look().horizontalPadding, 8);
    EXPECT_EQ(compact.accessibleDescription(), "Failed");
    EXPECT_LT(compact.sizeHint().width(), full.sizeHint().width());
}

TEST(ComponentsTest, ActionButtonsNeedBothTitleAndAction) {
    int clicks = 0;
    const auto count = [&] { ++clicks; };
    struct Row {
        const char* label;
        std::optional<QString> title;
        std::function<void()> action;
        bool button;
    } rows[] = {{"both", "Retry", count, true},
                {"title only", "Retry", nullptr, false},
                {"action only", std::nullopt, count, false}};
    for (const Row& row : rows) {
        EmptyState empty("tray", "Nothing here", "Runs appear here.", row.title, row.action);
        Banner banner(BannerKind::error, "Failed", row.title, row.action);
        EXPECT_EQ(empty.findChild<QPushButton*>("empty.action") != nullptr, row.button) << row.label;
        EXPECT_EQ(banner.findChild<QPushButton*>("banner.action") != nullptr, row.button) << row.label;
        if (row.button) {
            QTest::mouseClick(empty.findChild<QPushButton*>("empty.action"), Qt::LeftButton);
            QTest::mouseClick(banner.findChild<QPushButton*>("banner.action"), Qt::LeftButton);
        }
    }
    EXPECT_EQ(clicks, 2);
}

// In a narrow pane the message wraps inside the margins instead of running
// past the pane's edge; given room again it takes its natural width back.
TEST(ComponentsTest, EmptyStateMessageWrapsInsideANarrowPane) {
    EmptyState empty("tray", "No workflow yet", "Start from a template or from a blank workflow.");
    auto* message = empty.findChild<QLabel*>("empty.message");
    ASSERT_TRUE(message);
    const int natural = message->width();
    empty.resize(228, 500);
    empty.show();
    EXPECT_LE(message->width(), 228 - 72);
    EXPECT_GE(message->height(), 2 * message->fontMetrics().height()) << "wrapped onto more lines";
    empty.resize(900, 500);
    EXPECT_EQ(message->width(), natural);
    // Widened again, the message is as tall as its lines at that width, not as
    // it was in the narrow pane: a height held over spread the state apart.
    EmptyState fresh("tray", "No workflow yet", "Start from a template or from a blank workflow.");
    fresh.resize(900, 500);
    fresh.show();
    for (QWidget* each : {static_cast<QWidget*>(&empty), static_cast<QWidget*>(&fresh)})
        each->layout()->activate();
    auto* freshMessage = fresh.findChild<QLabel*>("empty.message");
    EXPECT_EQ(message->minimumHeight(), freshMessage->minimumHeight());
    EXPECT_EQ(message->height(), freshMessage->height());
}

// A wrapped label remembers its heights per width; after each change below it
// must still give the height a plain label gives for the same text and width,
// the widths asked again included.
TEST(ComponentsTest, WrappedLabelHeightFollowsEveryChange) {
    ThemedLabel themed("", Theme::Font::body(), Theme::text());
    QLabel plain;
    plain.setFont(themed.font());
    plain.setTextFormat(Qt::PlainText);
    for (auto* label : std::initializer_list<QLabel*>{&themed, &plain}) {
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_DontShowOnScreen);
        label->show();
    }
    const QString longText = QString("Every word of this sentence has to fit inside the label. ").repeated(6);
    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> changes{
        {"text", [&](QLabel& label) { label.setText(longText); }},
        {"shorter text", [](QLabel& label) { label.setText("One line."); }},
        {"text again", [&](QLabel& label) { label.setText(longText); }},
        {"font", [](QLabel& label) { label.setFont(Theme::Font::display()); }},
        {"margins", [](QLabel& label) { label.setContentsMargins(30, 10, 30, 10); }},
        {"indent", [](QLabel& label) { label.setIndent(40); }},
        {"style sheet padding", [](QLabel& label) { label.setStyleSheet("QLabel { padding: 0 60px; }"); }},
        {"style sheet border", [](QLabel& label) { label.setStyleSheet("QLabel { border: 25px solid red; }"); }},
        {"fixed width", [](QLabel& label) { label.setFixedWidth(300); }},
        {"narrower fixed width", [](QLabel& label) { label.setFixedWidth(120); }},
        // QLabel measures its minimum again for a new size policy, its preferred size not.
        {"size policy", [](QLabel& label) { label.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum); }},
        {"minimum height", [](QLabel& label) { label.setMinimumHeight(400); }},
        {"no wrap", [](QLabel& label) { label.setWordWrap(false); }},
    };
    for (const auto& [name, change] : changes) {
        change(themed);
        change(plain);
        for (int width : {120, 300, 120, 700, 300}) {
            SCOPED_TRACE(testing::Message() << name << " at " << width);
            EXPECT_EQ(themed.heightForWidth(width), plain.heightForWidth(width));
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(themed.sizeHint(), plain.sizeHint());
        EXPECT_EQ(themed.minimumSizeHint(), plain.minimumSizeHint());
    }
}

// How the screens set their labels up, each applied alike to a ThemedLabel and
// to a plain QLabel: the ThemedLabel must give QLabel's sizes and pixels.
struct LabelSetup {
    const char* name;
    QFont font;
    std::function<void(QLabel&)> apply;
};

std::vector<LabelSetup> labelSetups() {
    return {
        {"one line", Theme::Font::bodyStrong(), [](QLabel&) {}},
        {"wrapped", Theme::Font::body(), [](QLabel& label) { label.setWordWrap(true); }},
        {"title", Theme::Font::display(), [](QLabel& label) { label.setWordWrap(true); }},
        {"explanation", Theme::Font::caption(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
         }},
        {"path", Theme::Font::monoSmall(),
         [](QLabel& label) {
             label.setMaximumWidth(240);
             label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
         }},
        {"centred with margins", Theme::Font::body(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setAlignment(Qt::AlignCenter);
             label.setContentsMargins(5, 3, 7, 2);
             label.setMargin(4);
         }},
        {"framed", Theme::Font::caption(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setFrameStyle(QFrame::Box | QFrame::Plain);
             label.setLineWidth(2);
         }},
        {"indented bottom right", Theme::Font::body(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setIndent(12);
             label.setAlignment(Qt::AlignRight | Qt::AlignBottom);
         }},
        {"minimum width", Theme::Font::body(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setMinimumWidth(150);
         }},
        {"fixed width", Theme::Font::bodyStrong(), [](QLabel& label) { label.setFixedWidth(120); }},
        // Left to QLabel, which lays these out in a text document or greys them.
        {"selectable", Theme::Font::body(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setTextInteractionFlags(Qt::TextSelectableByMouse);
         }},
        {"focusable", Theme::Font::body(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setFocusPolicy(Qt::StrongFocus);
         }},
        // Hides the '&' of a mnemonic and underlines its letter.
        {"buddy", Theme::Font::body(),
         [](QLabel& label) {
             static QWidget buddy;
             label.setBuddy(&buddy);
         }},
        // Its text document, made as it was polished, stays.
        {"focusable no more", Theme::Font::body(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setFocusPolicy(Qt::StrongFocus);
             label.ensurePolished();
             label.setFocusPolicy(Qt::NoFocus);
         }},
        {"disabled", Theme::Font::body(),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setEnabled(false);
         }},
    };
}

// The edge texts of both kinds QLabel keeps for itself, beside the rest.
std::vector<std::pair<QString, QString>> labelTextsAndOwn() {
    auto texts = test::labelTexts();
    texts.emplace_back("mnemonic", "Save &as");
    texts.emplace_back("tab", "Name\tValue");
    texts.emplace_back("empty", "");
    return texts;
}

TEST(ComponentsTest, PlainTextLabelMeasuresAsQLabel) {
    const std::vector<int> widths{0, 1, 30, 77, 120, 200, 320, 480, 700, 1200, 77, 480, 0, 200};
    for (const auto& setup : labelSetups()) {
        for (const auto& [textName, text] : labelTextsAndOwn()) {
            ThemedLabel themed(text, setup.font, Theme::text());
            QLabel plain;
            plain.setFont(themed.font());
            plain.setTextFormat(Qt::PlainText);
            plain.setText(text);
            setup.apply(themed);
            setup.apply(plain);
            SCOPED_TRACE(testing::Message() << textName.toStdString() << ", " << setup.name);
            EXPECT_EQ(themed.sizeHint(), plain.sizeHint());
            EXPECT_EQ(themed.minimumSizeHint(), plain.minimumSizeHint());
            for (const int width : widths) {
                SCOPED_TRACE(testing::Message() << "at " << width);
                EXPECT_EQ(themed.heightForWidth(width), plain.heightForWidth(width));
            }
        }
    }
}

// Puts the appearance back however the test ends.
struct AppearanceGuard {
    AppearanceGuard() : previous(AppearanceState::shared().appearance()) {}
    ~AppearanceGuard() { AppearanceState::shared().setAppearance(previous); }
    Appearance previous;
};

TEST(ComponentsTest, PlainTextLabelPaintsAsQLabel) {
    AppearanceGuard guard;
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        AppearanceState::shared().setAppearance(appearance);
        for (const auto& setup : labelSetups()) {
            for (const auto& [textName, text] : labelTextsAndOwn()) {
                ThemedLabel themed(text, setup.font, Theme::textSecondary());
                QLabel plain;
                plain.setFont(themed.font());
                plain.setPalette(themed.palette());
                plain.setTextFormat(Qt::PlainText);
                plain.setText(text);
                setup.apply(themed);
                setup.apply(plain);
                const QSize preferred = plain.sizeHint();
                // Its own size, wrapped to a narrower width, and too small for
                // the text, which is then cut.
                for (const QSize size : {preferred, QSize(150, plain.heightForWidth(150)), QSize(90, 20)}) {
                    SCOPED_TRACE(testing::Message()
                                 << textName.toStdString() << ", " << setup.name << ", "
                                 << (appearance == Appearance::dark ? "dark" : "light") << ", " << size.width()
                                 << "x" << size.height());
                    themed.resize(size);
                    plain.resize(size);
                    if (themed.size() != plain.size() || themed.size().isEmpty())
                        continue;
                    EXPECT_TRUE(themed.grab().toImage() == plain.grab().toImage());
                }
            }
        }
    }
}

TEST(ComponentsTest, ProviderGlyphLettersAndColours) {
    ProviderGlyph anthropic(ProviderID::anthropic()), router(ProviderID::openrouter());
    ProviderGlyph other(ProviderID{"ollama"}), empty(ProviderID{""});
    EXPECT_EQ(anthropic.letter(), "A");
    EXPECT_EQ(router.letter(), "R");
    EXPECT_EQ(router.color(), Theme::blue());
    EXPECT_EQ(other.letter(), "O");
    EXPECT_EQ(other.color(), Theme::neutral());
    EXPECT_EQ(other.accessibleName(), "ollama");
    EXPECT_EQ(empty.letter(), "");
    EXPECT_DOUBLE_EQ(anthropic.letterPixels(), 12.1);
    EXPECT_DOUBLE_EQ(anthropic.cornerRadius(), 6.16);
}

TEST(ComponentsTest, MetricTileShrinksALongValueBeforeCuttingIt) {
    MetricTile tile("Spent today", "$1.20", std::nullopt, "gauge.with.dots.needle.50percent");
    tile.resize(160, 120);
    tile.show();
    EXPECT_EQ(tile.valuePixelSize(), 26);
    EXPECT_EQ(tile.findChild<QLabel*>("metric.detail"), nullptr) << "two rows without detail";
    tile.setValue("$123,456,789.00 spent");
    EXPECT_LT(tile.valuePixelSize(), 26);
    EXPECT_GE(tile.valuePixelSize(), 16) << "never below 60 %";
}

TEST(ComponentsTest, ButtonsDimWhenDisabledOrPressed) {
    PrimaryButton primary("Run");
    SecondaryButton secondary("Cancel");
    EXPECT_DOUBLE_EQ(primary.backgroundOpacity(), 1.0);
    primary.setDown(true);
    EXPECT_DOUBLE_EQ(primary.backgroundOpacity(), 0.8);
    EXPECT_DOUBLE_EQ(primary.scale(), 0.98);
    primary.setDown(false);
    primary.setEnabled(false);
    EXPECT_DOUBLE_EQ(primary.backgroundOpacity(), 0.4);
    EXPECT_DOUBLE_EQ(primary.scale(), 1.0);
    secondary.setDown(true);
    EXPECT_DOUBLE_EQ(secondary.backgroundOpacity(), 0.6);
    EXPECT_DOUBLE_EQ(secondary.textOpacity(), 1.0);
}

TEST(ComponentsTest, ButtonSymbolsStandBeforeTheTextAndWidenTheButton) {
    PrimaryButton plainPrimary("Send"), primary("Send");
    SecondaryButton plainSecondary("Stop"), secondary("Stop", Theme::danger());
    primary.setSymbol("arrow.up");
    secondary.setSymbol("stop.fill");
    EXPECT_EQ(primary.symbol(), "arrow.up");
    EXPECT_EQ(secondary.symbol(), "stop.fill");
    EXPECT_EQ(primary.sizeHint().width(), plainPrimary.sizeHint().width() + 14 + 6);
    EXPECT_EQ(secondary.sizeHint().width(), plainSecondary.sizeHint().width() + 14 + 6);
    EXPECT_GE(primary.sizeHint().height(), plainPrimary.sizeHint().height());
    secondary.setSymbol({});
    EXPECT_EQ(secondary.sizeHint(), plainSecondary.sizeHint()) << "no symbol, no room for one";
}

TEST(ComponentsTest, SkeletonLineFillsTheOfferedWidth) {
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* line = new SkeletonLine();
    layout->addWidget(line);
    holder.resize(300, 40);
    holder.show();
    EXPECT_EQ(line->height(), 12);
    EXPECT_GT(line->width(), 250);
}

// A card paints its outline from pictures it keeps; it must look as the
// rounded outline drawn whole at any size (narrower or shorter than its two
// corners too), in the appearance of the moment, at any pixel ratio and when
// only a part of it is repainted.
TEST(ComponentsTest, ACardLooksAsItsRoundedOutlineDrawnWhole) {
    AppearanceGuard guard;
    const QColor behind(120, 60, 200);
    const auto blank = [&](QSize size, qreal ratio) {
        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(behind);
        return image;
    };
    for (const qreal ratio : {1.0, 2.0, 1.5}) {
        for (const QSize size : {QSize(3, 3), QSize(21, 12), QSize(28, 200), QSize(33, 33),
                                 QSize(34, 35), QSize(200, 20), QSize(300, 58), QSize(520, 331)}) {
            Card card(nullptr, 0);
            card.resize(size);
            ASSERT_EQ(card.size(), size);
            // Back to light after dark: what the card kept from one appearance
            // must not stand in for the other's colours.
            for (const auto appearance : {Appearance::light, Appearance::dark, Appearance::light}) {
                AppearanceState::shared().setAppearance(appearance);
                SCOPED_TRACE(testing::Message()
                             << (appearance == Appearance::dark ? "dark" : "light") << ", x"
                             << ratio << ", " << size.width() << "x" << size.height());
                QImage expected = blank(size, ratio);
                {
                    QPainter painter(&expected);
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setBrush(Theme::surface().current());
                    painter.setPen(QPen(Theme::stroke().current(), 1));
                    painter.drawRoundedRect(
                        QRectF(QPoint(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::l,
                        Theme::Radius::l);
                }
                QImage drawn = blank(size, ratio);
                card.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
                EXPECT_LE(largestDifference(drawn, expected), 2);
                // The lower part, and a part inside that meets no corner.
                for (const QRect part : {QRect(0, size.height() / 3, size.width(), size.height()),
                                         QRect(size.width() / 3, size.height() / 3,
                                               size.width() / 3, size.height() / 3)}) {
                    QImage partial = blank(size, ratio);
                    card.render(&partial, part.topLeft(), QRegion(part), QWidget::DrawChildren);
                    // At a fractional ratio the part's edges fall inside device pixels.
                    const int inset = ratio == std::floor(ratio) ? 0 : 1;
                    const QRect pixels = QRect(part.topLeft() * ratio, part.size() * ratio)
                                             .adjusted(inset, inset, -inset, -inset);
                    if (pixels.isEmpty())
                        continue; // copy() would take the whole picture
                    EXPECT_LE(largestDifference(partial.copy(pixels), expected.copy(pixels)), 2)
                        << "repainting " << part.x() << "," << part.y() << " " << part.width()
                        << "x" << part.height();
                }
            }
        }
    }
}

// Every component side by side, for looking at in both appearances.
QWidget* gallery() {
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(new PageHeader("Dashboard", QString("Runs, usage and what waits for you"),
                                     new PrimaryButton("New run")));
    auto* badges = new QHBoxLayout();
    for (RunStatus status : {RunStatus::running, RunStatus::succeeded, RunStatus::failed,
                             RunStatus::waitingApproval, RunStatus::budgetExceeded})
        badges->addWidget(new StatusBadge(status));
    badges->addWidget(new StatusBadge(RunStatus::queued, true));
    badges->addStretch();
    column->addLayout(badges);
    auto* tiers = new QHBoxLayout();
    for (ApprovalTier tier : {ApprovalTier::readOnly, ApprovalTier::reversibleWrite,
                              ApprovalTier::consequential, ApprovalTier::highRisk})
        tiers->addWidget(new TierBadge(tier));
    tiers->addStretch();
    column->addLayout(tiers);
    auto* pills = new QHBoxLayout();
    pills->addWidget(new Pill("filesystem.list", "wrench.and.screwdriver"));
    pills->addWidget(new Pill("write", "bolt"));
    pills->addWidget(new Pill("dry run", "eye", Theme::info()));
    pills->addStretch();
    column->addLayout(pills);
    auto* tiles = new QHBoxLayout();
    tiles->addWidget(new MetricTile("Runs today", "42", QString("3 failed"), "list.bullet.rectangle"));
    tiles->addWidget(new MetricTile("Spent today", "$1.20", std::nullopt,
                                    "gauge.with.dots.needle.50percent", Theme::blue()));
    tiles->addWidget(new MetricTile("Tokens", "2.5M", QString("this week"), "sparkles", Theme::success()));
    column->addLayout(tiles);
    auto* card = new Card();
    card->contentLayout()->addWidget(new SectionHeader("Run details", QString("Agent run"),
                                                       new SecondaryButton("Copy")));
    card->contentLayout()->addWidget(new KeyValueRow("Model", "claude-haiku-5-5", true));
    card->contentLayout()->addWidget(new KeyValueRow("Started", "Mar 4, 2026, 3:06 PM"));
    auto* glyphs = new QHBoxLayout();
    for (const char* id : {"anthropic", "openai", "openrouter", "ollama"})
        glyphs->addWidget(new ProviderGlyph(ProviderID{id}));
    glyphs->addWidget(new SkeletonLine(160));
    glyphs->addStretch();
    card->contentLayout()->addLayout(glyphs);
    column->addWidget(card);
    for (BannerKind kind : {BannerKind::info, BannerKind::warning, BannerKind::error, BannerKind::success})
        column->addWidget(new Banner(kind, "Emergency stop: all runs and their processes were stopped.",
                                     kind == BannerKind::error ? std::optional<QString>("Retry")
                                                               : std::nullopt,
                                     [] {}));
    auto* buttons = new QHBoxLayout();
    auto* disabled = new PrimaryButton("Disabled");
    disabled->setEnabled(false);
    buttons->addWidget(new SecondaryButton("Deny", Theme::danger()));
    auto* pause = new SecondaryButton("Pause");
    pause->setSymbol("pause.fill");
    buttons->addWidget(pause);
    auto* stop = new SecondaryButton("Stop", Theme::danger());
    stop->setSymbol("stop.fill");
    buttons->addWidget(stop);
    buttons->addStretch();
    buttons->addWidget(disabled);
    buttons->addWidget(new PrimaryButton("Allow once"));
    auto* send = new PrimaryButton("Send");
    send->setSymbol("arrow.up");
    buttons->addWidget(send);
    column->addLayout(buttons);
    column->addWidget(new EmptyState("tray", "No runs yet", "Runs you start appear here with their status.",
                                     QString("Start a run"), [] {}));
    return page;
}

TEST(ComponentsTest, RendersTheGalleryInBothAppearances) {
    test::renderBoth("components", QSize(760, 1000), gallery);
    for (const char* file : {"components-light.png", "components-dark.png"}) {
        const QImage image(QString::fromStdString((test::shotsFolder() / file).string()));
        ASSERT_EQ(image.size(), QSize(760, 1000)) << file;
    }
    const QImage dark(QString::fromStdString((test::shotsFolder() / "components-dark.png").string()));
    EXPECT_EQ(dark.pixelColor(2, 2), QColor(14, 14, 18)) << "the dark canvas behind the view";
}

TEST(ComponentsTest, RendererCreatesMissingFoldersAndRefusesBadSettleTimes) {
    QLabel label("hello");
    const auto path = test::shotsFolder() / "nested" / "deeper" / "label.png";
    std::filesystem::remove_all(test::shotsFolder() / "nested");
    ShotRenderer::render(label, QSize(120, 40), false, 0, path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(label.parent(), nullptr);
    EXPECT_THROW(ShotRenderer::render(label, QSize(120, 40), false, -1, path), ShotError);
    EXPECT_THROW(ShotRenderer::render(label, QSize(120, 40), false, 0, "/proc/none/x.png"), ShotError);
}

} // namespace
} // namespace tarq::ui
