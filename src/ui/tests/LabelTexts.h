#pragma once

#include "ui/manage/ManageText.h"

#include <QString>

#include <utility>
#include <vector>

namespace tarq::ui::test {

// Texts that labels lay out: the first-run wizard's own, then the borderline
// ones (a single character, a word longer than any line, line breaks, runs of
// spaces, right-to-left and mixed scripts). Each with a name for failures.
inline std::vector<std::pair<QString, QString>> labelTexts() {
    std::vector<std::pair<QString, QString>> texts{
        {"title", "You state the goal. TARQ does the authorized work and shows what happened."},
        {"header", "Set up TARQ"},
        {"progress", "Step 1 of 5"},
        {"objective", "You say what you want, in plain words, and choose the folder it may work in."},
        {"verified", "TARQ checks the outcome itself and gives you a receipt: what ran, what changed, what failed."},
        {"explanation", "TARQ runs on this computer. It has no account and no server of its own."},
        {"footer", "Everything here can be done later in Settings and Permissions."},
        {"provider", "TARQ uses your own account with a provider. The key is stored only in the login keyring "
                     "of this computer, and requests go directly from this computer to that provider."},
        {"workspace", "~/Documents/Projects/TARQ Workspace"},
        {"not chosen", "Not chosen. Agents cannot run until you choose one in Settings › Providers."},
        {"character", "x"},
        {"long word", "Supercalifragilisticexpialidocious-without-a-single-place-to-break-it-anywhere"},
        {"words and a long one", "A short start, then Supercalifragilisticexpialidociousandthensome, then more."},
        {"line feeds", "First line\nsecond line\n\nfourth, after an empty one"},
        {"trailing line feed", "One line\n"},
        {"carriage return", "Before\rafter"},
        {"spaces", "  Leading,  doubled   and trailing   "},
        {"hebrew", "שלום עולם, זהו משפט ארוך מעט שעובר לשורה נוספת כשהתווית צרה"},
        {"arabic", "مرحبا بالعالم، هذه جملة طويلة بعض الشيء تنتقل إلى سطر آخر"},
        {"mixed", "Saved to /home/user/מסמכים/report.txt at 10:42"},
    };
    for (const auto mode : {ExecutionMode::quick, ExecutionMode::guided, ExecutionMode::autonomous,
                            ExecutionMode::review})
        texts.emplace_back("mode", ManageText::modeExplanation(mode));
    for (const auto permission : {DesktopPermission::accessibility, DesktopPermission::screenRecording,
                                  DesktopPermission::appleEvents, DesktopPermission::fullDiskAccess,
                                  DesktopPermission::notifications})
        texts.emplace_back("purpose", ManageText::permissionPurpose(permission));
    return texts;
}

} // namespace tarq::ui::test
