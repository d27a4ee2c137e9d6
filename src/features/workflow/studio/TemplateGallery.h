#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include "ui/ConfirmDialog.h"

#include "workflow/document/BuiltInWorkflows.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLineEdit;
class QScrollArea;
class QStackedWidget;



namespace tarq::features::workflow {

// The templates whose title, summary and slug hold every word of the query
// (split at spaces, lower-cased, plain substrings), in their order; a query
// of blanks keeps them all.
std::vector<tarq::workflow::BuiltInWorkflow>
shownTemplates(const std::vector<tarq::workflow::BuiltInWorkflow>& templates,
               const std::string& query);
// The kind of the first trigger that is not manual, if any.
std::optional<std::string> triggerPillText(const tarq::workflow::WorkflowDocument& document);
// Whether a library row has the document's id.
bool isInstalled(const std::optional<tarq::workflow::WorkflowDocument>& document,
                 const std::vector<persistence::WorkflowRow>& rows);
// Columns of cards at least 300 wide, 16 apart, in `width`: at least one.
int galleryColumns(int width);

// The template gallery sheet: the built-in templates as cards (preview,
// title, summary, step-count, trigger and "in your workflows" pills, "Use
// template"), filtered by the search field. Using a template installs it
// through the studio model and closes the sheet on success; a template the
// library already holds asks first. One installation at a time. Each
// template's text is parsed once while the sheet is open. Main thread only;
// the model outlives the sheet.
class TemplateGallery : public QDialog {
    Q_OBJECT
public:
    using Source = std::function<std::vector<tarq::workflow::BuiltInWorkflow>()>;
    static constexpr int kCardMinimum = 300;
    static constexpr int kCardMaximum = 480;
    static constexpr int kGap = 12;
    static constexpr const char* kReplaceMessage =
        "You already have a workflow made from this template. The template is saved as its newest "
        "version; your earlier versions stay in the version history, and unsaved changes in the "
        "editor are kept as a draft.";

    // `source` lists the templates (the built-in examples by default).
    explicit TemplateGallery(WorkflowStudioModel& model, Source source = {},
                             QWidget* parent = nullptr);
    ~TemplateGallery() override;

    const std::vector<tarq::workflow::BuiltInWorkflow>& templates() const noexcept {
        return m_templates;
    }
    const std::optional<std::string>& installing() const noexcept { return m_installing; }
    // The replace confirmation while one is asked.
    ui::ConfirmDialog* replaceDialog() const { return m_replaceDialog; }
    // The parsed document of a template, parsed at most once.
    const std::optional<tarq::workflow::WorkflowDocument>&
    documentOf(const tarq::workflow::BuiltInWorkflow& builtIn);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void layoutCards();
    void syncButtons();
    QWidget* card(const tarq::workflow::BuiltInWorkflow& builtIn);
    void use(const tarq::workflow::BuiltInWorkflow& builtIn);
    void install(const tarq::workflow::BuiltInWorkflow& builtIn);

    WorkflowStudioModel& m_model;
    std::vector<tarq::workflow::BuiltInWorkflow> m_templates;
    std::map<std::string, std::optional<tarq::workflow::WorkflowDocument>> m_documents;
    std::optional<std::string> m_installing;
    QLineEdit* m_query;
    QStackedWidget* m_content;
    QWidget* m_noTemplates;
    QWidget* m_noMatch;
    QScrollArea* m_scroll;
    QWidget* m_grid;
    QGridLayout* m_gridLayout;
    std::vector<QWidget*> m_cards;
    int m_columns = 0;
    QPointer<ui::ConfirmDialog> m_replaceDialog;
};

} // namespace tarq::features::workflow
