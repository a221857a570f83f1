#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/plugin/npapi.h"
#include "browser/plugin/plugin.h"

namespace zl::test {

// Plays the browser: loads the plug-in's shared object, hands it a table of browser functions
// that answer the page's scripts as told and record what the plug-in asks of the browser.
class PluginHost {
  public:
    PluginHost() = default;
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;
    ~PluginHost();

    // Loads and initialises the plug-in; false (with the reason) when that fails.
    bool Load(const std::filesystem::path& sharedObject, std::string& error);

    // What "document.referrer" and "document.cookie" give; none makes the evaluation fail.
    std::map<std::string, std::optional<std::string>> pageAnswers;

    // A new instance on the page described by `pageAnswers`.
    NPP NewInstance();
    void DestroyInstance(NPP instance);

    // Opens a stream; the plug-in decides in here.
    NPStream* OpenStream(NPP instance, const std::string& url, const std::string& type);
    std::int32_t WriteReady(NPP instance, NPStream* stream);
    std::int32_t Write(NPP instance, NPStream* stream, const std::string& bytes);
    void CloseStream(NPP instance, NPStream* stream);

    // The URLs the plug-in asked the browser to load, each into "_self".
    static std::vector<std::string>& LoadedURLs();
    // Variants and objects the plug-in got and has not given back.
    static int& Outstanding();

    const char* MimeDescription() const { return getMimeDescription_(); }
    std::optional<std::string> PluginName() const;
    void SetClock(ZephlowPluginClock clock) const { setClock_(clock); }

  private:
    void* library_ = nullptr;
    NPNetscapeFuncs browser_{};
    NPPluginFuncs plugin_{};
    NP_GetMIMEDescriptionFunc getMimeDescription_ = nullptr;
    NP_GetValueFunc getValue_ = nullptr;
    NP_ShutdownFunc shutdown_ = nullptr;
    ZephlowPluginSetClockFunc setClock_ = nullptr;
    std::vector<std::unique_ptr<NPP_t>> instances_;
    std::vector<std::unique_ptr<NPStream>> streams_;
    std::deque<std::string> streamURLs_;  // a stream keeps a pointer to its URL
};

}  // namespace zl::test
