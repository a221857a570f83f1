#pragma once

// The pieces outside the application that make the desktop and the browsers hand it links, and
// their install, removal and version checks. Their Linux homes:
// - the browser plug-in: the folder "Zephlow Browser Plugin.plugin" (bundle version and type
//   file) and the shared object npzephlow.so beside it, in ~/.mozilla/plugins, or
//   /usr/lib/mozilla/plugins while "systemplug" is on;
// - the input manager: the folder "Zephlow Enhancer" (its "ZephlowEnhancer.bundle" carries the
//   browser extension's "BuildID") in the InputManagers folder of the user's data folder;
// - the contextual-menu plug-in: the file-manager action "Zephlow CMM.desktop" ("Download with
//   Zephlow" on the ftp, http and https items a file manager shows) in
//   $XDG_DATA_HOME/file-manager/actions, or /usr/share/file-manager/actions when a copy lies
//   there already;
// - the WebExtension that stands in for the browser extension, in the folder "Browser Extension"
//   of the application's data folder, from which the user loads it, with the manifests of its
//   native messaging host (zephlow3-browser-host beside the executable) in the folders where
//   Chromium, Chrome and Firefox look for them; the input manager's install and removal carry it;
// - the application's desktop entry and icon, which an application bundle declares on the Mac.
// Every routine is best effort: a folder that cannot be made or a copy that fails ends that
// step with one log line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/resources/installed_pieces.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// "BuildID" of the input manager this application carries: older ones are offered an update.
inline constexpr int kCurrentEnhancerBuild = 17;

// Where the application's own copies lie: the resources folder's "Browser" folder, the
// plug-in's shared object and the executable beside each other. Tests point it elsewhere.
struct BundledComponents {
    std::filesystem::path pluginBundle;  // "Zephlow Browser Plugin.plugin"
    std::filesystem::path pluginObject;  // npzephlow.so
    std::filesystem::path inputManager;  // "Zephlow Enhancer"
    std::filesystem::path applicationIcon;
    std::filesystem::path executable;
    std::filesystem::path webExtension;  // the extension's folder (manifest.json)
    std::filesystem::path browserHost;   // zephlow3-browser-host
};
BundledComponents DefaultBundledComponents();
const BundledComponents& GetBundledComponents();
void SetBundledComponents(BundledComponents components);

// The folders the pieces go to.
std::filesystem::path UserContextualMenuFolder();
std::filesystem::path LocalContextualMenuFolder();
std::filesystem::path InputManagersFolder();
std::filesystem::path DesktopEntryFile();
std::filesystem::path ApplicationIconFile();

std::filesystem::path CopyBundledPluginURL();

// "systemplug" as stored for every user of this machine.
bool SystemPlugSetting();

// The plug-in in `folder`: missing (bundle or shared object) or of a lower bundle version
// ("CFBundleVersion" of Contents/Info.plist) than the application's copy.
bool IsBrowserPluginOutdatedIn(const std::filesystem::path& folder);
// The Internet Plug-Ins folder the plug-in belongs in: the local one when "systemplug" is on
// (never created), else the user's (created when missing). None when there is none.
std::optional<std::filesystem::path> BrowserPluginFolder(bool systemPlug);
// "systemplug" says which folder; one that cannot be found counts as outdated.
bool IsBrowserPluginOutdated();
// Replaces the plug-in in `folder` with the application's copy.
OSStatus InstallFreshBrowserPlugin(const std::filesystem::path& folder);
// Gives back the file mappings, then removes both plug-in names and the shared object from the
// user's and (when it exists) the local Internet Plug-Ins folder, whatever "systemplug" says.
void RemoveBrowserPlugins();

bool IsContextualMenuPluginMissing();
void InstallContextualMenuPlugin();
// One copy: the local one when there is one, else the user's.
void RemoveContextualMenuPlugin();

bool IsInputManagerOutdated();
// With the browser extension and its host's manifests.
void InstallInputManager();
void RemoveInputManager();

std::filesystem::path BrowserExtensionFolder();
// For Chromium, Chrome and Firefox.
std::vector<std::filesystem::path> BrowserHostManifestFiles();
void InstallBrowserExtension();
void RemoveBrowserExtension();

// The desktop entry (Exec: the running executable, which takes URLs) and its icon.
void InstallDesktopEntry();

// One argument of a desktop entry's Exec key, quoted and escaped as the specification asks.
std::string DesktopExecArgument(const std::string& argument);

}  // namespace zl
