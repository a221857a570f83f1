/*
 * Installs, checks and removes the pieces through which browsers, file managers and the desktop
 * reach the application. Sources come from GetBundledComponents(), one process-wide set filled on
 * first use, and targets from StandardFolder. The plug-in, the file-manager action, the input
 * manager and the WebExtension are removed before their new copy arrives, while the desktop entry
 * and icon are written over. Failures end in the log through the small helpers, and only
 * InstallFreshBrowserPlugin hands a status to its caller. The input manager's install and removal
 * call those of the WebExtension, so the two travel together.
 */
#include "core/browser_components.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "core/file_helpers.h"
#include "core/file_mappings.h"
#include "core/log.h"
#include "core/string_url_helpers.h"
#include "platform/files/atomic_file.h"
#include "platform/files/standard_folders.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"
#include "platform/strings/resources.h"
#include "platform/values/property_list.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

std::optional<BundledComponents>& Override() {
    static std::optional<BundledComponents> components;
    return components;
}

// Looks at the link itself, not at its target: a dangling symbolic link counts as present and can
// therefore be removed before a copy. An item whose status cannot be read counts as absent.
bool Exists(const fs::path& item) {
    std::error_code error;
    return fs::exists(fs::symlink_status(item, error));
}

void LogFailure(const std::string& what, const fs::path& item) {
    AddLogMessage(true, what + " failed: " + item.string() + "\r");
}

// An absent item is a success and leaves no log line. A failed removal is logged but not returned,
// so an install goes on to its copy all the same.
void RemoveIfPresent(const fs::path& item) {
    if (Exists(item) && !RemoveFileOrRecycle(item)) {
        LogFailure("Removing", item);
    }
}

bool CopyInto(const fs::path& source, const fs::path& folder) {
    if (!CopyFileWithWorkspace(source, folder)) {
        LogFailure("Copying " + source.string(), folder);
        return false;
    }
    return true;
}

bool EnsureFolderLogged(const fs::path& folder) {
    if (EnsureFolder(folder) != noErr) {
        LogFailure("Making the folder", folder);
        return false;
    }
    return true;
}

// None when it is missing or unreadable.
Value ReadInfoPlist(const fs::path& bundle) {
    Value info;
    ReadPropertyListFile(bundle / "Contents/Info.plist", info);
    return info;
}

// A version that is absent or not a string gives 0, the lowest value of the unsigned type. An
// installed bundle without one is thus older than a bundled version above 0, while a bundled copy
// without one makes no installed bundle look old.
std::uint32_t BundleVersionOf(const fs::path& bundle) {
    const Value info = ReadInfoPlist(bundle);
    const Value* version = info.Find("CFBundleVersion");
    const std::string* text = version ? version->AsString() : nullptr;
    return text ? GetBundleVersion(*text) : 0;
}

void RemovePluginsFrom(const fs::path& folder) {
    for (const char* name : kBrowserPluginItems) {
        RemoveIfPresent(folder / name);
    }
}

// The name after "Profiles=" must match the one in the profile's group heading. "%U" stays outside
// DesktopExecArgument, which would double its percent sign and turn the field code into plain
// text.
std::string FileManagerAction(const fs::path& executable) {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Action\n"
         << "Name=Download with Zephlow\n"
         << "Icon=zephlow3\n"
         << "Profiles=remote;\n\n"
         << "[X-Action-Profile remote]\n"
         << "Schemes=ftp;http;https;\n"
         << "Exec=" << DesktopExecArgument(executable.string()) << " %U\n";
    return text.str();
}

std::string DesktopEntry(const fs::path& executable) {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Zephlow 3\n"
         << "Comment=Download manager\n"
         << "Icon=zephlow3\n"
         << "Exec=" << DesktopExecArgument(executable.string()) << " %U\n"
         << "Categories=Network;FileTransfer;\n";
    return text.str();
}

// The local copy when there is one, else the user's.
fs::path ContextualMenuPluginFile() {
    const fs::path local = LocalContextualMenuFolder() / kContextualMenuPluginName;
    return Exists(local) ? local : UserContextualMenuFolder() / kContextualMenuPluginName;
}

void WriteTextFile(const fs::path& file, const std::string& text) {
    if (!EnsureFolderLogged(file.parent_path())) {
        return;
    }
    if (WriteFileAtomically(file, text, 0644) != noErr) {
        LogFailure("Writing", file);
    }
}

}  // namespace

BundledComponents DefaultBundledComponents() {
    std::error_code error;
    // The link names the running program whatever the working directory or the command line was.
    // When it cannot be read the result is an empty path, not an exception.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    const fs::path browser = ResourcesFolder() / "Browser";
    // The extension's own source folder, to which the resources link.
    const fs::path extension = fs::canonical(browser / "WebExtension", error);
    return {browser / kBrowserPluginName,
            executable.parent_path() / kBrowserPluginObjectName,
            browser / kInputManagerName,
            ResourcesFolder() / "icons/zlicon.png",
            executable,
            extension,
            executable.parent_path() / kBrowserHostProgramName};
}

const BundledComponents& GetBundledComponents() {
    if (!Override()) {
        Override() = DefaultBundledComponents();
    }
    return *Override();
}

// Assigns into the existing object when there is one, so a reference obtained earlier from
// GetBundledComponents() shows the new paths too. Called before the first read, it keeps the
// default set from being built.
void SetBundledComponents(BundledComponents components) {
    Override() = std::move(components);
}

fs::path UserContextualMenuFolder() {
    return StandardFolder(StandardFolderKind::UserContextualMenuItems);
}

fs::path LocalContextualMenuFolder() {
    return StandardFolder(StandardFolderKind::LocalContextualMenuItems);
}

fs::path InputManagersFolder() {
    return StandardFolder(StandardFolderKind::InputManagers);
}

fs::path DesktopEntryFile() {
    return StandardFolder(StandardFolderKind::DesktopEntries) / kDesktopEntryName;
}

fs::path ApplicationIconFile() {
    return StandardFolder(StandardFolderKind::ApplicationIcons) / kApplicationIconName;
}

bool SystemPlugSetting() {
    return Preferences(PreferenceScope::AnyUserCurrentHost)
        .Copy("systemplug")
        .AsBoolean()
        .value_or(false);
}

fs::path CopyBundledPluginURL() {
    return GetBundledComponents().pluginBundle;
}

// Only the presence of the shared object is checked, as the version is read from the bundle beside
// it. Equal versions are not outdated, so a current plug-in is left alone.
bool IsBrowserPluginOutdatedIn(const fs::path& folder) {
    if (!Exists(folder / kBrowserPluginObjectName)) {
        return true;
    }
    return BundleVersionOf(folder / kBrowserPluginName) < BundleVersionOf(CopyBundledPluginURL());
}

std::optional<fs::path> BrowserPluginFolder(bool systemPlug) {
    const fs::path folder = StandardFolder(systemPlug ? StandardFolderKind::LocalInternetPlugIns
                                                      : StandardFolderKind::UserInternetPlugIns);
    if (!systemPlug && EnsureFolder(folder) != noErr) {
        return std::nullopt;
    }
    std::error_code error;
    return fs::is_directory(folder, error) ? std::optional<fs::path>(folder) : std::nullopt;
}

bool IsBrowserPluginOutdated() {
    const std::optional<fs::path> folder = BrowserPluginFolder(SystemPlugSetting());
    return !folder || IsBrowserPluginOutdatedIn(*folder);
}

// Both old items go before the first copy, and a failed bundle copy skips the shared object. After
// such a failure the object is normally absent, which IsBrowserPluginOutdatedIn reports as
// outdated, so the install is called for again.
OSStatus InstallFreshBrowserPlugin(const fs::path& folder) {
    const BundledComponents& bundled = GetBundledComponents();
    RemoveIfPresent(folder / kBrowserPluginName);
    RemoveIfPresent(folder / kBrowserPluginObjectName);
    const bool copied =
        CopyInto(bundled.pluginBundle, folder) && CopyInto(bundled.pluginObject, folder);
    return copied ? noErr : ioErr;
}

void RemoveBrowserPlugins() {
    RestoreAllTypeData();
    const fs::path user = StandardFolder(StandardFolderKind::UserInternetPlugIns);
    // The user's folder is created when missing, so a removal can leave an empty folder behind.
    // The local one is only looked at.
    if (EnsureFolderLogged(user)) {
        RemovePluginsFrom(user);
    }
    const fs::path local = StandardFolder(StandardFolderKind::LocalInternetPlugIns);
    std::error_code error;
    if (fs::is_directory(local, error)) {
        RemovePluginsFrom(local);
    }
}

// A local copy settles the question. Without one the query also creates the user's folder, and a
// folder that cannot be made counts as a missing plug-in.
bool IsContextualMenuPluginMissing() {
    if (Exists(LocalContextualMenuFolder() / kContextualMenuPluginName)) {
        return false;
    }
    return !EnsureFolderLogged(UserContextualMenuFolder()) ||
           !Exists(UserContextualMenuFolder() / kContextualMenuPluginName);
}

void InstallContextualMenuPlugin() {
    // The path must be settled before the removal: once a local copy is gone,
    // ContextualMenuPluginFile() answers with the user's folder, and the new file would land there
    // instead of replacing the local one.
    const fs::path target = ContextualMenuPluginFile();
    RemoveIfPresent(target);
    WriteTextFile(target, FileManagerAction(GetBundledComponents().executable));
}

void RemoveContextualMenuPlugin() {
    RemoveIfPresent(ContextualMenuPluginFile());
}

bool IsInputManagerOutdated() {
    const fs::path installed = InputManagersFolder() / kInputManagerName;
    if (!Exists(installed)) {
        return true;
    }
    const Value info = ReadInfoPlist(installed / kEnhancerBundleName);
    const Value* found = info.Find("BuildID");
    if (!found) {
        return true;
    }
    std::optional<std::int64_t> build = found->AsInteger();
    if (!build && found->AsString()) {
        // Handles a build number stored as text. Leading digits count and other text gives 0: "16"
        // is outdated against 17, "17b" is current and "beta" is outdated.
        build = std::atoll(found->AsString()->c_str());
    }
    return build.value_or(0) < kCurrentEnhancerBuild;
}

void InstallInputManager() {
    const fs::path folder = InputManagersFolder();
    RemoveIfPresent(folder / kInputManagerName);
    if (EnsureFolderLogged(folder)) {
        CopyInto(GetBundledComponents().inputManager, folder);
    }
    // Runs even when the folder could not be made or the copy failed, so the WebExtension does not
    // depend on the input manager's success.
    InstallBrowserExtension();
}

void RemoveInputManager() {
    RemoveIfPresent(InputManagersFolder() / kInputManagerName);
    RemoveBrowserExtension();
}

fs::path BrowserExtensionFolder() {
    return StandardFolder(StandardFolderKind::ApplicationSupport) / kBrowserExtensionFolderName;
}

namespace {

// Chromium's browsers name the extension by its origin, Firefox by its ID.
std::string BrowserHostManifest(bool firefox) {
    // The two browser families read different keys, so each manifest carries just its own.
    // Chromium compares whole origins, which is why the extension's ID is followed by a slash.
    nlohmann::json manifest = {{"name", kBrowserHostName},
                               {"description", "Zephlow 3"},
                               {"path", GetBundledComponents().browserHost.string()},
                               {"type", "stdio"}};
    if (firefox) {
        manifest["allowed_extensions"] = nlohmann::json::array({kFirefoxExtensionID});
    } else {
        manifest["allowed_origins"] = nlohmann::json::array(
            {std::string("chrome-extension://") + kChromiumExtensionID + "/"});
    }
    // A path may hold bytes that are not UTF-8, on which dump would throw by default. With
    // "replace" they become U+FFFD, and valid non-ASCII characters stay unescaped.
    return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

// Walks the same folder list as InstallBrowserExtension, so a removal reaches each manifest the
// install writes. A browser added to that list is covered by both.
std::vector<fs::path> BrowserHostManifestFiles() {
    std::vector<fs::path> files;
    for (const StandardFolderKind folder : kBrowserHostManifestFolders) {
        files.push_back(StandardFolder(folder) / kBrowserHostManifestName);
    }
    return files;
}

void InstallBrowserExtension() {
    const fs::path folder = BrowserExtensionFolder();
    // The old folder has to go first: the recursive copy has no overwrite option, so a file
    // already there would stop it with an error, and files dropped from the new extension would
    // linger.
    RemoveIfPresent(folder);
    std::error_code error;
    if (EnsureFolderLogged(folder.parent_path())) {
        fs::copy(GetBundledComponents().webExtension, folder, fs::copy_options::recursive, error);
        if (error) {
            LogFailure("Copying " + GetBundledComponents().webExtension.string(), folder);
        }
    }
    // The manifests are written whether or not the folder was copied, and a failure in one
    // browser's folder does not keep the others from getting theirs.
    for (const StandardFolderKind folder : kBrowserHostManifestFolders) {
        WriteTextFile(StandardFolder(folder) / kBrowserHostManifestName,
                      BrowserHostManifest(folder == StandardFolderKind::FirefoxNativeHosts));
    }
}

void RemoveBrowserExtension() {
    RemoveIfPresent(BrowserExtensionFolder());
    for (const fs::path& manifest : BrowserHostManifestFiles()) {
        RemoveIfPresent(manifest);
    }
}

void InstallDesktopEntry() {
    const BundledComponents& bundled = GetBundledComponents();
    WriteTextFile(DesktopEntryFile(), DesktopEntry(bundled.executable));
    const fs::path icon = ApplicationIconFile();
    if (EnsureFolderLogged(icon.parent_path())) {
        std::error_code error;
        // The icon is replaced in place. Without overwrite_existing, a second install would report
        // the existing file as an error.
        fs::copy_file(bundled.applicationIcon, icon, fs::copy_options::overwrite_existing, error);
        if (error) {
            LogFailure("Copying the icon", icon);
        }
    }
}

std::string DesktopExecArgument(const std::string& argument) {
    // Only characters that need no quoting count as plain. An empty argument does not, so it comes
    // out as a pair of quotes and still holds its place on the command line.
    const bool plain =
        !argument.empty() && argument.find_first_not_of(
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                 "0123456789/._+-") == std::string::npos;
    if (plain) {
        return argument;
    }
    // Inside the quotes `"`, "`", "$" and "\" take a backslash; the value's own escaping
    // then doubles every backslash, and "%" is written "%%".
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '\\') {
            // One backslash becomes four: the quoting makes it two and the value's escaping
            // doubles each of them.
            quoted += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') {
            // Two backslashes here, then the character itself at the end of the loop. With the
            // percent rule below, /a b$5% becomes "/a b\\$5%%", quotes included.
            quoted += "\\\\";
        }
        if (c == '%') {
            quoted += '%';
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            // A raw line break would end the key's line in the file, so these three are written as
            // the value's own escapes, with a single backslash.
            quoted += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace zl
