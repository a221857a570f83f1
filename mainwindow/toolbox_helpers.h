#pragma once

// The window half of the toolbox helpers: control lookup, the formatted modal alert, the nib and
// icon caches, menu and drag helpers, the queue window's appearance and the icons of the
// application.

#include <QIcon>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_ids.h"
#include "core/preferences.h"      // Rect16
#include "core/toolbox_helpers.h"  // AlertType
#include "mainwindow/icon_ids.h"
#include "platform/gui/localized_strings.h"
#include "platform/gui/menu.h"
#include "platform/gui/nib.h"
#include "platform/gui/toolbar.h"
#include "platform/gui/window.h"

class QMimeData;

namespace zl {

using gui::GetNibReference;

// {'Zeph', number} of the window; errUnknownControl when there is none.
OSStatus GetWindowControl(gui::Window* window, std::int32_t number, QWidget*& out);

// The rectangle as stored: right and bottom one past the last pixel.
Rect16 Rect16FromRect(const QRect& rect);

// A floating window (the floater) whose own widget this is.
bool IsFloatingWindow(const QWidget* widget);

inline constexpr int kAlertOKButton = 1;
// Shows the formatted message in a modal alert with one OK button and returns the item hit.
int RunModalAlert(AlertType type, std::string_view format,
                  const std::vector<gui::FormatArg>& args = {});

// The icon for the extension of a file name (the text after the last "."). Icons are cached by
// extension; a name without "." asks for the icon of no extension and caches nothing.
OSStatus GetIconForExtension(std::string_view fileName, QIcon& out);
bool IsExtensionIconCached(std::string_view extension);

// paramErr for no menu.
OSStatus ClearMenuMarks(gui::Menu* menu);
// Appends a separator unless the menu is empty or already ends with one.
void AppendMenuSeparator(gui::Menu& menu);

inline constexpr FourCharCode kMenuItemURLProperty = FourCC("URL ");
// Appends one item per application that can open the file (desktop entries whose MIME types
// include the file's), in the order the desktop lists them.
void BuildOpenWithMenu(const std::filesystem::path& file, gui::Menu& menu);
// One "Open With" item: the application's display name (its file name when it has none), its
// icon, and its path kept as the item's ('Zeph', 'URL ') property for the menu's lifetime.
void AddOpenWithMenuItem(const std::filesystem::path& application, gui::Menu& menu);

bool IsTextDrag(const QMimeData& drag);
bool IsFileDrag(const QMimeData& drag);
// The path of a file URL; none for any other URL.
std::optional<std::filesystem::path> LocalFileOfURL(const std::string& url);
// The paths of the file URLs among the URLs, in their order; the other URLs are left out.
std::vector<std::filesystem::path> LocalFilesOfURLs(const std::vector<std::string>& urls);

// Registers resources/icons/<name>.png as the icon of (creator, type); fnfErr and a null icon when
// the artwork is missing.
OSStatus RegisterBundleIcon(FourCharCode creator, FourCharCode type, std::string_view name,
                            QIcon& out);

// Registers the application's 45 icons of creator 'Zeph'; returns how many could not be.
int RegisterApplicationIcons();

// The window half of the appearance switch (the core keeps and stores the type): gives the queue
// window the brushed-metal or the plain look and retitles the 'Swit' item of the menu bar, when
// it has one.
void ApplyQueueWindowAppearance(gui::Window& queueWindow, gui::Menu* menuBar, bool metal,
                                std::string_view switchItemTitle);

inline constexpr char kBandwidthToolbarItem[] = "com.quarnel.zephlow.mainToolbar.bandwidthItem";
inline constexpr char kSearchToolbarItem[] = "com.quarnel.zephlow.mainToolbar.searchItem";
inline constexpr char kSliderToolbarItemClass[] = "com.quarnel.slidertoolbaritem";
inline constexpr char kCustomToolbarItemClass[] = "com.quarnel.customtoolbaritem";

// The object the slider (search) item class keeps for the main toolbar's bandwidth (search) item,
// or null when the toolbar has no such item of that class.
std::any* GetBandwidthToolbarItem(gui::Toolbar& mainToolbar);
std::any* GetSearchToolbarItem(gui::Toolbar& mainToolbar);

}  // namespace zl
