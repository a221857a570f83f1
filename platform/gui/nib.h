#pragma once

// Nibs: a nib is a folder resources/nibs/<nib>/ of Qt Designer files, one <window>.ui per
// window. References handed out by the cache belong to the cache.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gui/window.h"
#include "platform/runtime/result_codes.h"

namespace zl::gui {

class Nib {
  public:
    // Null when the nib's folder does not exist.
    static std::unique_ptr<Nib> Open(std::string_view nibName);

    const std::string& Name() const { return name_; }
    // A new hidden window from <window>.ui; kIBCarbonRuntimeCantFindObject when there is none.
    OSStatus CreateWindow(std::string_view windowName, Window*& out) const;

  private:
    Nib(std::string name, std::filesystem::path folder)
        : name_(std::move(name)), folder_(std::move(folder)) {}

    std::string name_;
    std::filesystem::path folder_;
};

// The cached reference for the name, made on first use; null (and not kept, so a later call tries
// again) when the nib cannot be opened.
Nib* GetNibReference(std::string_view nibName);
// How many times the cache has created a reference (for tests of the cache).
int NibCacheCreationCount();

}  // namespace zl::gui
