#pragma once

// Walks what an assistive technology sees of a window (its QAccessible tree)
// and lists what a screen-reader user would trip over: a control that takes
// the focus, or a button that can be pressed, but has no name (a field's own
// clear button takes no focus, yet a screen reader reads and presses it), two enabled controls of one role and name among
// the repeated rows of one list, card group or toolbar, a text whose
// announced name is not what the screen shows (an "&" taken as a mnemonic),
// and a button or tab whose name leaves out the words it shows (a person
// using speech input says what the control shows).

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QString>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarq::app::fixtures {

struct AccessibilityFinding {
    enum class Kind { unnamed, repeated, misread, labelNotInName };
    Kind kind;
    QString where; // the object's name chain, nearest last
    QString detail;
    QObject* object = nullptr; // what was found, where it is one
};

inline const char* rawValue(AccessibilityFinding::Kind kind) {
    switch (kind) {
    case AccessibilityFinding::Kind::unnamed: return "unnamed";
    case AccessibilityFinding::Kind::repeated: return "repeated";
    case AccessibilityFinding::Kind::misread: return "misread";
    case AccessibilityFinding::Kind::labelNotInName: return "label not in name";
    }
    return "";
}

namespace audit {

// What Qt announces for a text with mnemonic markers: each "&" dropped, "&&" kept as one.
inline QString strippedOfMnemonics(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// True when `text` holds an "&" that marks a mnemonic, which this
// application never means: the "&" is a word of the text and vanishes.
inline bool hasMnemonicMarker(const QString& text) { return strippedOfMnemonics(text) != QString(text).replace("&&", "&"); }

// The first piece of the words a control shows that its announced name
// leaves out, else empty. The words are read as a person says them: without
// "&" (a mnemonic marker or a word nobody says), cut at an ellipsis (an
// elided middle, "opens more") or a menu arrow; case and runs of spaces do
// not count.
inline QString missingFromName(const QString& shown, const QString& name) {
    const QString announced = QString(name).remove(u'&').simplified();
    for (const QString& piece : QString(shown).remove(u'&').split(QRegularExpression(QStringLiteral("[…▾]")))) {
        const QString words = piece.simplified();
        if (!words.isEmpty() && !announced.contains(words, Qt::CaseInsensitive))
            return words;
    }
    return {};
}

// The words a button shows: none when it draws only its icon.
inline QString shownWords(const QAbstractButton& button) {
    if (const auto* tool = qobject_cast<const QToolButton*>(&button);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return {};
    return button.text();
}

inline QString describe(const QObject* object) {
    QStringList chain;
    for (const QObject* at = object; at && chain.size() < 4; at = at->parent())
        if (!at->objectName().isEmpty())
            chain.prepend(at->objectName());
    return QString("%1 [%2]").arg(chain.join(" > "), object ? object->metaObject()->className() : "");
}

inline bool isControlRole(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Link:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

// A button a person can press whether or not it takes the focus.
inline bool isPressable(QAccessibleInterface& node) {
    switch (node.role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return !node.state().disabled;
    default:
        return false;
    }
}

inline bool isGroupRole(QAccessible::Role role) {
    return role == QAccessible::List || role == QAccessible::ToolBar || role == QAccessible::PageTabList ||
           role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::MenuBar;
}

// A widget whose children repeat one of our own row or card kinds, or a
// plain widget under one object name (a card drawn by a class of no meta
// object of its own).
inline bool repeatsRows(const QWidget* widget) {
    std::map<std::string, int> kinds;
    for (const QObject* child : widget->children()) {
        const auto* row = qobject_cast<const QWidget*>(child);
        if (!row || row->isWindow() || row->isHidden() || row->children().isEmpty())
            continue;
        std::string kind = row->metaObject()->className();
        if (kind.starts_with('Q'))
            kind = row->objectName().isEmpty() ? std::string() : "#" + row->objectName().toStdString();
        if (kind.empty())
            continue;
        if (++kinds[kind] >= 2)
            return true;
    }
    return false;
}

struct Walk {
    std::vector<AccessibilityFinding> findings;
    // (group, role, name) → how many enabled controls carry it
    std::map<std::tuple<const void*, int, QString>, std::vector<QString>> named;
    std::map<const void*, QString> groupNames;

    void visit(QAccessibleInterface* node, const void* group, int depth) {
        if (!node || !node->isValid() || depth > 80)
            return;
        const QAccessible::State state = node->state();
        if (state.invisible)
            return;
        QObject* object = node->object();
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget && !widget->isVisible())
            return;
        const QAccessible::Role role = node->role();
        const QString name = node->text(QAccessible::Name);
        const QString where = object ? describe(object) : describe(nullptr) + " " + name;

        if (name.trimmed().isEmpty() &&
            ((state.focusable && (isControlRole(role) || role == QAccessible::List ||
                                  role == QAccessible::Table || role == QAccessible::Tree)) ||
             isPressable(*node)))
            findings.push_back({AccessibilityFinding::Kind::unnamed, where,
                                QString("role %1, description \"%2\"")
                                    .arg(int(role))
                                    .arg(node->text(QAccessible::Description)),
                                object});
        if (isControlRole(role) && !state.disabled && !name.trimmed().isEmpty() && group)
            named[{group, int(role), name}].push_back(where);
        checkShownText(node, widget, name, where);

        const void* inner = group;
        if (isGroupRole(role) || (widget && repeatsRows(widget))) {
            inner = node;
            groupNames[inner] = where;
        }
        // A combo box's popup list is its own, not the screen's.
        if (role == QAccessible::ComboBox)
            return;
        const int count = node->childCount();
        for (int i = 0; i < count; ++i)
            visit(node->child(i), inner, depth + 1);
    }

    void checkShownText(QAccessibleInterface* node, QWidget* widget, const QString& name, const QString& where) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString shown = shownWords(*button);
            if (const QString missing = missingFromName(shown, name); !missing.isEmpty())
                findings.push_back({AccessibilityFinding::Kind::labelNotInName, where,
                                    QString("shown \"%1\", announced \"%2\"").arg(shown, name)});
            else if (button->accessibleName().isEmpty() && hasMnemonicMarker(shown))
                findings.push_back({AccessibilityFinding::Kind::misread, where,
                                    QString("shown \"%1\", announced \"%2\"").arg(shown, name)});
            return;
        }
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->accessibleName().isEmpty()) {
            QString shown = label->text();
            if (label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(shown))) {
                QTextDocument document;
                document.setHtml(shown);
                shown = document.toPlainText();
            }
            if (label->buddy())
                shown = strippedOfMnemonics(shown);
            if (shown != name)
                findings.push_back({AccessibilityFinding::Kind::misread, where,
                                    QString("shown \"%1\", announced \"%2\"").arg(shown, name)});
            return;
        }
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (hasMnemonicMarker(tabs->tabText(i)))
                    findings.push_back({AccessibilityFinding::Kind::misread, where,
                                        QString("tab \"%1\"").arg(tabs->tabText(i))});
                const QString announced = tabs->accessibleTabName(i);
                if (!announced.isEmpty() && !missingFromName(tabs->tabText(i), announced).isEmpty())
                    findings.push_back({AccessibilityFinding::Kind::labelNotInName, where,
                                        QString("tab \"%1\", announced \"%2\"").arg(tabs->tabText(i), announced)});
            }
        }
        (void)node;
    }

    // Every place Tab stops at, as the keyboard reaches it, whatever its role:
    // a focusable group or canvas announced with no name is a stop a
    // screen-reader user cannot tell from the next. The tree walk sees only
    // the controls' roles; this follows the window's focus chain.
    void checkTabStops(QWidget& root, const std::set<QObject*>& seenUnnamed) {
        QWidget* window = root.window();
        std::set<const QWidget*> visited;
        for (QWidget* at = window->nextInFocusChain();
             at && at != window && visited.insert(at).second; at = at->nextInFocusChain()) {
            if (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisible() || !at->isEnabled() ||
                at->window() != window || !root.isAncestorOf(at) || at->focusProxy() ||
                seenUnnamed.contains(at))
                continue;
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(at);
            if (!node || !node->isValid() || node->state().invisible ||
                !node->text(QAccessible::Name).trimmed().isEmpty())
                continue;
            findings.push_back(
                {AccessibilityFinding::Kind::unnamed, describe(at),
                 QString("a Tab stop of role %1 with no name").arg(int(node->role()))});
        }
    }

    void checkActions(const QWidget& window) {
        std::set<const QAction*> seen;
        const auto check = [&](const QAction* action) {
            if (!seen.insert(action).second || action->isSeparator() || action->text().isEmpty())
                return;
            if (hasMnemonicMarker(action->text()))
                findings.push_back({AccessibilityFinding::Kind::misread, describe(action),
                                    QString("action \"%1\", announced \"%2\"")
                                        .arg(action->text(), strippedOfMnemonics(action->text()))});
        };
        for (const QAction* action : window.findChildren<QAction*>())
            check(action);
        for (const QMenu* menu : window.findChildren<QMenu*>())
            for (const QAction* action : menu->actions())
                check(action);
    }

    void collectRepeats() {
        for (const auto& [key, places] : named)
            if (places.size() > 1)
                findings.push_back({AccessibilityFinding::Kind::repeated, groupNames[std::get<0>(key)],
                                    QString("%1 controls of role %2 named \"%3\" (%4)")
                                        .arg(places.size())
                                        .arg(std::get<1>(key))
                                        .arg(std::get<2>(key), places.front())});
    }
};

} // namespace audit

// Every finding in `window` as an assistive technology sees it now.
inline std::vector<AccessibilityFinding> auditAccessibility(QWidget& window) {
    audit::Walk walk;
    walk.visit(QAccessible::queryAccessibleInterface(&window), nullptr, 0);
    std::set<QObject*> unnamed;
    for (const auto& finding : walk.findings)
        if (finding.kind == AccessibilityFinding::Kind::unnamed && finding.object)
            unnamed.insert(finding.object);
    walk.checkTabStops(window, unnamed);
    walk.checkActions(window);
    walk.collectRepeats();
    return walk.findings;
}

} // namespace tarq::app::fixtures
