#include "features/permissions/AddGrantForm.h"

#include "features/permissions/PermissionsModel.h"

#include "ui/WholeText.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/FoldingRow.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"

#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/Headers.h"
#include "ui/ThemedLabel.h"

#include "security/PolicyEngine.h"

#include "platform/DesktopEntry.h"

#include "core/UUID.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::permissions {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("AddGrantForm", text); }

const QString kValueName = QStringLiteral("permissions.add.value");

QLineEdit* monoField(const QString& placeholder, int maximumWidth = 0) {
    auto* field = ui::wholeTextLine();
    field->setPlaceholderText(placeholder);
    field->setFont(ui::Theme::Font::mono());
    ui::themeTextField(field);
    if (maximumWidth > 0)
        field->setMaximumWidth(maximumWidth);
    return field;
}

QWidget* row(std::initializer_list<QWidget*> widgets, bool stretch) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (auto* widget : widgets)
        layout->addWidget(widget);
    if (stretch)
        layout->addStretch(1);
    return box;
}

QWidget* labelled(const QString& title, QWidget* control) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new ui::FieldLabel(title));
    layout->addWidget(control);
    ui::nameAfterCaption(*control, title);
    return box;
}

QString valueTitle(GrantValueKind kind) {
    switch (kind) {
    case GrantValueKind::folder:
        return tr("Folder");
    case GrantValueKind::host:
        return tr("Host");
    case GrantValueKind::application:
        return tr("Application");
    case GrantValueKind::program:
        return tr("Program");
    case GrantValueKind::language:
        return tr("Language");
    }
    std::unreachable();
}

QString valueExplanation(GrantValueKind kind) {
    switch (kind) {
    case GrantValueKind::folder:
        return tr("The grant covers this folder and everything inside it. Credential and system "
                  "locations are refused.");
    case GrantValueKind::host:
        return tr("One host name. Use *.%1 to include its subdomains.")
            .arg(QString::fromUtf8(kExampleDomain));
    case GrantValueKind::program:
        return tr("A program name or its full path, without arguments.");
    case GrantValueKind::application:
    case GrantValueKind::language:
        return {};
    }
    std::unreachable();
}

constexpr std::array kOfferedTiers{ApprovalTier::readOnly, ApprovalTier::reversibleWrite,
                                   ApprovalTier::consequential};

} // namespace

AddGrantForm::AddGrantForm(PermissionsModel& permissions, std::shared_ptr<ui::FilePanels> panels,
                           std::function<void()> onDone, QWidget* parent)
    : ui::Card(nullptr, 16, parent), m_permissions(permissions), m_panels(std::move(panels)),
      m_onDone(std::move(onDone)) {
    setObjectName("permissions.add");
    auto* column = contentLayout();
    column->setSpacing(12);
    auto* header = new ui::SectionHeader(
        tr("Add a grant that lasts until revoked"),
        tr("Prefer granting per run or per workflow. Add a lasting grant only for something you "
           "would approve every time."));
    header->findChild<QLabel*>("header.subtitle")->setWordWrap(true);
    column->addWidget(header);

    m_kindPicker = new QComboBox;
    m_kindPicker->setObjectName("permissions.add.kind");
    m_kindPicker->setFixedWidth(280);
    for (const auto kind : kManualGrantKinds)
        m_kindPicker->addItem(title(kind), QString::fromUtf8(rawValue(kind)));
    m_tierPicker = new QComboBox;
    m_tierPicker->setObjectName("permissions.add.tier");
    m_tierPicker->setFixedWidth(220);
    for (const auto tier : kOfferedTiers)
        m_tierPicker->addItem(QString::fromUtf8(label(tier)), static_cast<int>(tier));
    // In a narrow pane the tier's picker goes under the kind's.
    auto* pickers = new ui::FoldingRow(16, 12);
    pickers->addWidget(labelled(tr("Allow TARQ to"), m_kindPicker));
    pickers->addWidget(labelled(tr("Without asking, up to"), m_tierPicker));
    column->addLayout(pickers);

    m_folder = monoField("~/Documents/Project");
    auto* choose = new ui::SecondaryButton(tr("Choose…"));
    choose->setObjectName("permissions.add.chooseFolder");
    choose->setAccessibleName(tr("Choose folder…"));
    m_host = monoField(QString::fromUtf8(kExampleHost), 420);
    m_application = monoField("org.gnome.Nautilus");
    m_runningApps = new QToolButton;
    m_runningApps->setObjectName("permissions.add.runningApps");
    m_runningApps->setText(tr("Running apps"));
    m_runningApps->setPopupMode(QToolButton::InstantPopup);
    m_runningApps->setAutoRaise(true);
    m_runningApps->setMenu(new QMenu(m_runningApps));
    m_program = monoField("git", 420);
    m_language = new QComboBox;
    m_language->setFixedWidth(200);
    for (const auto runtime : kScriptRuntimes)
        m_language->addItem(QString::fromUtf8(runtime));

    m_values = new QStackedWidget;
    m_values->addWidget(row({m_folder, choose}, false));
    m_values->addWidget(row({m_host}, true));
    m_values->addWidget(row({m_application, m_runningApps}, false));
    m_values->addWidget(row({m_program}, true));
    m_values->addWidget(row({m_language}, true));
    // Each value control is named by the caption shown above it for its kind.
    m_folder->setAccessibleName(valueTitle(GrantValueKind::folder));
    m_host->setAccessibleName(valueTitle(GrantValueKind::host));
    m_application->setAccessibleName(valueTitle(GrantValueKind::application));
    m_program->setAccessibleName(valueTitle(GrantValueKind::program));
    m_language->setAccessibleName(valueTitle(GrantValueKind::language));
    m_valueLabel = new ui::FieldLabel(QString());
    auto* valueBox = new QVBoxLayout;
    valueBox->setSpacing(4);
    valueBox->addWidget(m_valueLabel);
    valueBox->addWidget(m_values);
    m_explanation = new ui::Explanation(QString());
    valueBox->addWidget(m_explanation);
    column->addLayout(valueBox);

    m_note = ui::wholeTextLine();
    m_note->setObjectName("permissions.add.note");
    m_note->setPlaceholderText(tr("Why you added it"));
    m_note->setMaximumWidth(420);
    ui::themeTextField(m_note);
    column->addWidget(labelled(tr("Note (optional)"), m_note));

    m_errorSlot = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorSlot);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    m_errorSlot->hide();
    column->addWidget(m_errorSlot);

    auto* cancel = new ui::SecondaryButton(tr("Cancel"));
    cancel->setObjectName("permissions.add.cancel");
    m_save = new BusyPrimaryButton(tr("Add grant"), "plus");
    m_save->setObjectName("permissions.add.save");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_kindPicker, &QComboBox::activated, this, [this](int index) {
        setKind(kManualGrantKinds.at(static_cast<std::size_t>(index)));
    });
    for (auto* field : {m_folder, m_host, m_application, m_program})
        connect(field, &QLineEdit::textChanged, this, &AddGrantForm::syncSave);
    connect(m_language, &QComboBox::currentTextChanged, this, &AddGrantForm::syncSave);
    connect(choose, &QPushButton::clicked, this, [this] {
        if (!m_panels)
            return;
        const auto folder =
            m_panels->chooseFolder(tr("Choose the folder this grant covers"), std::nullopt);
        if (folder)
            m_folder->setText(QString::fromStdString(folder->string()));
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });
    connect(m_save, &QPushButton::clicked, this, &AddGrantForm::add);

    showKind();
    m_tierPicker->setCurrentIndex(0); // the form opens at Tier 0; a kind change sets its own
    loadRunningApps();
}

ApprovalTier AddGrantForm::tier() const {
    return static_cast<ApprovalTier>(m_tierPicker->currentData().toInt());
}

QString AddGrantForm::value() const {
    switch (valueKind(m_kind)) {
    case GrantValueKind::folder:
        return m_folder->text();
    case GrantValueKind::host:
        return m_host->text();
    case GrantValueKind::application:
        return m_application->text();
    case GrantValueKind::program:
        return m_program->text();
    case GrantValueKind::language:
        return m_language->currentText();
    }
    std::unreachable();
}

void AddGrantForm::setValue(const QString& value) {
    switch (valueKind(m_kind)) {
    case GrantValueKind::folder:
        return m_folder->setText(value);
    case GrantValueKind::host:
        return m_host->setText(value);
    case GrantValueKind::application:
        return m_application->setText(value);
    case GrantValueKind::program:
        return m_program->setText(value);
    case GrantValueKind::language:
        return m_language->setCurrentText(value);
    }
}

void AddGrantForm::setKind(ManualGrantKind kind) {
    m_kind = kind;
    m_kindPicker->setCurrentIndex(
        static_cast<int>(std::ranges::find(kManualGrantKinds, kind) - kManualGrantKinds.begin()));
    for (auto* field : {m_folder, m_host, m_application, m_program})
        field->clear();
    m_language->setCurrentText("bash");
    const bool files = kind == ManualGrantKind::fileWrite || kind == ManualGrantKind::fileDelete;
    m_tierPicker->setCurrentIndex(files ? 1 : 2);
    showError({});
    showKind();
}

QWidget* AddGrantForm::valueControl() const {
    switch (valueKind(m_kind)) {
    case GrantValueKind::folder:
        return m_folder;
    case GrantValueKind::host:
        return m_host;
    case GrantValueKind::application:
        return m_application;
    case GrantValueKind::program:
        return m_program;
    case GrantValueKind::language:
        return m_language;
    }
    std::unreachable();
}

void AddGrantForm::focusFirstField() {
    m_kindPicker->setFocus(Qt::OtherFocusReason);
}

void AddGrantForm::refuse(const QString& text) {
    showError(text);
    // Every refusal is about the value: the person mends it there.
    valueControl()->setFocus(Qt::OtherFocusReason);
}

void AddGrantForm::showKind() {
    const GrantValueKind kind = valueKind(m_kind);
    m_values->setCurrentIndex(static_cast<int>(kind));
    m_valueLabel->setText(valueTitle(kind));
    const QString explanation = valueExplanation(kind);
    m_explanation->setText(explanation);
    m_explanation->setVisible(!explanation.isEmpty());
    QWidget* shown = valueControl();
    for (QWidget* control : std::initializer_list<QWidget*>{m_folder, m_host, m_application,
                                                            m_program, m_language})
        control->setObjectName(control == shown ? kValueName : QString());
    syncSave();
}

void AddGrantForm::syncSave() {
    const QString text = value();
    bool blank = true;
    for (const QChar c : text)
        blank = blank && (c == ' ' || c == '\t');
    m_save->setAllowed(!blank);
}

void AddGrantForm::showError(const QString& text) {
    m_errorText = text;
    while (auto* item = m_errorSlot->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!text.isEmpty()) {
        auto* banner = new ui::Banner(ui::BannerKind::error, text);
        banner->setObjectName("permissions.add.error");
        m_errorSlot->layout()->addWidget(banner);
    }
    m_errorSlot->setVisible(!text.isEmpty());
}

void AddGrantForm::add() {
    if (m_saving)
        return;
    showError({});
    const auto capability = validated(m_kind, value());
    if (!capability) {
        refuse(ui::ManageText::describe(capability.error().reason.toStdString()));
        return;
    }
    // The busy button gives up the focus; it stays in the form, not on
    // whatever follows the form in the window.
    if (m_save->hasFocus())
        valueControl()->setFocus(Qt::OtherFocusReason);
    m_saving = true;
    m_save->setBusy(true);
    PermissionGrant grant;
    grant.id = randomUUIDString();
    grant.capability = *capability;
    grant.scope = GrantScope::Persistent{};
    grant.maxTier = std::min(tier(), ApprovalTier::consequential);
    grant.createdAt = Date::now();
    grant.source = "user";
    grant.note = m_note->text().trimmed().toStdString();
    security::PolicyEngine* policy = m_permissions.services().policy;
    // What the store answered: the grant added, refused, or one already there
    // that covers it (then nothing is added).
    struct Outcome {
        bool stored = false;
        std::optional<PermissionGrant> covering;
    };
    ui::runInBackground<Outcome>(
        this,
        [policy, grant] {
            if (!policy)
                return Outcome{};
            if (auto covering = coveringGrant(policy->activeGrants(), grant))
                return Outcome{false, std::move(covering)};
            return Outcome{policy->add(grant), std::nullopt};
        },
        [this](std::expected<Outcome, std::string> outcome) {
            m_saving = false;
            m_save->setBusy(false);
            if (!outcome) {
                refuse(ui::ManageText::describe(outcome.error()));
                return;
            }
            if (outcome->covering) {
                refuse(coveredReason(*outcome->covering));
                return;
            }
            if (!outcome->stored) {
                refuse(tr("The policy engine refused this grant: it targets a protected "
                          "location."));
                return;
            }
            m_permissions.reloadData();
            Q_EMIT added();
            if (m_onDone)
                m_onDone();
        });
}

void AddGrantForm::loadRunningApps() {
    ui::runInBackground<std::vector<RunningAppInfo>>(
        this, [] { return RunningAppInfo::current(); },
        [this](std::expected<std::vector<RunningAppInfo>, std::string> apps) {
            QMenu* menu = m_runningApps->menu();
            menu->clear();
            if (apps) {
                for (const auto& app : *apps) {
                    auto* action = menu->addAction(RunningAppInfo::icon(app.bundleID),
                                                   QString::fromStdString(app.name));
                    const QString id = QString::fromStdString(app.bundleID);
                    connect(action, &QAction::triggered, this,
                            [this, id] { m_application->setText(id); });
                }
            }
            menu->addSeparator();
            auto* other = menu->addAction(tr("Choose an application…"));
            connect(other, &QAction::triggered, this, [this] {
                if (!m_panels)
                    return;
                if (const auto entry = m_panels->chooseApplication(); entry && !entry->id.empty())
                    m_application->setText(QString::fromStdString(entry->id));
            });
        });
}

} // namespace tarq::features::permissions
