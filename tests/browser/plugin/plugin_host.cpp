/*
 * Loads the plug-in with dlopen, hands it a table of plain functions as the browser's side and
 * drives it through the table it fills in return. A call such as OpenStream goes straight into the
 * plug-in, which may call back into the browser functions before it returns. Those functions have
 * no host argument, so they work on process-wide state: the URLs loaded, the count of things not
 * given back, and a pointer to the current host for the page's answers. Load has to succeed before
 * an instance is made, and streams are opened on an instance.
 */
#include "tests/browser/plugin/plugin_host.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace zl::test {

namespace {

// Stands for the page's window. Only its address matters: the functions below compare against it
// to tell whether they were given the window.
NPObject gWindowObject{};
// Set by Load and cleared by the destructor, so one host at a time can be in use; a second Load
// would redirect the page's answers to the newer host.
PluginHost* gHost = nullptr;

// A target other than "_self" leaves a mark in the record: "x" loaded into "_blank" is kept as "x
// into ?", which fails a test's comparison without a separate check of the target.
NPError GetURL(NPP, const char* url, const char* target) {
    PluginHost::LoadedURLs().push_back(std::string(url) +
                                       (std::strcmp(target, "_self") == 0 ? "" : " into ?"));
    return NPERR_NO_ERROR;
}

NPError DestroyStream(NPP, NPStream*, NPReason) {
    return NPERR_NO_ERROR;
}

NPError GetValue(NPP, NPNVariable variable, void* value) {
    if (variable != NPNVWindowNPObject) {
        return NPERR_GENERIC_ERROR;
    }
    // Handing out the window counts as a reference the plug-in owes back; ReleaseObject takes it
    // off again.
    ++PluginHost::Outstanding();
    *static_cast<NPObject**>(value) = &gWindowObject;
    return NPERR_NO_ERROR;
}

void ReleaseObject(NPObject* object) {
    if (object == &gWindowObject) {
        --PluginHost::Outstanding();
    }
}

// The page's answers live in the host, which a plain function reaches through gHost.
bool Evaluate(NPP, NPObject* object, NPString* script, NPVariant* result) {
    if (object != &gWindowObject || !gHost) {
        return false;
    }
    // An NPString carries its length and need not end in a zero byte, so the key is built from
    // both fields. A script the test has not listed fails just like one listed with no answer.
    const auto found =
        gHost->pageAnswers.find(std::string(script->UTF8Characters, script->UTF8Length));
    if (found == gHost->pageAnswers.end() || !found->second) {
        return false;
    }
    const std::string& text = *found->second;
    // The plug-in holds this copy until it calls releasevariantvalue, which frees it with the
    // matching free. The terminator is copied but not counted: "sid=2" takes 6 bytes and is passed
    // with length 5.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    ++PluginHost::Outstanding();
    result->type = NPVariantType_String;
    result->value.stringValue = {copy, static_cast<std::uint32_t>(text.size())};
    return true;
}

void ReleaseVariantValue(NPVariant* variant) {
    if (variant->type == NPVariantType_String) {
        std::free(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
        --PluginHost::Outstanding();
    }
    // Once the variant is void, releasing it again neither frees the text twice nor upsets the
    // count.
    variant->type = NPVariantType_Void;
}

}  // namespace

std::vector<std::string>& PluginHost::LoadedURLs() {
    static std::vector<std::string> urls;
    return urls;
}

int& PluginHost::Outstanding() {
    static int count = 0;
    return count;
}

// The order matters: instances go while the plug-in is still initialised, and the library is
// unloaded only after the shutdown function inside it has run. gHost is cleared last, so the
// plug-in can still evaluate scripts while it is being taken down.
PluginHost::~PluginHost() {
    for (auto& instance : instances_) {
        DestroyInstance(instance.get());
    }
    if (shutdown_) {
        shutdown_();
    }
    if (library_) {
        ::dlclose(library_);
    }
    gHost = nullptr;
}

// The function type is deduced from the pointer passed in, so each caller gets its symbol with the
// right signature. The error is written only when the symbol is missing.
template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function) {
        error = std::string(name) + " is not exported";
    }
    return function != nullptr;
}

bool PluginHost::Load(const std::filesystem::path& sharedObject, std::string& error) {
    library_ = ::dlopen(sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        error = ::dlerror();
        return false;
    }
    NP_InitializeFunc initialize = nullptr;
    // Stops at the first missing symbol, so the error names that one.
    if (!Find(library_, "NP_Initialize", initialize, error) ||
        !Find(library_, "NP_GetMIMEDescription", getMimeDescription_, error) ||
        !Find(library_, "NP_GetValue", getValue_, error) ||
        !Find(library_, "NP_Shutdown", shutdown_, error) ||
        !Find(library_, "ZephlowPluginSetClock", setClock_, error)) {
        return false;
    }
    // Set before NP_Initialize, so that callbacks made during initialisation already find the
    // host. Browser functions not assigned below stay null.
    gHost = this;
    browser_.size = sizeof browser_;
    browser_.version = 27;
    browser_.geturl = GetURL;
    browser_.destroystream = DestroyStream;
    browser_.getvalue = GetValue;
    browser_.releaseobject = ReleaseObject;
    browser_.evaluate = Evaluate;
    browser_.releasevariantvalue = ReleaseVariantValue;
    plugin_.size = sizeof plugin_;
    if (const NPError result = initialize(&browser_, &plugin_); result != NPERR_NO_ERROR) {
        error = "NP_Initialize answered " + std::to_string(result);
        return false;
    }
    return true;
}

std::optional<std::string> PluginHost::PluginName() const {
    const char* name = nullptr;
    if (getValue_(nullptr, NPPVpluginNameString, &name) != NPERR_NO_ERROR || !name) {
        return std::nullopt;
    }
    return name;
}

NPP PluginHost::NewInstance() {
    // Instances are allocated one by one, so the NPP given out stays valid when the vector grows.
    instances_.push_back(std::make_unique<NPP_t>());
    NPP instance = instances_.back().get();
    // A writable array, because newp takes a char* and not a pointer to constant text.
    char type[] = "application/zip";
    if (plugin_.newp(type, instance, NP_EMBED, 0, nullptr, nullptr, nullptr) != NPERR_NO_ERROR) {
        return nullptr;
    }
    return instance;
}

void PluginHost::DestroyInstance(NPP instance) {
    // An instance the plug-in refused and left without data is passed over; it stays in the list,
    // so the destructor comes by it as well.
    if (instance->pdata) {
        plugin_.destroy(instance, nullptr);
    }
}

NPStream* PluginHost::OpenStream(NPP instance, const std::string& url, const std::string& type) {
    // The text must outlive this call, since the stream only points to it. A deque does not move
    // its elements on push_back; a vector would, and the characters of a short string lie inside
    // the string object itself.
    streamURLs_.push_back(url);
    streams_.push_back(std::make_unique<NPStream>());
    NPStream* stream = streams_.back().get();
    stream->url = streamURLs_.back().c_str();
    std::string mimeType = type;
    std::uint16_t streamType = 0;
    // The plug-in's answer is not kept, so a test gets the stream even when it was refused and can
    // try to write to it.
    plugin_.newstream(instance, mimeType.data(), stream, 0, &streamType);
    return stream;
}

std::int32_t PluginHost::WriteReady(NPP instance, NPStream* stream) {
    return plugin_.writeready(instance, stream);
}

std::int32_t PluginHost::Write(NPP instance, NPStream* stream, const std::string& bytes) {
    std::string copy = bytes;
    // The offset is 0 for every piece, so the plug-in has to join the pieces in the order of the
    // calls.
    return plugin_.write(instance, stream, 0, static_cast<std::int32_t>(copy.size()), copy.data());
}

void PluginHost::CloseStream(NPP instance, NPStream* stream) {
    plugin_.destroystream(instance, stream, NPRES_DONE);
}

}  // namespace zl::test
