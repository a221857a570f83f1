#pragma once

// The window layer's seams: the alerts (with texts the core has already formatted), the
// application's icons and its Dock tile image, and what the scripting suite asks: the modifier
// keys, the put-file dialog, bringing the application to the front.

#include "core/seams/windows.h"

namespace zl {

class MainWindowServices : public Alerts,
                           public ApplicationIcons,
                           public ScriptingWindows,
                           public ApplicationWindows {
  public:
    void RegisterIcons() override;
    void RestoreDockTile() override;
    // The text is shown as it is: it is an argument, never a format.
    void ShowStandardAlert(std::string_view text) override;
    void RunModalAlert(std::string_view text) override;
    void RunModalAlertOfType(AlertType type, std::string_view text) override;

    // Scripting: the Control key stands for the command key.
    std::uint32_t CurrentKeyModifiers() const override;
    void BringApplicationToFront() override;
    std::optional<PutFileChoice> RunPutFileDialog(
        std::string_view suggestedName,
        const std::optional<std::filesystem::path>& startFolder) override;

    void InstallMenuBar() override;
    void ShowQuitWhileReceivingWarning() override;
    std::string MenuBarItemTitle(FourCharCode command) const override;
    bool IsDocumentWindowInFront() const override;
    void EnableCommand(FourCharCode command, bool enabled) override;
    void SetCommandTitle(FourCharCode command, std::string_view title) override;
    void PutTextOnClipboard(std::string_view text) override;
};

}  // namespace zl
