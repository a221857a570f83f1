#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/seams/windows.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/critical_region.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// A new critical region, tested by entering it at once and leaving it; any thread.
OSStatus CreateCriticalRegion(std::unique_ptr<CriticalRegion>& out);

// Hands a line to the log from any task: it travels to the main thread as a 'Zeph' log-text
// event, and the event hub adds it to the log there. The text is the message, never a format.
void PostLogMessage(std::string_view text);

// -1, 0 or 1 for two download UIDs taken as unsigned 32-bit numbers; any thread.
int CompareUInt32(std::uint32_t a, std::uint32_t b);

// Block the calling thread; any thread.
void WaitSeconds(unsigned seconds);
void WaitMilliseconds(unsigned milliseconds);

// --- Rectangles and preferences (main thread) ----------------------------------------------

struct Rect16;

// Stores the rectangle as {"left", "right", "top", "bottom"} (16-bit numbers) under the key.
void SaveRectPreference(const Rect16& rect, std::string_view key);
// Fills the fields stored under the key (a missing one keeps its value); false, with the
// rectangle unchanged, when the key holds no rectangle dictionary.
bool LoadRectPreference(Rect16& rect, std::string_view key);

// Stores a 32-bit number under the key of the application's domain.
void SetAppIntegerPreference(std::string_view key, std::int32_t value,
                             std::string_view applicationID = kApplicationDomain);

// --- Queue window appearance (main thread) -------------------------------------------------

inline constexpr std::int32_t kAquaAppearance = 1;
inline constexpr std::int32_t kMetalAppearance = 2;

// The queue window's appearance in effect: kMetalAppearance or kAquaAppearance. The window is
// made in Aqua, so this starts as Aqua.
std::int32_t GetAppearanceType();
// Switches to the other appearance: the window services apply it and retitle the 'Swit'
// menu item, and "appearance type" stores it. The caller decides when a switch is due.
void ToggleAppearance();

// --- Alerts --------------------------------------------------------------------------------

// Formats the message printf-style and shows it as a modal alert through the window
// services; returns the item hit (1, the only button).
int RunFormattedAlert(AlertType type, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The icon of a file name's extension, looked up once per extension. The look-up itself
// belongs to the window layer and is handed in; `Icon` is its shared icon handle. Main thread.
template <typename Icon>
class ExtensionIconCache {
  public:
    // Asked with the extension, or with nothing for a name without ".".
    using Lookup = std::function<OSStatus(std::optional<std::string_view> extension, Icon& icon)>;

    explicit ExtensionIconCache(Lookup lookup) : lookup_(std::move(lookup)) {}

    // The extension is the text after the last "." ("a.tar.gz": "gz"; "a.": ""). A name
    // without "." is looked up with no extension and nothing is cached. Only a successful
    // look-up is cached.
    OSStatus GetIconForExtension(std::string_view fileName, Icon& icon) {
        const size_t dot = fileName.rfind('.');
        if (dot == std::string_view::npos) {
            return lookup_(std::nullopt, icon);
        }
        const std::string extension(fileName.substr(dot + 1));
        if (auto found = icons_.find(extension); found != icons_.end()) {
            icon = found->second;
            return noErr;
        }
        const OSStatus status = lookup_(std::string_view(extension), icon);
        if (status == noErr) {
            icons_.emplace(extension, icon);
        }
        return status;
    }

    std::size_t CachedCount() const { return icons_.size(); }
    bool IsCached(std::string_view extension) const {
        return icons_.find(extension) != icons_.end();
    }

  private:
    Lookup lookup_;
    std::map<std::string, Icon, std::less<>> icons_;
};

}  // namespace zl
