#include "ui/Icons.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QThread>

#include <algorithm>
#include <array>
#include <utility>

namespace tarq::ui::Icons {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 233> kSymbols{{
    // the code assistant's panel
    {"text.magnifyingglass", "file-search"},
    {"arrow.down", "arrow-down"},
    // the code studio's workflow toolbar
    {"arrow.right.to.line", "chevron-right"},
    {"curlybraces.square", "file-code"},
    {"plus.forwardslash.minus", "copy"},
    {"textformat", "text-align-start"},
    // the skills screen
    {"puzzlepiece.extension.fill", "puzzle"},
    {"plus.square", "circle-plus"},
    {"network.slash", "ban"},
    {"checkmark.circle", "circle-check"},
    {"number", "hexagon"},
    {"arrow.uturn.backward", "history"},
    {"shield.lefthalf.filled", "shield"},
    {"lock", "lock-keyhole"},
    {"doc.badge.plus", "list-plus"},
    // The workflow studio's toolbar, strip and palette.
    {"arrow.uturn.forward", "redo-2"},
    {"plus.square.on.square", "copy"},
    {"square.on.square.dashed", "square-dashed"},
    {"wand.and.stars", "sparkles"},
    {"rectangle.bottomthird.inset.filled", "panel-bottom"},
    {"chevron.up", "chevron-up"},
    {"xmark", "x"},
    {"lock.open", "lock-keyhole"},
    {"circle.fill", "circle"},
    // the workflow canvas's zoom bar and the studio's forms
    {"plus.magnifyingglass", "zoom-in"},
    {"minus.magnifyingglass", "zoom-out"},
    {"arrow.up.left.and.arrow.down.right", "expand"},
    {"hand.draw", "hand"},
    {"rectangle.dashed", "square-dashed"},
    {"exclamationmark.circle.fill", "circle-alert"},
    // sections
    {"square.grid.2x2", "layout-grid"},
    {"bubble.left.and.text.bubble.right", "messages-square"},
    {"point.3.connected.trianglepath.dotted", "workflow"},
    {"chevron.left.forwardslash.chevron.right", "code-xml"},
    {"list.bullet.rectangle", "list"},
    {"calendar.badge.clock", "calendar-clock"},
    {"person.2.badge.gearshape", "users"},
    {"puzzlepiece.extension", "puzzle"},
    {"record.circle", "circle-dot"},
    {"lock.shield", "shield"},
    {"gearshape", "settings"},
    // statuses and tiers
    {"clock", "clock"},
    {"play.circle.fill", "circle-play"},
    {"pause.circle.fill", "circle-pause"},
    {"arrow.triangle.2.circlepath", "refresh-cw"},
    {"hand.raised.fill", "hand"},
    {"checkmark.circle.fill", "circle-check"},
    {"checkmark.circle.trianglebadge.exclamationmark", "badge-alert"},
    {"xmark.octagon.fill", "octagon-x"},
    {"stop.circle.fill", "circle-stop"},
    {"clock.badge.exclamationmark", "clock-alert"},
    {"lock.trianglebadge.exclamationmark", "lock-keyhole"},
    {"gauge.with.dots.needle.100percent", "gauge"},
    {"bandage.fill", "bandage"},
    {"nosign", "ban"},
    {"hand.raised.slash.fill", "circle-slash"},
    {"exclamationmark.triangle.fill", "triangle-alert"},
    {"exclamationmark.triangle", "triangle-alert"},
    {"questionmark.circle.fill", "circle-question-mark"},
    {"eye.circle.fill", "eye"},
    {"eye", "eye"},
    {"pencil", "pencil"},
    {"flame", "flame"},
    {"info.circle.fill", "info"},
    // run events
    {"circle.dotted", "circle-dashed"},
    {"person.fill", "user"},
    {"sparkles", "sparkles"},
    {"brain", "brain"},
    {"list.bullet.clipboard", "clipboard-list"},
    {"wrench.and.screwdriver", "wrench"},
    {"wrench.and.screwdriver.fill", "wrench"},
    {"ellipsis", "ellipsis"},
    {"hand.raised", "hand"},
    {"hand.thumbsup", "thumbs-up"},
    {"play", "play"},
    {"checkmark", "check"},
    {"checkmark.seal", "badge-check"},
    {"gauge.with.dots.needle.50percent", "gauge"},
    {"arrow.clockwise", "rotate-cw"},
    {"bookmark", "bookmark"},
    {"tray.full", "inbox"},
    {"text.alignleft", "text-align-start"},
    {"doc.text.fill", "file-text"},
    {"smallcircle.filled.circle", "circle-dot"},
    // capabilities
    {"doc.text.magnifyingglass", "file-search"},
    {"square.and.pencil", "square-pen"},
    {"trash", "trash-2"},
    {"terminal", "terminal"},
    {"scroll", "scroll"},
    {"applescript", "file-code"},
    {"accessibility", "accessibility"},
    {"camera.viewfinder", "scan"},
    {"network", "network"},
    {"safari", "compass"},
    {"key", "key"},
    {"paperplane", "send"},
    {"macwindow", "app-window"},
    {"doc.on.clipboard", "clipboard"},
    {"bell", "bell"},
    // cards
    {"bolt", "zap"},
    {"questionmark.bubble", "message-circle-question-mark"},
    {"chevron.right", "chevron-right"},
    {"chevron.down", "chevron-down"},
    {"circle", "circle"},
    {"checkmark.shield", "badge-check"},
    {"tray", "inbox"},
    {"list.bullet", "list"},
    {"bolt.fill", "zap"},
    // the application shell
    {"circle.hexagongrid", "hexagon"},
    {"circle.hexagongrid.fill", "circle-play"},
    {"hand.raised.circle.fill", "hand"},
    {"magnifyingglass", "search"},
    {"command", "command"},
    {"bubble.left", "message-circle"},
    // the agent chat
    {"circle.lefthalf.filled", "contrast"},
    {"xmark.circle.fill", "circle-x"},
    {"minus.circle", "circle-minus"},
    {"doc", "file"},
    {"doc.text", "file-text"},
    {"info.circle", "info"},
    {"checkmark.seal.fill", "badge-check"},
    {"xmark.seal.fill", "badge-x"},
    {"sidebar.left", "panel-left"},
    {"sidebar.right", "panel-right"},
    {"pause.fill", "pause"},
    {"play.fill", "play"},
    {"stop.fill", "square"},
    {"arrow.up", "arrow-up"},
    {"text.badge.plus", "list-plus"},
    {"folder", "folder"},
    {"folder.badge.gearshape", "folder-cog"},
    // the management kit: permission statuses, audit kinds, steppers
    {"minus.circle.fill", "circle-minus"},
    {"hand.thumbsdown", "thumbs-down"},
    {"plus.circle", "circle-plus"},
    {"exclamationmark.shield", "shield-alert"},
    {"plus", "plus"},
    {"minus", "minus"},
    // workflow steps: categories, kinds and step statuses
    {"arrow.triangle.branch", "network"},
    {"arrow.triangle.swap", "list"},
    {"rectangle.split.3x1", "layout-grid"},
    {"cylinder.split.1x2", "clipboard-list"},
    {"square.and.arrow.up", "send"},
    {"repeat", "refresh-cw"},
    {"function", "code-xml"},
    {"equal.square", "square-pen"},
    {"timer", "clock"},
    {"bell.fill", "bell"},
    {"arrow.uturn.right.circle", "circle-minus"},
    // settings
    {"key.horizontal", "key"},
    {"slider.horizontal.3", "sliders-horizontal"},
    {"externaldrive", "hard-drive"},
    {"stethoscope", "stethoscope"},
    {"arrow.down.circle", "circle-arrow-down"},
    {"hammer.fill", "hammer"},
    {"key.slash", "circle-slash"},
    {"star.fill", "star"},
    {"bolt.horizontal", "zap"},
    {"books.vertical", "library"},
    {"dot.radiowaves.left.and.right", "radio-tower"},
    {"largecircle.fill.circle", "circle-dot"},
    {"doc.on.doc", "copy"},
    {"square.and.arrow.down", "download"},
    {"square.and.arrow.up.on.square", "upload"},
    {"cylinder", "database"},
    {"archivebox", "archive"},
    {"eye.slash", "eye-off"},
    {"clock.arrow.circlepath", "history"},
    {"checkmark.shield.fill", "shield-check"},
    // schedules: trigger kinds and the scheduler's cards
    {"1.circle", "circle-dot"},
    {"macwindow.badge.plus", "app-window"},
    {"person.crop.circle.badge.checkmark", "user"},
    {"powerplug", "zap"},
    {"wifi", "network"},
    {"hand.tap", "hand"},
    {"ellipsis.circle", "ellipsis"},
    {"pause", "pause"},
    {"play.circle", "circle-play"},
    {"power", "circle-slash"},
    {"globe", "compass"},
    {"calendar", "calendar-clock"},
    {"calendar.badge.plus", "calendar-clock"},
    {"forward.end", "circle-dashed"},
    {"exclamationmark.circle", "badge-alert"},
    {"pause.circle", "circle-pause"},
    // The run screens.
    {"line.3.horizontal.decrease.circle", "funnel"},
    {"line.3.horizontal.decrease.circle.fill", "funnel"},
    {"eraser", "eraser"},
    {"stop.circle", "circle-stop"},
    {"dial.medium", "gauge"},
    {"bandage", "bandage"},
    {"questionmark.folder", "folder"},
    {"quote.bubble", "message-circle"},
    {"doc.richtext", "file-text"},
    {"curlybraces", "file-code"},
    {"chart.bar", "gauge"},
    {"text.word.spacing", "text-align-start"},
    {"equal.circle", "circle-check"},
    {"arrow.down.to.line", "circle-arrow-down"},
    {"star", "star"},
    {"person.2", "users"},
    {"circle.dashed", "circle-dashed"},
    // permissions: desktop permissions, grants, the first-run wizard
    {"rectangle.dashed.badge.record", "scan"},
    {"internaldrive", "folder"},
    {"bell.badge", "bell"},
    {"hand.point.up.left", "hand"},
    {"xmark.shield", "shield-alert"},
    {"scope", "circle-dot"},
    {"person", "user"},
    {"clock.badge.xmark", "clock-alert"},
    {"target", "circle-dot"},
    {"list.bullet.rectangle.portrait", "list"},
    // watch and learn: application tiles, the kinds of recorded action, the review
    {"checkmark.square.fill", "square-check"},
    {"square", "square"},
    {"xmark.rectangle", "circle-x"},
    {"character.cursor.ibeam", "pencil"},
    {"checklist", "clipboard-list"},
    {"filemenu.and.selection", "list"},
    {"chevron.left", "chevron-left"},
    // run detail: receipt, tool details, usage
    {"scissors", "square-dashed"},
    {"doc.badge.ellipsis", "file-search"},
    {"shippingbox", "archive"},
    {"quote.opening", "message-circle"},
    {"cpu", "shield-check"},
    {"dollarsign.circle", "circle-dollar-sign"},
    {"exclamationmark.bubble", "circle-alert"},
    {"xmark.octagon", "octagon-x"},
    {"questionmark.circle", "circle-question-mark"},
    {"xmark.circle", "circle-x"},
    {"ladybug", "stethoscope"},
    {"arrow.turn.down.right", "redo-2"},
    {"arrow.up.forward.square", "app-window"},
    // workflow library: template cards, version changes
    {"square.stack.3d.up", "workflow"},
    {"lock.trianglebadge.exclamationmark.fill", "shield-alert"},
}};

const std::pair<std::string_view, std::string_view>* find(std::string_view symbol) {
    const auto* entry = std::find_if(kSymbols.begin(), kSymbols.end(),
                                     [&](const auto& pair) { return pair.first == symbol; });
    return entry == kSymbols.end() ? nullptr : entry;
}

// The icon's text, read once per icon from the bundled resources.
const QByteArray& svgText(const QString& name) {
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        QFile file(":/icons/" + name + ".svg");
        file.open(QIODevice::ReadOnly);
        it = cache.insert(name, file.readAll());
    }
    return *it;
}

} // namespace

QString lucideName(std::string_view symbol) {
    const auto* entry = find(symbol);
    const std::string_view name = entry ? entry->second : std::string_view("circle");
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

bool isMapped(std::string_view symbol) {
    return find(symbol) != nullptr;
}

QPixmap pixmap(std::string_view symbol, const QColor& color, int pixels, qreal devicePixelRatio) {
    // Panes are rebuilt and marks repainted often; an icon is drawn once per colour and size.
    const auto* application = QCoreApplication::instance();
    const bool mainThread = application && QThread::currentThread() == application->thread();
    const QString key = QStringLiteral("tarq.icon:%1:%2:%3:%4")
                            .arg(lucideName(symbol))
                            .arg(color.rgba(), 0, 16)
                            .arg(pixels)
                            .arg(devicePixelRatio);
    if (QPixmap cached; mainThread && QPixmapCache::find(key, &cached))
        return cached;
    QByteArray text = svgText(lucideName(symbol));
    text.replace("currentColor", color.name(QColor::HexRgb).toUtf8());
    QSvgRenderer renderer(text);
    const int side = static_cast<int>(pixels * devicePixelRatio + 0.5);
    QPixmap image(side, side);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    if (mainThread)
        QPixmapCache::insert(key, image);
    return image;
}

QIcon icon(std::string_view symbol, const QColor& color, int pixels) {
    QIcon result;
    result.addPixmap(pixmap(symbol, color, pixels, 1));
    result.addPixmap(pixmap(symbol, color, pixels, 2));
    return result;
}

} // namespace tarq::ui::Icons
