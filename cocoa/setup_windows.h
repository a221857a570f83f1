#pragma once

// The first-run set-up sheet, the update sheet and the update check with its notice window.

#include <memory>
#include <string>

#include "cocoa/plugin_types.h"
#include "core/setup_and_updates.h"
#include "core/update_check.h"

class QWidget;

namespace zl {

// The plug-in as the type table reaches it, in the folders of core/browser_components.h.
class InstalledBrowserPlugin : public BrowserPluginFiles {
  public:
    bool IsBrowserPluginOutdated(const std::filesystem::path& folder) override;
    OSStatus InstallFreshCopy(const std::filesystem::path& folder) override;
    void RestorePluginFileMappings() override;
    void InstallPluginFileMappings(const std::filesystem::path& plugin) override;
};

// The browser plug-in with the MIME table of "pluginTypes".
void InstallBrowserPlugin();

// What the sheets' buttons do. Installing removes an earlier copy first; declining removes
// every piece. Either way the desktop entry is put in place, as a bundle declares itself.
void AnswerSetup(bool install);
void AnswerUpdate(bool update);
// After a commit of the preferences: with "setup type" 1 the missing or older pieces but the
// plug-in (whose table the commit writes) are installed, with 2 every piece is removed.
void ApplySetupType();
// The update sheet is wanted: "setup type" 1 and a piece outdated or missing.
bool IsUpdateSheetNeeded();

// Parses a fetched version file and shows what it says (on the main thread).
void ShowUpdateResult(const std::string& versionFile, bool automatic);
// A version file that could not be fetched: logged, and told in an alert when the user asked.
void ShowUpdateCheckFailure(const std::string& server, const std::string& reason, bool automatic);
// The notice window of nib "version" with the version text in its control 4.
QWidget* ShowUpdateNotice(const std::string& versionText);

class SetupWindowsService : public SetupAndUpdatesService {
  public:
    void ShowSetupSheet() override;
    void ShowUpdateSheetIfNeeded() override;
    // Fetches the version file on a task of its own and shows the result on the main thread.
    void CheckForUpdate(bool automatic) override;

  private:
    bool updateSheetOffered_ = false;
};

}  // namespace zl
