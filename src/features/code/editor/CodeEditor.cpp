#include "features/code/editor/CodeEditor.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CompletionList.h"
#include "features/code/editor/HoverCardView.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace tarq::features::code {

namespace {

QPainterPath roundedFrame(QSizeF size, double inset) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(inset, inset, -inset, -inset),
                        CodeEditor::kCornerRadius, CodeEditor::kCornerRadius);
    return path;
}

// The frame's 1-point border, over the text and under the overlays.
class FrameBorder : public QWidget {
public:
    explicit FrameBorder(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this,
                qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::Theme::stroke().current(), 1));
        painter.drawPath(roundedFrame(size(), 0.5));
    }
};

} // namespace

CodeEditor::CodeEditor(CodeEditorController* controller, CodeLanguage language, QWidget* parent)
    : QWidget(parent), m_controller(controller),
      m_container(new CodeEditorContainer(language, this)), m_frame(new FrameBorder(this)),
      m_completion(new CompletionList(this)), m_hover(new HoverCardView(this)) {
    setObjectName(QStringLiteral("code.codeEditor"));
    setFocusProxy(m_container->textView());
    m_completion->hide();
    m_hover->hide();
    m_container->onTextChange = [this](const QString& text) {
        if (text == m_text)
            return;
        m_text = text;
        Q_EMIT textChanged(text);
    };
    connect(m_completion, &CompletionList::picked, this, [this](int index) {
        if (m_controller)
            m_controller->acceptCompletion(index);
    });
    attachController();
}

void CodeEditor::attachController() {
    disconnect(m_completionChanged);
    disconnect(m_hoverChanged);
    if (m_controller) {
        m_controller->attach(m_container);
        m_completionChanged = connect(m_controller, &CodeEditorController::completionChanged, this,
                                      &CodeEditor::refreshOverlays);
        m_hoverChanged = connect(m_controller, &CodeEditorController::hoverChanged, this,
                                 &CodeEditor::refreshOverlays);
    } else {
        m_container->setController(nullptr);
    }
    refreshOverlays();
}

void CodeEditor::setController(CodeEditorController* controller) {
    if (controller == m_controller && (!controller || controller->container() == m_container))
        return;
    if (m_controller && m_controller->container() == m_container)
        m_controller->attach(nullptr);
    m_controller = controller;
    attachController();
}

void CodeEditor::setText(const QString& text) {
    if (m_controller && m_controller->container() != m_container)
        attachController();
    m_text = text;
    if (CodeEditorContainer::withLineFeeds(text) != m_container->text())
        m_container->loadText(text);
}

void CodeEditor::setLanguage(CodeLanguage language) { m_container->setLanguage(language); }

CodeLanguage CodeEditor::language() const { return m_container->language(); }

void CodeEditor::setDiagnostics(std::vector<EditorDiagnostic> diagnostics) {
    if (diagnostics == m_shownDiagnostics)
        return;
    m_shownDiagnostics = std::move(diagnostics);
    m_container->setDiagnostics(m_shownDiagnostics);
}

void CodeEditor::setHovers(std::vector<EditorHover> hovers) {
    if (hovers == m_shownHovers)
        return;
    m_shownHovers = std::move(hovers);
    m_container->setHovers(m_shownHovers);
}

void CodeEditor::setEditable(bool editable) { m_container->textView()->setReadOnly(!editable); }

bool CodeEditor::isEditable() const { return !m_container->textView()->isReadOnly(); }

QPoint CodeEditor::completionOrigin(const CompletionSession& session, QSize size) {
    const int height = CompletionList::height(session);
    const QPoint anchor = session.anchor;
    const int x = std::max(4, std::min(anchor.x(), size.width() - CompletionList::kWidth - 8));
    const int y = size.height() >= anchor.y() + 4 + height ? anchor.y() + 4
                                                           : std::max(4, anchor.y() - 22 - height);
    return {x, y};
}

QPoint CodeEditor::hoverOrigin(QPoint anchor, QSize card, QSize size) {
    const int x = std::max(4, std::min(anchor.x(), size.width() - card.width() - 4));
    const int y = size.height() - 4 >= anchor.y() + 4 + card.height()
                      ? anchor.y() + 4
                      : std::max(4, anchor.y() - 22 - card.height());
    return {x, y};
}

void CodeEditor::refreshOverlays() {
    // Only the editor the controller is attached to shows its overlays.
    const bool shown = m_controller && m_controller->container() == m_container;
    const auto* session = shown ? &m_controller->completion() : nullptr;
    if (session && *session) {
        // A narrow editor keeps the whole popup inside, 4 from either edge.
        m_completion->setFixedWidth(std::clamp(width() - 8, 120, CompletionList::kWidth));
        m_completion->setSession(**session);
        m_completion->move(completionOrigin(**session, size()));
        m_completion->show();
        m_completion->raise();
    } else {
        m_completion->hide();
    }
    const auto* card = shown ? &m_controller->hover() : nullptr;
    // The popup wins: a card under it would only be in the way.
    if (card && *card && m_completion->isHidden()) {
        m_hover->setText((*card)->text);
        m_hover->move(hoverOrigin((*card)->anchor, m_hover->size(), size()));
        m_hover->show();
        m_hover->raise();
    } else {
        m_hover->hide();
    }
}

void CodeEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_container->setGeometry(rect());
    m_frame->setGeometry(rect());
    m_frame->raise();
    // Everything inside, the overlays too, stays within the rounded frame.
    setMask(QRegion(roundedFrame(size(), 0).toFillPolygon().toPolygon()));
    refreshOverlays();
}

} // namespace tarq::features::code
