#include "features/skills/SkillAuthoringForm.h"

#include "features/permissions/BusyButton.h"
#include "features/scheduler/FormColors.h"
#include "features/skills/SideBySide.h"
#include "features/skills/SkillWidgets.h"

#include "ui/Card.h"
#include "ui/FlowLayout.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/SegmentedControl.h"
#include "ui/TabOrder.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/WholeText.h"
#include "ui/manage/CodeBlock.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/NumberFields.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::skills {

namespace Theme = ui::Theme;
using permissions::BusyPrimaryButton;

namespace {

// Rows of a test are never filled from the form after they are made.
constexpr bool kTyping = false;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QWidget* labeled(const QString& title, QWidget* content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = SkillWidgets::column(box, Theme::Space::xs);
    layout->addWidget(new ui::FieldLabel(title, box));
    content->setParent(box);
    ui::nameAfterCaption(*content, title);
    layout->addWidget(content);
    return box;
}

QLineEdit* lineEdit(const QString& placeholder, const char* name, QWidget* parent) {
    auto* edit = ui::wholeTextLine(parent);
    edit->setPlaceholderText(placeholder);
    if (name)
        edit->setObjectName(name);
    ui::themeTextField(edit);
    return edit;
}

ui::CodeEditor* editor(int minHeight, const char* name, QWidget* parent) {
    auto* edit = new ui::CodeEditor(minHeight, parent);
    // The small fields (paths, test data) stay compact and scroll beyond a few lines.
    if (minHeight < 100)
        edit->setMaximumHeight(2 * minHeight + 12);
    if (name)
        edit->setObjectName(name);
    return edit;
}

// Writes every edit of `edit` into the field `apply` reaches.
void bindText(QLineEdit* edit, std::function<void(const std::string&)> apply) {
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [apply = std::move(apply)](const QString& value) { apply(value.toStdString()); });
}

void bindText(QPlainTextEdit* edit, std::function<void(const std::string&)> apply, const bool* showing) {
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, apply = std::move(apply), showing] {
        if (!*showing)
            apply(edit->toPlainText().toStdString());
    });
}

void setPlain(QPlainTextEdit* edit, const std::string& value) {
    if (edit->toPlainText().toStdString() != value)
        edit->setPlainText(text(value));
}

QToolButton* iconButton(const std::string& symbol, const QString& accessibleName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    const auto paint = [button, symbol] { button->setIcon(ui::Icons::icon(symbol, Theme::textTertiary().current(), 14)); };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
    return button;
}

} // namespace

// ---- the form

SkillAuthoringForm::SkillAuthoringForm(SkillForm form, QWidget* parent) : QWidget(parent), m_form(std::move(form)) {
    setObjectName("skills.author");
    // The form is kept on the application state, which counts it (KeptSkillForm).
    ui::typed::markKeptForm(this);
    auto* layout = SkillWidgets::column(this, Theme::Space::m);
    layout->addWidget(describeCard());
    layout->addWidget(sourceCard());
    layout->addWidget(contractCard());
    layout->addWidget(permissionsCard());
    layout->addWidget(testsCard());
    auto* proposeRow = new QHBoxLayout();
    proposeRow->addStretch(1);
    auto* propose = new BusyPrimaryButton("Analyse and test", "doc.text.magnifyingglass", this);
    propose->setObjectName("skills.author.propose");
    propose->setAutoDefault(false);
    connect(propose, &QPushButton::clicked, this, &SkillAuthoringForm::proposeRequested);
    m_propose = propose;
    scheduler::applyFormColors(this);
    proposeRow->addWidget(propose);
    layout->addLayout(proposeRow);
    showForm();
}

void SkillAuthoringForm::setBusy(bool busy) {
    // The busy button gives up the focus: it goes to the form's first field,
    // not to whatever follows the form in the window.
    if (busy && m_propose->hasFocus())
        if (QWidget* first = ui::firstTabStop(this); first && first != m_propose)
            first->setFocus(Qt::OtherFocusReason);
    static_cast<BusyPrimaryButton*>(m_propose)->setBusy(busy);
}

QString SkillAuthoringForm::identifierLine() const {
    return m_identifier->text();
}

QWidget* SkillAuthoringForm::describeCard() {
    auto* card = new ui::Card(nullptr, 16, this);
    card->setObjectName("skills.author.describe");
    auto* layout = card->contentLayout();
    layout->setSpacing(Theme::Space::m);
    auto* start = new QToolButton(card);
    start->setObjectName("skills.author.start");
    start->setText("Start from");
    start->setPopupMode(QToolButton::InstantPopup);
    start->setAutoRaise(true);
    start->setCursor(Qt::PointingHandCursor);
    ui::themeFlatButton(start, Theme::violet());
    auto* menu = new QMenu(start);
    QAction* example = menu->addAction("Word count example (Python)");
    example->setObjectName("skills.author.start.example");
    QAction* empty = menu->addAction("Empty form");
    empty->setObjectName("skills.author.start.empty");
    connect(example, &QAction::triggered, this, [this] { setForm(SkillForm::wordCountTemplate()); });
    connect(empty, &QAction::triggered, this, [this] { setForm(SkillForm()); });
    start->setMenu(menu);
    layout->addWidget(new ui::SectionHeader(
        "Describe the skill",
        QString("It becomes a draft: analysed, tested in a sandbox, then shown to you before anything is installed."),
        start, card));

    auto* identity = new QWidget(card);
    // The fields wrap onto a second row in a narrow window.
    auto* row = new ui::FlowLayout(identity, Theme::Space::m);
    m_name = lineEdit("Word count", "skills.author.name", identity);
    m_name->setMaximumWidth(260);
    bindText(m_name, [this](const std::string& value) {
        m_form.name = value;
        m_identifier->setText(text(SkillForm::skillID(value)));
    });
    m_name->setMinimumWidth(200);
    row->addWidget(labeled("Name", m_name, identity));
    m_version = lineEdit("1.0.0", "skills.author.version", identity);
    m_version->setFont(Theme::Font::mono());
    m_version->setFixedWidth(90);
    bindText(m_version, [this](const std::string& value) { m_form.version = value; });
    row->addWidget(labeled("Version", m_version, identity));
    m_runtime = new ui::SegmentedControl({{"python", "skills.author.runtime.python"}, {"bash", "skills.author.runtime.bash"}},
                                         identity);
    m_runtime->setObjectName("skills.author.runtime");
    m_runtime->setAccessibleName("Runtime");
    m_runtime->setFixedWidth(160);
    connect(m_runtime, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (m_showing || index < 0)
            return;
        m_form.runtime = index == 1 ? "bash" : "python";
        m_entry->setText(text(SkillForm::entryFor(m_form.runtime)));
    });
    row->addWidget(labeled("Runtime", m_runtime, identity));
    // The kit's field says its range and when a typed time was moved into it.
    m_timeout = new ui::DoubleField(1, 600, 5, 0, "skills.author.timeout", identity);
    connect(m_timeout, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (!m_showing)
            m_form.timeoutSeconds = value;
    });
    row->addWidget(
        labeled("Time limit", ui::withUnit(m_timeout, tr("seconds"), identity), identity));
    ui::nameAfterCaption(*m_timeout, "Time limit");
    layout->addWidget(identity);

    m_identifier = new ui::ThemedLabel({}, Theme::Font::monoSmall(), Theme::textTertiary(), card);
    m_identifier->setObjectName("skills.author.identifier");
    layout->addWidget(m_identifier);
    m_summary = lineEdit("Counts the words and lines of a text file.", "skills.author.summary", card);
    bindText(m_summary, [this](const std::string& value) { m_form.summary = value; });
    layout->addWidget(labeled("What it does, in one sentence", m_summary, card));
    return card;
}

QWidget* SkillAuthoringForm::sourceCard() {
    auto* card = new ui::Card(nullptr, 16, this);
    card->setObjectName("skills.author.sourceCard");
    auto* layout = card->contentLayout();
    layout->setSpacing(Theme::Space::s);
    layout->addWidget(new ui::SectionHeader(
        "Source", QString("Reads one JSON object on standard input, prints one JSON object on standard output."),
        nullptr, card));
    m_entry = new ui::ThemedLabel({}, Theme::Font::captionStrong(), Theme::textSecondary(), card);
    m_entry->setObjectName("skills.author.entry");
    layout->addWidget(m_entry);
    m_source = editor(190, "skills.author.source", card);
    m_source->setAccessibleName("Source");
    bindText(m_source, [this](const std::string& value) { m_form.source = value; }, &m_showing);
    layout->addWidget(m_source);
    return card;
}

QWidget* SkillAuthoringForm::contractCard() {
    auto* card = new ui::Card(nullptr, 16, this);
    card->setObjectName("skills.author.contract");
    card->contentLayout()->setSpacing(Theme::Space::m);
    card->contentLayout()->addWidget(new ui::SectionHeader("Contract", std::nullopt, nullptr, card));
    m_input = editor(130, "skills.author.inputSchema", card);
    bindText(m_input, [this](const std::string& value) { m_form.inputSchemaJSON = value; }, &m_showing);
    m_output = editor(130, "skills.author.outputSchema", card);
    bindText(m_output, [this](const std::string& value) { m_form.outputSchemaJSON = value; }, &m_showing);
    auto* schemas = new SideBySide(labeled("Input schema (JSON)", m_input, card),
                                   labeled("Output schema (JSON)", m_output, card), 300, Theme::Space::m,
                                   Theme::Space::m, card);
    schemas->setObjectName("skills.author.schemas");
    card->contentLayout()->addWidget(schemas);
    return card;
}

QWidget* SkillAuthoringForm::permissionsCard() {
    auto* card = new ui::Card(nullptr, 16, this);
    card->setObjectName("skills.author.permissions");
    auto* layout = card->contentLayout();
    layout->setSpacing(Theme::Space::m);
    layout->addWidget(new ui::SectionHeader(
        "Permissions", QString("One entry per line. Anything not listed is denied by the sandbox when the skill runs."),
        nullptr, card));
    auto* editors = new QWidget(card);
    auto* row = new QHBoxLayout(editors);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::m);
    m_read = editor(54, "skills.author.read", editors);
    bindText(m_read, [this](const std::string& value) { m_form.fileRead = value; }, &m_showing);
    m_write = editor(54, "skills.author.write", editors);
    bindText(m_write, [this](const std::string& value) { m_form.fileWrite = value; }, &m_showing);
    m_network = editor(54, "skills.author.network", editors);
    bindText(m_network, [this](const std::string& value) { m_form.network = value; }, &m_showing);
    row->addWidget(labeled("May read", m_read, editors), 1, Qt::AlignTop);
    row->addWidget(labeled("May write", m_write, editors), 1, Qt::AlignTop);
    row->addWidget(labeled("May contact (hosts)", m_network, editors), 1, Qt::AlignTop);
    layout->addWidget(editors);
    layout->addWidget(new ui::Explanation("Paths are absolute, start with ~/, or are $input.<field> for a path the caller "
                                          "passes in that field. Leave hosts empty for no network at all.",
                                          card));
    return card;
}

QWidget* SkillAuthoringForm::testsCard() {
    auto* card = new ui::Card(nullptr, 16, this);
    card->setObjectName("skills.author.tests");
    auto* layout = card->contentLayout();
    layout->setSpacing(Theme::Space::m);
    auto* add = SkillWidgets::link("Add a test", "plus", "skills.author.addTest", card);
    connect(add, &QPushButton::clicked, this, &SkillAuthoringForm::addTest);
    layout->addWidget(new ui::SectionHeader(
        "Tests",
        QString("At least one must pass. Each runs in a fresh folder holding its fixture files; $fixture is that folder."),
        add, card));
    m_noTests = new ui::Explanation("No test yet. A skill without a passing test cannot be installed.", card);
    m_noTests->setObjectName("skills.author.noTests");
    layout->addWidget(m_noTests);
    auto* tests = new QWidget(card);
    m_tests = SkillWidgets::column(tests, Theme::Space::m);
    layout->addWidget(tests);
    return card;
}

void SkillAuthoringForm::setForm(SkillForm form) {
    m_form = std::move(form);
    showForm();
}

void SkillAuthoringForm::showForm() {
    m_showing = true;
    m_name->setText(text(m_form.name));
    m_identifier->setText(text(SkillForm::skillID(m_form.name)));
    m_version->setText(text(m_form.version));
    m_runtime->setCurrentIndex(m_form.runtime == "bash" ? 1 : m_form.runtime == "python" ? 0 : -1);
    m_entry->setText(text(SkillForm::entryFor(m_form.runtime)));
    m_timeout->setValue(m_form.timeoutSeconds);
    m_summary->setText(text(m_form.summary));
    setPlain(m_source, m_form.source);
    setPlain(m_input, m_form.inputSchemaJSON);
    setPlain(m_output, m_form.outputSchemaJSON);
    setPlain(m_read, m_form.fileRead);
    setPlain(m_write, m_form.fileWrite);
    setPlain(m_network, m_form.network);
    for (auto& [id, testEditor] : m_testEditors) {
        testEditor->hide();
        testEditor->deleteLater();
    }
    m_testEditors.clear();
    for (const SkillForm::TestForm& each : m_form.tests)
        addTestEditor(each);
    updateTestsNote();
    m_showing = false;
}

SkillForm::TestForm* SkillAuthoringForm::test(const std::string& id) {
    const auto found = std::ranges::find(m_form.tests, id, &SkillForm::TestForm::id);
    return found == m_form.tests.end() ? nullptr : &*found;
}

TestEditor* SkillAuthoringForm::testEditor(const std::string& id) const {
    const auto found = m_testEditors.find(id);
    return found == m_testEditors.end() ? nullptr : found->second;
}

void SkillAuthoringForm::addTestEditor(const SkillForm::TestForm& each) {
    const std::string id = each.id;
    auto* testEditor = new TestEditor(
        each,
        [this, id](const std::function<void(SkillForm::TestForm&)>& change) {
            if (SkillForm::TestForm* target = test(id))
                change(*target);
        },
        [this, id] { removeTest(id); }, this);
    testEditor->setObjectName(text("skills.author.test." + id));
    m_testEditors.emplace(id, testEditor);
    m_tests->addWidget(testEditor);
}

void SkillAuthoringForm::addTest() {
    m_form.tests.push_back(SkillForm::newTest(static_cast<int>(m_form.tests.size()) + 1));
    addTestEditor(m_form.tests.back());
    updateTestsNote();
}

void SkillAuthoringForm::removeTest(const std::string& id) {
    std::erase_if(m_form.tests, [&id](const SkillForm::TestForm& each) { return each.id == id; });
    if (auto found = m_testEditors.find(id); found != m_testEditors.end()) {
        found->second->hide();
        found->second->deleteLater();
        m_testEditors.erase(found);
    }
    updateTestsNote();
}

void SkillAuthoringForm::updateTestsNote() {
    m_noTests->setVisible(m_form.tests.empty());
    numberTests();
}

void SkillAuthoringForm::numberTests() {
    // In the order shown; editors on their way out are no longer listed.
    const auto listed = [this](const QWidget* widget) {
        return std::ranges::any_of(m_testEditors, [widget](const auto& entry) { return entry.second == widget; });
    };
    int position = 0;
    for (int i = 0; i < m_tests->count(); ++i)
        if (auto* each = qobject_cast<TestEditor*>(m_tests->itemAt(i)->widget()); each && listed(each))
            each->setPosition(++position);
}

// ---- one test

TestEditor::TestEditor(const SkillForm::TestForm& test, Edit edit, std::function<void()> remove, QWidget* parent)
    : QWidget(parent), m_edit(std::move(edit)) {
    auto* layout = SkillWidgets::column(this, Theme::Space::s);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* header = new QHBoxLayout();
    header->setSpacing(Theme::Space::m);
    auto* name = lineEdit("Test name", "skills.author.test.name", this);
    name->setText(text(test.name));
    name->setMaximumWidth(260);
    bindText(name, [this](const std::string& value) { m_edit([&value](auto& t) { t.name = value; }); });
    header->addWidget(name, 1);
    auto* failure = new QCheckBox("Expect a failure", this);
    failure->setObjectName("skills.author.test.expectFailure");
    failure->setChecked(test.expectFailure);
    connect(failure, &QCheckBox::toggled, this,
            [this](bool checked) { m_edit([checked](auto& t) { t.expectFailure = checked; }); });
    header->addWidget(failure);
    header->addStretch(1);
    auto* removeButton = iconButton("trash", "Remove this test", this);
    removeButton->setObjectName("skills.author.test.remove");
    connect(removeButton, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
    header->addWidget(removeButton);
    layout->addLayout(header);

    auto* data = new QHBoxLayout();
    data->setSpacing(Theme::Space::m);
    auto* input = editor(60, "skills.author.test.input", this);
    input->setPlainText(text(test.inputJSON));
    bindText(input, [this](const std::string& value) { m_edit([&value](auto& t) { t.inputJSON = value; }); }, &kTyping);
    auto* output = editor(60, "skills.author.test.output", this);
    output->setPlainText(text(test.expectOutputJSON));
    bindText(output, [this](const std::string& value) { m_edit([&value](auto& t) { t.expectOutputJSON = value; }); },
             &kTyping);
    data->addWidget(labeled("Input (JSON)", input, this), 1, Qt::AlignTop);
    data->addWidget(labeled("Expected output fields (JSON)", output, this), 1, Qt::AlignTop);
    layout->addLayout(data);

    auto* fixtures = new QWidget(this);
    m_fixtures = SkillWidgets::column(fixtures, Theme::Space::s);
    layout->addWidget(fixtures);
    for (const SkillForm::Fixture& fixture : test.fixtures)
        addFixtureRow(fixture);

    auto* footer = new QHBoxLayout();
    footer->setSpacing(Theme::Space::m);
    auto* addFixtureButton = SkillWidgets::link("Add a fixture file", "doc.badge.plus", "skills.author.test.addFixture", this);
    connect(addFixtureButton, &QPushButton::clicked, this, &TestEditor::addFixture);
    footer->addWidget(addFixtureButton);
    auto* files = lineEdit("Files that must exist afterwards (comma-separated)", "skills.author.test.expectFiles", this);
    files->setFont(Theme::Font::monoSmall());
    files->setText(text(test.expectFiles));
    bindText(files, [this](const std::string& value) { m_edit([&value](auto& t) { t.expectFiles = value; }); });
    footer->addWidget(files, 1);
    layout->addLayout(footer);
    ui::repaintOnAppearanceChange(this);
    nameControls();
}

void TestEditor::setPosition(int position) {
    m_position = position;
    nameControls();
}

void TestEditor::nameControls() {
    const QString test = QStringLiteral("Test %1").arg(m_position);
    const auto name = [this](const char* objectName, QWidget* within, const QString& accessible) {
        if (auto* control = within->findChild<QWidget*>(QLatin1String(objectName)))
            control->setAccessibleName(accessible);
    };
    name("skills.author.test.name", this, test + " name");
    name("skills.author.test.expectFailure", this, test + ": expect a failure");
    name("skills.author.test.remove", this, "Remove test " + QString::number(m_position));
    name("skills.author.test.input", this, test + " input");
    name("skills.author.test.output", this, test + " expected output fields");
    name("skills.author.test.addFixture", this, "Add a fixture file to test " + QString::number(m_position));
    name("skills.author.test.expectFiles", this, "Files that must exist after test " + QString::number(m_position));
    int fixture = 0;
    for (int i = 0; i < m_fixtures->count(); ++i) {
        QWidget* line = m_fixtures->itemAt(i)->widget();
        if (!line || !std::ranges::any_of(m_fixtureRows, [line](const auto& entry) { return entry.second == line; }))
            continue;
        const QString place = QStringLiteral("%1 fixture %2").arg(test).arg(++fixture);
        name("skills.author.fixture.path", line, place + " file name");
        name("skills.author.fixture.content", line, place + " content");
        name("skills.author.fixture.remove", line,
             QStringLiteral("Remove fixture %1 of test %2").arg(fixture).arg(m_position));
    }
}

void TestEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surfaceRaised().current());
    painter.drawRoundedRect(rect(), 10, 10);
}

void TestEditor::addFixture() {
    const SkillForm::Fixture fixture = SkillForm::newFixture();
    m_edit([&fixture](auto& t) { t.fixtures.push_back(fixture); });
    addFixtureRow(fixture);
}

QWidget* TestEditor::fixtureRow(const std::string& id) const {
    const auto found = m_fixtureRows.find(id);
    return found == m_fixtureRows.end() ? nullptr : found->second;
}

void TestEditor::addFixtureRow(const SkillForm::Fixture& fixture) {
    const std::string id = fixture.id;
    auto* line = new QWidget(this);
    line->setObjectName(text("skills.author.fixture." + id));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::s);
    const auto change = [this, id](std::function<void(SkillForm::Fixture&)> apply) {
        m_edit([&](SkillForm::TestForm& t) {
            for (SkillForm::Fixture& each : t.fixtures)
                if (each.id == id)
                    apply(each);
        });
    };
    auto* path = lineEdit("File name", "skills.author.fixture.path", line);
    path->setFont(Theme::Font::mono());
    path->setFixedWidth(180);
    path->setText(text(fixture.path));
    bindText(path, [change](const std::string& value) { change([&value](auto& f) { f.path = value; }); });
    row->addWidget(path, 0, Qt::AlignTop);
    auto* content = editor(44, "skills.author.fixture.content", line);
    content->setPlainText(text(fixture.content));
    bindText(content, [change](const std::string& value) { change([&value](auto& f) { f.content = value; }); }, &kTyping);
    row->addWidget(content, 1);
    auto* removeButton = iconButton("minus.circle", "Remove this fixture file", line);
    removeButton->setObjectName("skills.author.fixture.remove");
    connect(removeButton, &QToolButton::clicked, this, [this, id] { removeFixture(id); });
    row->addWidget(removeButton, 0, Qt::AlignTop);
    m_fixtureRows.emplace(id, line);
    m_fixtures->addWidget(line);
    nameControls();
}

void TestEditor::removeFixture(const std::string& id) {
    m_edit([&id](SkillForm::TestForm& t) {
        std::erase_if(t.fixtures, [&id](const SkillForm::Fixture& each) { return each.id == id; });
    });
    if (auto found = m_fixtureRows.find(id); found != m_fixtureRows.end()) {
        found->second->hide();
        found->second->deleteLater();
        m_fixtureRows.erase(found);
    }
    nameControls();
}

} // namespace tarq::features::skills
