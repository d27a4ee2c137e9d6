#include "features/code/scripts/SkillFormView.h"

#include "features/code/scripts/ComboStyle.h"

#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Divider.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/Retire.h"
#include "ui/SheetSize.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"
#include "ui/manage/ManageLabels.h"

#include "skills/SkillAnalyzer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::code {

namespace {

namespace Theme = ui::Theme;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text, const ui::ThemeColor& color, QWidget* parent,
                QFont font = Theme::Font::caption()) {
    auto* label = new ui::ThemedLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// A labelled field: the label, the control, then the help, never cut.
QWidget* field(const QString& label, QWidget* control, const QString& help, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(caption(label, Theme::textSecondary(), box, Theme::Font::captionStrong()));
    control->setParent(box);
    ui::nameAfterCaption(*control, label);
    column->addWidget(control);
    if (!help.isEmpty())
        column->addWidget(caption(help, Theme::textTertiary(), box));
    return box;
}

// A plain multi-line field for code or lists that grows with its lines
// between `minLines` and `maxLines`, then scrolls.
class CodeField : public QPlainTextEdit {
public:
    CodeField(const QString& text, int minLines, int maxLines, QWidget* parent)
        : QPlainTextEdit(text, parent), m_minLines(minLines), m_maxLines(maxLines) {
        setFont(Theme::Font::monoSmall());
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ui::themeTextField(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        fit(); // wrapping changes with the width
    }

private:
    void fit() {
        // The plain-text layout measures its height in visual lines.
        const int shown = static_cast<int>(document()->documentLayout()->documentSize().height());
        const int lines = std::clamp(std::max(shown, 1), m_minLines, m_maxLines);
        setVerticalScrollBarPolicy(shown > m_maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        const int chrome = static_cast<int>(2 * document()->documentMargin()) + 2 * frameWidth();
        setFixedHeight(lines * fontMetrics().lineSpacing() + chrome);
    }

    int m_minLines;
    int m_maxLines;
};

// Keeps a field and a model value in step both ways, without echoing.
template <class Setter>
CodeField* boundCodeField(const QString& text, int minLines, int maxLines, QWidget* parent,
                          Setter set) {
    auto* edit = new CodeField(text, minLines, maxLines, parent);
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                     [edit, set] { set(edit->toPlainText()); });
    return edit;
}

// The rounded hairline frame of a test card.
class CardFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::stroke().current(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// Off the tree at once; deleted later, as the clicked button may be inside.
void clear(QLayout* layout) {
    ui::retireItems(layout);
}

} // namespace

SkillFormView::SkillFormView(std::unique_ptr<SkillFormModel> form,
                             services::TARQServices& services, QWidget* parent)
    : QDialog(parent), m_form(std::move(form)), m_services(services) {
    setObjectName(QStringLiteral("code.skill"));
    setWindowTitle(tr("Save as skill"));
    setWindowModality(Qt::WindowModal);
    // The form scrolls: in the window at its least size the sheet is as tall as the window.
    setFixedSize(ui::sheetSize({640, 640}, parent));
    QPalette surface = palette();
    surface.setColor(QPalette::Window, Theme::surface().current());
    setPalette(surface);
    setAutoFillBackground(true);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] {
        QPalette updated = palette();
        updated.setColor(QPalette::Window, Theme::surface().current());
        setPalette(updated);
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(new ui::Divider(Qt::Horizontal, this));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("code.skill.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(makeContent());
    scroll->viewport()->setAutoFillBackground(false);
    scroll->widget()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));
    column->addWidget(makeFooter());

    connect(m_form.get(), &SkillFormModel::nameChanged, this, &SkillFormView::syncIdentifier);
    connect(m_form.get(), &SkillFormModel::testsChanged, this, &SkillFormView::syncTests);
    connect(m_form.get(), &SkillFormModel::draftChanged, this, [this] {
        syncResult();
        syncFooter();
    });
    connect(m_form.get(), &SkillFormModel::problemsChanged, this, &SkillFormView::syncProblems);
    connect(m_form.get(), &SkillFormModel::isSubmittingChanged, this, &SkillFormView::syncFooter);
    syncIdentifier();
    syncTests();
    syncResult();
    syncProblems();
    syncFooter();
}

SkillFormView::~SkillFormView() = default;

void SkillFormView::reject() {
    if (onClose)
        onClose();
    QDialog::reject();
}

QWidget* SkillFormView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    row->addWidget(ui::symbolLabel("puzzlepiece.extension", Theme::text(), 16, header));
    row->addWidget(new ui::ThemedLabel(tr("Save as skill"), Theme::Font::heading(), Theme::text(),
                                       header));
    row->addStretch(1);
    m_identifierRow = row;
    return header;
}

QWidget* SkillFormView::makeContent() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    auto* intro = caption(
        tr("A skill is a reusable tool. It reads its input as one JSON object on standard input "
           "and prints one JSON object on standard output. It is analysed and its tests run in a "
           "sandbox before anything is installed."),
        Theme::textSecondary(), content);
    column->addWidget(intro);

    auto* result = new QWidget(content);
    result->setObjectName(QStringLiteral("code.skill.result"));
    m_result = new QVBoxLayout(result);
    m_result->setContentsMargins(0, 0, 0, 0);
    m_result->setSpacing(8);
    column->addWidget(result);

    SkillFormModel& form = *m_form;
    auto* nameRow = new QWidget(content);
    auto* names = new QHBoxLayout(nameRow);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(12);
    auto* name = ui::wholeTextLine();
    name->setText(form.name());
    name->setObjectName(QStringLiteral("code.skill.name"));
    name->setPlaceholderText(tr("Count words"));
    ui::themeTextField(name);
    connect(name, &QLineEdit::textEdited, &form, &SkillFormModel::setName);
    names->addWidget(field(tr("Name"), name, QString(), nameRow), 1, Qt::AlignTop);
    auto* runtime = new QComboBox;
    runtime->setObjectName(QStringLiteral("code.skill.runtime"));
    runtime->setAccessibleName(tr("Runtime"));
    themeComboBox(runtime);
    runtime->addItem(tr("Python"), QStringLiteral("python"));
    runtime->addItem(tr("Bash"), QStringLiteral("bash"));
    runtime->setCurrentIndex(runtime->findData(form.runtime()));
    connect(runtime, &QComboBox::activated, &form,
            [&form, runtime](int index) { form.setRuntime(runtime->itemData(index).toString()); });
    names->addWidget(field(tr("Runtime"), runtime, QString(), nameRow), 0, Qt::AlignTop);
    column->addWidget(nameRow);

    auto* summary = ui::wholeTextLine();
    summary->setText(form.summary());
    summary->setObjectName(QStringLiteral("code.skill.summary"));
    summary->setPlaceholderText(tr("Counts the words of a text"));
    ui::themeTextField(summary);
    connect(summary, &QLineEdit::textEdited, &form, &SkillFormModel::setSummary);
    column->addWidget(field(tr("Summary"), summary,
                            tr("One sentence a model can use to decide when to call the skill."),
                            content));

    auto* schema = boundCodeField(form.inputSchemaJSON(), 4, 9, content,
                                  [&form](const QString& text) { form.setInputSchemaJSON(text); });
    schema->setObjectName(QStringLiteral("code.skill.schema"));
    column->addWidget(field(tr("Input schema (JSON Schema, an object)"), schema, QString(), content));

    auto* permissions = new QWidget;
    auto* columns = new QHBoxLayout(permissions);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(8);
    const auto permission = [&](const QString& title, const QString& text, const char* name,
                                auto set) {
        auto* box = new QWidget(permissions);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        stack->addWidget(caption(title, Theme::textSecondary(), box));
        auto* edit = boundCodeField(text, 2, 4, box, set);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(tr("May %1").arg(title.toLower()));
        stack->addWidget(edit);
        columns->addWidget(box, 1, Qt::AlignTop);
    };
    permission(tr("Read"), form.fileRead(), "code.skill.read",
               [&form](const QString& text) { form.setFileRead(text); });
    permission(tr("Write"), form.fileWrite(), "code.skill.write",
               [&form](const QString& text) { form.setFileWrite(text); });
    permission(tr("Network hosts"), form.network(), "code.skill.network",
               [&form](const QString& text) { form.setNetwork(text); });
    column->addWidget(field(tr("Permissions"), permissions,
                            tr("One entry per line. Paths are absolute, start with ~/, or name an "
                               "input field as $input.<field>. No network host means the skill "
                               "runs offline."),
                            content));

    auto* tests = new QWidget;
    auto* testColumn = new QVBoxLayout(tests);
    testColumn->setContentsMargins(0, 0, 0, 0);
    testColumn->setSpacing(8);
    auto* cards = new QWidget(tests);
    m_cards = new QVBoxLayout(cards);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(8);
    testColumn->addWidget(cards);
    auto* add = new QToolButton(tests);
    add->setObjectName(QStringLiteral("code.skill.addTest"));
    add->setText(tr("Add a test"));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setAutoRaise(true);
    add->setCursor(Qt::PointingHandCursor);
    const auto paintAdd = [add] {
        add->setIcon(ui::Icons::icon("plus", Theme::blue().current(), 12));
        ui::themeFlatButton(add, Theme::blue());
    };
    paintAdd();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, add, paintAdd);
    connect(add, &QToolButton::clicked, this, &SkillFormView::addTest);
    testColumn->addWidget(add, 0, Qt::AlignLeft);
    column->addWidget(field(tr("Tests"), tests,
                            tr("At least one. A test passes when the run ends as expected and "
                               "every expected output value matches."),
                            content));

    auto* problems = new QWidget(content);
    m_problems = new QVBoxLayout(problems);
    m_problems->setContentsMargins(0, 0, 0, 0);
    column->addWidget(problems);
    column->addStretch(1);
    return content;
}

QWidget* SkillFormView::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    auto* close = new ui::SecondaryButton(tr("Close"), Theme::text(), footer);
    close->setObjectName(QStringLiteral("code.skill.close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &SkillFormView::reject);
    row->addWidget(close);
    row->addStretch(1);
    m_openSkills = new ui::SecondaryButton(tr("Review and install in Skills"), Theme::violet(), footer);
    m_openSkills->setObjectName(QStringLiteral("code.skill.openSkills"));
    m_openSkills->setAutoDefault(false);
    connect(m_openSkills, &QPushButton::clicked, this, [this] {
        if (openSkills)
            openSkills();
    });
    row->addWidget(m_openSkills);
    m_spinner = new ui::BusySpinner(footer);
    m_spinner->setObjectName(QStringLiteral("code.skill.spinner"));
    row->addWidget(m_spinner);
    m_submit = new ui::PrimaryButton(tr("Analyse and test"), footer);
    m_submit->setObjectName(QStringLiteral("code.skill.submit"));
    m_submit->setAutoDefault(false);
    connect(m_submit, &QPushButton::clicked, this, [this] { m_form->submit(m_services); });
    row->addWidget(m_submit);
    return footer;
}

void SkillFormView::syncIdentifier() {
    // A pill's text is fixed: a new one follows each change of the name.
    delete m_identifier;
    const QString identifier = qt(SkillFormModel::identifier(m_form->name().toStdString()));
    m_identifier = new ui::Pill(identifier, "number", Theme::textSecondary());
    // The sheet's width is fixed: an identifier wider than the room beside the
    // title is shortened in the middle rather than cut, and said whole.
    const QMargins margins = m_identifierRow->contentsMargins();
    int room = width() - margins.left() - margins.right() - 3 * m_identifierRow->spacing();
    for (int i = 0; i < 2; ++i)
        room -= m_identifierRow->itemAt(i)->sizeHint().width();
    if (const int over = m_identifier->sizeHint().width() - room; over > 0) {
        const QFontMetrics metrics(m_identifier->look().font);
        const QString shortened =
            metrics.elidedText(identifier, Qt::ElideMiddle, metrics.horizontalAdvance(identifier) - over);
        delete m_identifier;
        m_identifier = new ui::Pill(shortened, "number", Theme::textSecondary());
        m_identifier->setToolTip(identifier);
        m_identifier->setAccessibleName(identifier);
    }
    m_identifier->setObjectName(QStringLiteral("code.skill.identifier"));
    m_identifierRow->addWidget(m_identifier);
}

void SkillFormView::syncFooter() {
    const bool hasDraft = m_form->draft().has_value();
    m_openSkills->setVisible(hasDraft);
    m_submit->setText(hasDraft ? tr("Analyse and test again") : tr("Analyse and test"));
    m_submit->setEnabled(!m_form->isSubmitting());
    m_spinner->setVisible(m_form->isSubmitting());
}

void SkillFormView::syncProblems() {
    clear(m_problems);
    const auto& problems = m_form->problems();
    m_problems->parentWidget()->setVisible(!problems.empty());
    if (problems.empty())
        return;
    QStringList lines;
    for (const auto& problem : problems)
        lines << qt(problem);
    auto* banner = new ui::Banner(ui::BannerKind::error, lines.join(u'\n'));
    banner->setObjectName(QStringLiteral("code.skill.problems"));
    m_problems->addWidget(banner);
}

void SkillFormView::syncResult() {
    clear(m_result);
    const auto& draft = m_form->draft();
    m_result->parentWidget()->setVisible(draft.has_value());
    if (!draft)
        return;
    QWidget* owner = m_result->parentWidget();
    const bool passed = !skills::SkillAnalyzer::hasBlocker(draft->findings) && draft->testsPassed();
    auto* verdict = new ui::Banner(
        passed ? ui::BannerKind::success : ui::BannerKind::warning,
        passed ? tr("The draft passed analysis and its tests. Install it from the Skills section.")
               : tr("The draft was created but cannot be installed yet: see the findings and "
                    "tests below."));
    verdict->setObjectName(QStringLiteral("code.skill.verdict"));
    m_result->addWidget(verdict);
    m_result->addWidget(caption(tr("Analysis"), Theme::textSecondary(), owner,
                                Theme::Font::captionStrong()));
    if (draft->findings.empty())
        m_result->addWidget(caption(tr("No finding."), Theme::textTertiary(), owner));
    const auto resultRow = [owner] {
        auto* line = new QWidget(owner);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        return std::pair{line, layout};
    };
    for (const auto& finding : draft->findings) {
        auto [line, layout] = resultRow();
        line->setObjectName(QStringLiteral("code.skill.finding"));
        const auto& color = finding.severity == skills::SkillFinding::Severity::blocker
                                ? Theme::danger()
                            : finding.severity == skills::SkillFinding::Severity::warning
                                ? Theme::warning()
                                : Theme::info();
        layout->addWidget(
            new ui::Pill(qt(skills::SkillFinding::severityText(finding.severity)), {}, color, line),
            0, Qt::AlignTop);
        auto* where = new ui::ThemedLabel(qt(finding.file + ":" + std::to_string(finding.line)),
                                          Theme::Font::monoSmall(), Theme::textTertiary(), line);
        layout->addWidget(where, 0, Qt::AlignTop);
        layout->addWidget(caption(qt(finding.message), Theme::text(), line), 1, Qt::AlignTop);
        m_result->addWidget(line);
    }
    m_result->addWidget(
        caption(tr("Tests"), Theme::textSecondary(), owner, Theme::Font::captionStrong()));
    for (const auto& test : draft->tests) {
        auto [line, layout] = resultRow();
        line->setObjectName(QStringLiteral("code.skill.testResult"));
        const auto& color = test.passed ? Theme::success() : Theme::danger();
        layout->addWidget(ui::symbolLabel(test.passed ? "checkmark.circle.fill" : "xmark.octagon.fill",
                                          color, 12, line),
                          0, Qt::AlignTop);
        layout->addWidget(new ui::ThemedLabel(test.passed ? tr("Passed") : tr("Failed"),
                                              Theme::Font::captionStrong(), color, line),
                          0, Qt::AlignTop);
        layout->addWidget(new ui::ThemedLabel(qt(test.name), Theme::Font::caption(), Theme::text(), line),
                          0, Qt::AlignTop);
        layout->addWidget(new ui::ThemedLabel(
                              qt(ui::Format::duration(static_cast<double>(test.durationMs) / 1000.0)),
                              Theme::Font::caption(), Theme::textTertiary(), line),
                          0, Qt::AlignTop);
        if (!test.detail.empty()) {
            // At most three lines of the detail.
            QStringList lines = qt(test.detail).split(u'\n');
            const bool cut = lines.size() > 3;
            lines = lines.mid(0, 3);
            auto* detail = new ui::ThemedLabel(lines.join(u'\n') + (cut ? QStringLiteral("…") : QString()),
                                               Theme::Font::monoSmall(), Theme::textSecondary(), line);
            detail->setObjectName(QStringLiteral("code.skill.testDetail"));
            detail->setWordWrap(true);
            detail->setToolTip(qt(test.detail));
            layout->addWidget(detail, 1, Qt::AlignTop);
        } else {
            layout->addStretch(1);
        }
        m_result->addWidget(line);
    }
}

void SkillFormView::syncTests() {
    std::vector<std::string> ids;
    for (const auto& test : m_form->tests())
        ids.push_back(test.id);
    // Cards are rebuilt only when tests come or go: an edit must keep its field.
    if (ids != m_cardIDs) {
        m_cardIDs = ids;
        clear(m_cards);
        for (std::size_t i = 0; i < m_form->tests().size(); ++i)
            m_cards->addWidget(testCard(m_form->tests()[i], static_cast<int>(i) + 1));
    }
    const bool canRemove = m_form->tests().size() >= 2;
    for (auto* remove : m_cards->parentWidget()->findChildren<QToolButton*>(
             QStringLiteral("code.skill.removeTest")))
        remove->setEnabled(canRemove);
}

// The cards are made again whenever a test comes or goes, so the number in
// their controls' names is the card's place; a screen reader tells the cards'
// alike controls apart by it.
QWidget* SkillFormView::testCard(const SkillTestDraft& test, int position) {
    auto* card = new CardFrame;
    card->setObjectName(QStringLiteral("code.skill.test"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    const std::string id = test.id;

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* name = ui::wholeTextLine(card);
    name->setText(test.name);
    name->setObjectName(QStringLiteral("code.skill.testName"));
    name->setPlaceholderText(tr("Test name"));
    name->setAccessibleName(tr("Test %1 name").arg(position));
    name->setMaximumWidth(180);
    ui::themeTextField(name);
    connect(name, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        editTest(id, [&](SkillTestDraft& draft) { draft.name = text; });
    });
    first->addWidget(name);
    auto* succeed = new QCheckBox(tr("Must succeed"), card);
    succeed->setObjectName(QStringLiteral("code.skill.mustSucceed"));
    succeed->setChecked(test.expectSucceeded);
    succeed->setAccessibleName(tr("Test %1 must succeed").arg(position));
    connect(succeed, &QCheckBox::toggled, this, [this, id](bool on) {
        editTest(id, [&](SkillTestDraft& draft) { draft.expectSucceeded = on; });
    });
    first->addWidget(succeed);
    first->addStretch(1);
    auto* remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("code.skill.removeTest"));
    remove->setAccessibleName(tr("Remove test %1").arg(position));
    remove->setToolTip(tr("Remove this test"));
    remove->setAutoRaise(true);
    remove->setIcon(ui::Icons::icon("minus.circle", Theme::textSecondary().current(), 14));
    connect(remove, &QToolButton::clicked, this, [this, id] { removeTest(id); });
    first->addWidget(remove);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    const auto part = [&](const QString& title, const QString& spoken, const QString& text,
                          const char* objectName, std::function<void(SkillTestDraft&, const QString&)> set) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(2);
        stack->addWidget(caption(title, Theme::textSecondary(), card));
        auto* edit = boundCodeField(text, 1, 4, card, [this, id, set](const QString& value) {
            editTest(id, [&](SkillTestDraft& draft) { set(draft, value); });
        });
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setAccessibleName(tr("Test %1 %2").arg(position).arg(spoken));
        stack->addWidget(edit);
        second->addLayout(stack, 1);
    };
    part(tr("Input (JSON object)"), tr("input"), test.inputJSON, "code.skill.testInput",
         [](SkillTestDraft& draft, const QString& value) { draft.inputJSON = value; });
    part(tr("Expected output values (JSON object, optional)"), tr("expected output values"), test.expectOutputJSON,
         "code.skill.testExpected",
         [](SkillTestDraft& draft, const QString& value) { draft.expectOutputJSON = value; });
    second->setAlignment(Qt::AlignTop);
    column->addLayout(second);
    return card;
}

void SkillFormView::editTest(const std::string& id,
                             const std::function<void(SkillTestDraft&)>& change) {
    auto tests = m_form->tests();
    for (auto& test : tests)
        if (test.id == id)
            change(test);
    m_form->setTests(std::move(tests));
}

void SkillFormView::addTest() {
    auto tests = m_form->tests();
    SkillTestDraft added(QStringLiteral("test %1").arg(tests.size() + 1), QStringLiteral("{}"),
                         true, QString());
    tests.push_back(std::move(added));
    m_form->setTests(std::move(tests));
}

void SkillFormView::removeTest(const std::string& id) {
    auto tests = m_form->tests();
    std::erase_if(tests, [&](const SkillTestDraft& test) { return test.id == id; });
    m_form->setTests(std::move(tests));
}

} // namespace tarq::features::code
