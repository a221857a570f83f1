// The browser plug-in: browsers open a stream to it for the types of its type file; it hands the
// stream's URL, referer and cookies to the application and steps the browser back.
#include "browser/plugin/plugin.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "browser/handoff/hand_off.h"
#include "browser/plugin/helper_pages.h"
#include "browser/plugin/npapi.h"
#include "browser/plugin/stream_rules.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/plugin_types.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPluginName = "Zephlow Browser Plugin";
constexpr const char* kPluginDescription = "Hands downloads to Zephlow 3.";
constexpr std::string_view kURLListType = "application/x-url-list";
constexpr std::uint16_t kPluginTableVersion = 11;
constexpr std::int32_t kJavaScriptReadyBytes = 8000;
constexpr std::int32_t kURLListReadyBytes = 8192;

// Borrowed from the browser between NP_Initialize and NP_Shutdown and null outside that span, when
// BrowserFunction finds no function.
NPNetscapeFuncs* browser = nullptr;

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// A steady clock by default, so that setting the system time neither stretches nor cuts the repeat
// window.
ZephlowPluginClock gClock = SteadySeconds;

// Owned through the instance's pdata from NPP_New to NPP_Destroy. Referer and cookies are read
// once, at creation, and serve the instance's later streams.
struct PluginInstance {
    NPWindow* window = nullptr;
    std::optional<std::string> referer;
    std::optional<std::string> cookies;
};

// The private pointer of a stream whose data is thrown away.
struct DiscardedStream {
} gDiscardedStream;

// A browser function, or none when the browser's table is too short to hold it.
template <typename Function>
Function BrowserFunction(Function NPNetscapeFuncs::*slot) {
    if (!browser) {
        return nullptr;
    }
    // Only the slot's address is taken here. Its value must not be read until the test below has
    // shown that the whole slot lies within the browser's table.
    const auto offset =
        reinterpret_cast<const char*>(&(browser->*slot)) - reinterpret_cast<const char*>(browser);
    if (static_cast<std::size_t>(offset) + sizeof(Function) > browser->size) {
        return nullptr;
    }
    return browser->*slot;
}

// Does nothing when the browser offers no geturl. Loading into "_self" may replace the page that
// holds the plug-in, so the callers make this their last step and do not touch the PluginInstance
// afterwards.
void GetURL(NPP instance, const std::string& url) {
    if (const auto getURL = BrowserFunction(&NPNetscapeFuncs::geturl)) {
        getURL(instance, url.c_str(), "_self");
    }
}

// The folder the shared object was loaded from; its bundle folder sits beside it.
fs::path PluginFolder() {
    Dl_info info{};
    // An address inside the shared object is enough for the loader to name the file it came from;
    // GetURL merely supplies one.
    if (::dladdr(reinterpret_cast<void*>(&GetURL), &info) == 0 || !info.dli_fname) {
        return {};
    }
    return fs::path(info.dli_fname).parent_path();
}

fs::path BundleResources() {
    return PluginFolder() / kBrowserPluginName / "Contents" / "Resources";
}

// "plugin back": on when absent. Read afresh, since the preferences window may change it.
bool StepsBack() {
    const PreferenceDomain domain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    return domain.Copy("plugin back").AsBoolean().value_or(true);
}

void OpenPage(NPP instance, HelperPage page) {
    GetURL(instance, FileURL(HelperPageFile(page, BundleResources()).string()));
}

// A repeat goes back two entries where a fresh hand-off goes back one, since a single step could
// land on the entry that opened the same stream. With "plugin back" off, a page with a link takes
// the place of the step.
void TakeBackStep(NPP instance, bool afterRepeat) {
    if (!StepsBack()) {
        OpenPage(instance, afterRepeat ? HelperPage::kBackFromRepeat : HelperPage::kBack);
        return;
    }
    GetURL(instance,
           afterRepeat ? "javascript:window.history.go(-2)" : "javascript:window.history.go(-1)");
}

// The history is stepped back only once the application has the event; otherwise the alert page
// opens.
void HandOff(NPP instance, const Descriptor& urls, const Descriptor& referer,
             const Descriptor& cookies) {
    if (LaunchZL(urls, referer, cookies)) {
        TakeBackStep(instance, false);
    } else {
        OpenPage(instance, HelperPage::kAlert);
    }
}

// The page's text for `script`, none when the browser gives no string.
std::optional<std::string> Evaluate(NPP instance, NPObject* window, const char* script) {
    const auto evaluate = BrowserFunction(&NPNetscapeFuncs::evaluate);
    const auto release = BrowserFunction(&NPNetscapeFuncs::releasevariantvalue);
    NPString text{script, static_cast<std::uint32_t>(std::strlen(script))};
    NPVariant result{};
    if (!evaluate || !evaluate(instance, window, &text, &result)) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    // The characters belong to the browser until the release below, so they are copied by length
    // first. A result of another type, such as null or a number, gives no text but is released all
    // the same.
    if (result.type == NPVariantType_String && result.value.stringValue.UTF8Characters) {
        value.emplace(result.value.stringValue.UTF8Characters, result.value.stringValue.UTF8Length);
    }
    if (release) {
        release(&result);
    }
    return value;
}

// An empty document.referrer thus counts as none, which lets HandOffStream derive a referer
// instead.
std::optional<std::string> Kept(std::optional<std::string> text) {
    return text && IsLongerThanOneCharacter(*text) ? text : std::nullopt;
}

// Without a window object both texts stay unset, and the instance is still created. The window is
// released only after both scripts have run on it.
void ReadPage(NPP instance, PluginInstance& plugin) {
    const auto getValue = BrowserFunction(&NPNetscapeFuncs::getvalue);
    NPObject* window = nullptr;
    if (!getValue || getValue(instance, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) {
        return;
    }
    plugin.referer = Kept(Evaluate(instance, window, "document.referrer"));
    plugin.cookies = Kept(Evaluate(instance, window, "document.cookie"));
    if (const auto releaseObject = BrowserFunction(&NPNetscapeFuncs::releaseobject)) {
        releaseObject(window);
    }
}

// A referer read from the page wins over one derived from the stream's URL. The cookies have no
// such fallback.
void HandOffStream(NPP instance, const PluginInstance& plugin, const std::string& url) {
    const Descriptor referer =
        plugin.referer ? Descriptor::Text(*plugin.referer) : DerivedReferer(url);
    Descriptor cookies;
    if (plugin.cookies) {
        cookies = Descriptor::List({Descriptor::Text(*plugin.cookies)});
    }
    HandOff(instance, Descriptor::List({URLItem(url)}), referer, cookies);
}

NPError NPP_New(NPMIMEType, NPP instance, std::uint16_t, std::int16_t, char*[], char*[],
                NPSavedData*) {
    if (!instance) {
        return NPERR_INVALID_INSTANCE_ERROR;
    }
    auto plugin = std::make_unique<PluginInstance>();
    ReadPage(instance, *plugin);
    // Ownership passes to the browser's instance here, and NPP_Destroy takes it back.
    instance->pdata = plugin.release();
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    if (!instance) {
        return NPERR_INVALID_INSTANCE_ERROR;
    }
    // Frees the state on return, or nothing when pdata is null. Clearing pdata makes later calls
    // on this instance fail their checks instead of reading freed memory.
    std::unique_ptr<PluginInstance> plugin(static_cast<PluginInstance*>(instance->pdata));
    instance->pdata = nullptr;
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    if (!instance || !instance->pdata) {
        return NPERR_INVALID_INSTANCE_ERROR;
    }
    static_cast<PluginInstance*>(instance->pdata)->window = window;
    return NPERR_NO_ERROR;
}

// Sorts a stream by tests whose order matters. A repeat steps back, a URL list gets a collector, a
// script's output is discarded, and the rest is handed off at once by URL, without reading its
// data. The repeat test comes first, so it covers lists and scripts too.
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool,
                      std::uint16_t* streamType) {
    if (!instance || !instance->pdata || !stream) {
        return NPERR_INVALID_INSTANCE_ERROR;
    }
    *streamType = NP_NORMAL;
    // Null means there is nothing to collect, and NPP_Write answers -1 for such a stream.
    stream->pdata = nullptr;
    const std::string url = stream->url ? stream->url : "";
    // A stream without a URL skips the table, or two of them would count as repeats of each other.
    // IsRepeat also records a new key, so it must run just once per stream.
    if (stream->url &&
        RecentStreamTable::Shared().IsRepeat(RecentStreamTable::Key(url), gClock())) {
        TakeBackStep(instance, true);
        return NPERR_NO_ERROR;
    }
    if (type && type == kURLListType) {
        // The stream owns the list until NPP_DestroyStream hands its URLs on and deletes it.
        stream->pdata = new URLListStream;
        return NPERR_NO_ERROR;
    }
    // Script URLs, such as the plug-in's own history steps, are no downloads and must not reach
    // the application. The shared marker needs no freeing.
    if (url.starts_with("javasc")) {
        stream->pdata = &gDiscardedStream;
        return NPERR_NO_ERROR;
    }
    HandOffStream(instance, *static_cast<PluginInstance*>(instance->pdata), url);
    return NPERR_NO_ERROR;
}

// Rules out null and the shared marker before the cast, which leaves only pointers that
// NPP_NewStream allocated. Casting or deleting the marker as a list would corrupt memory.
URLListStream* ListOf(NPStream* stream) {
    return stream && stream->pdata && stream->pdata != &gDiscardedStream
               ? static_cast<URLListStream*>(stream->pdata)
               : nullptr;
}

std::int32_t NPP_WriteReady(NPP, NPStream* stream) {
    // The URL is tested before the list, so a script's stream is offered 8000 bytes although it
    // has no collector.
    if (stream && stream->url && std::string_view(stream->url).starts_with("javascript")) {
        return kJavaScriptReadyBytes;
    }
    return ListOf(stream) ? kURLListReadyBytes : -1;
}

std::int32_t NPP_Write(NPP, NPStream* stream, std::int32_t, std::int32_t length, void* buffer) {
    URLListStream* list = ListOf(stream);
    if (length <= 0 || !list || !buffer) {
        return -1;
    }
    // The stream offset is not needed: a normal stream delivers its bytes in order, and Append
    // joins them to what earlier calls left.
    list->Append(
        std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(length)));
    // Reports the whole block as taken, so the browser does not offer part of it again; an
    // unfinished line waits in the list.
    return length;
}

NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason) {
    // Takes the list before pdata is cleared. ListOf reads pdata, so the other order would leak
    // the list and lose its URLs.
    std::unique_ptr<URLListStream> list(ListOf(stream));
    if (stream) {
        stream->pdata = nullptr;
    }
    if (list) {
        HandOff(instance, list->URLs(), Descriptor(), Descriptor());
    }
    return NPERR_NO_ERROR;
}

// Browsers call through the table, so these slots get functions that do nothing instead of null
// pointers.
void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
void NPP_Print(NPP, NPPrint*) {}
std::int16_t NPP_HandleEvent(NPP, void*) {
    return 0;
}
void NPP_URLNotify(NPP, const char*, NPReason, void*) {}
NPError NPP_GetValue(NPP, NPPVariable, void*) {
    return NPERR_GENERIC_ERROR;
}
NPError NPP_SetValue(NPP, NPNVariable, void*) {
    return NPERR_GENERIC_ERROR;
}

std::string ReadMimeDescription() {
    ResourceFile file;
    if (ResourceFile::Read(PluginFolder() / kBrowserPluginName / kPluginTypeFileInPlugin, file) !=
        noErr) {
        // An unreadable type file gives an empty description, so NP_GetMIMEDescription still
        // returns valid text.
        return {};
    }
    return NpapiMimeDescription(GetPluginMimeTypes(file));
}

}  // namespace
}  // namespace zl

extern "C" {

__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browserFunctions,
                                                             NPPluginFuncs* pluginFunctions) {
    if (!browserFunctions || !pluginFunctions) {
        return NPERR_INVALID_FUNCTABLE_ERROR;
    }
    if ((browserFunctions->version >> 8) > NP_VERSION_MAJOR) {
        return NPERR_INCOMPATIBLE_VERSION_ERROR;
    }
    // Tested before anything is stored, so a refused call leaves the table and the browser pointer
    // as they were.
    if (pluginFunctions->size < sizeof(NPPluginFuncs)) {
        return NPERR_INVALID_FUNCTABLE_ERROR;
    }
    zl::browser = browserFunctions;
    pluginFunctions->size = sizeof(NPPluginFuncs);
    pluginFunctions->version = zl::kPluginTableVersion;
    pluginFunctions->newp = zl::NPP_New;
    pluginFunctions->destroy = zl::NPP_Destroy;
    pluginFunctions->setwindow = zl::NPP_SetWindow;
    pluginFunctions->newstream = zl::NPP_NewStream;
    pluginFunctions->destroystream = zl::NPP_DestroyStream;
    pluginFunctions->asfile = zl::NPP_StreamAsFile;
    pluginFunctions->writeready = zl::NPP_WriteReady;
    pluginFunctions->write = zl::NPP_Write;
    pluginFunctions->print = zl::NPP_Print;
    pluginFunctions->event = zl::NPP_HandleEvent;
    pluginFunctions->urlnotify = zl::NPP_URLNotify;
    pluginFunctions->getvalue = zl::NPP_GetValue;
    pluginFunctions->setvalue = zl::NPP_SetValue;
    return NPERR_NO_ERROR;
}

// The types of the plug-in's type file; the text stays valid until the next call.
__attribute__((visibility("default"))) const char* NP_GetMIMEDescription() {
    static std::string description;
    description = zl::ReadMimeDescription();
    return description.c_str();
}

// For both variables, value points to a const char pointer. It receives constant text that the
// caller must not free.
__attribute__((visibility("default"))) NPError NP_GetValue(void*, NPPVariable variable,
                                                           void* value) {
    if (!value) {
        return NPERR_INVALID_PARAM;
    }
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = zl::kPluginName;
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = zl::kPluginDescription;
            return NPERR_NO_ERROR;
    }
    return NPERR_INVALID_PARAM;
}

__attribute__((visibility("default"))) NPError NP_Shutdown() {
    // The table is the browser's and need not outlive this call, so the pointer is dropped.
    zl::browser = nullptr;
    return NPERR_NO_ERROR;
}

// Null brings back the steady clock. Times already in the shared table stay on the old scale, so
// moving to a scale with smaller values makes old entries look recent.
__attribute__((visibility("default"))) void ZephlowPluginSetClock(ZephlowPluginClock clock) {
    zl::gClock = clock ? clock : zl::SteadySeconds;
}

}  // extern "C"
