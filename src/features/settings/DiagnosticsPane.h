#pragma once

#include "features/settings/DiagnosticsReport.h"
#include "features/settings/SettingsView.h"

#include "ui/Background.h"
#include "ui/manage/ManagePage.h"

#include <optional>

class QVBoxLayout;

namespace tarq::ui {
class SecondaryButton;
}

namespace tarq::features::settings {

// The Diagnostics pane: a skeleton until the first report, then the
// recovery warning (if any) and the Application, Tools and Linux
// permissions cards; "Copy diagnostics" puts the report's text on the
// clipboard. The report is gathered on a worker when the pane is built and
// on every revision; a superseded build is dropped, and the report on
// screen stays until a newer one replaces it. Main thread only.
class DiagnosticsPane : public ui::ManagePage {
    Q_OBJECT
public:
    explicit DiagnosticsPane(const SettingsServices& services, QWidget* parent = nullptr);

    const std::optional<DiagnosticsReport>& report() const noexcept { return m_report; }
    bool isCopied() const noexcept { return m_copied; }
    void copy();
    // Shows `report` in place of what is shown.
    void showReport(DiagnosticsReport report);

Q_SIGNALS:
    void reportChanged();

private:
    void build();

    const SettingsServices m_services;
    ui::Generation m_generation;
    std::optional<DiagnosticsReport> m_report;
    bool m_copied = false;
    ui::SecondaryButton* m_copy;
    QWidget* m_body = nullptr;
};

} // namespace tarq::features::settings
