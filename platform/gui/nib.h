#pragma once

// Nibs: a nib is a folder resources/nibs/<nib>/ of Qt Designer files, one <window>.ui per
// window. References handed out by the cache belong to the cache.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gui/window.h"
#include "platform/runtime/result_codes.h"

class QString;
class QWidget;

namespace zl::gui {

class Nib {
  public:
    // Null when the nib's folder does not exist.
    static std::unique_ptr<Nib> Open(std::string_view nibName);

    const std::string& Name() const { return name_; }
    // A new hidden window from <window>.ui; kIBCarbonRuntimeCantFindObject when there is none.
    // Every text of the file goes through the string table.
    OSStatus CreateWindow(std::string_view windowName, Window*& out) const;
    // The widget tree of <name>.ui as it is, for what is not a window (menu bars).
    OSStatus LoadWidget(std::string_view name, std::unique_ptr<QWidget>& out) const;

  private:
    Nib(std::string name, std::filesystem::path folder)
        : name_(std::move(name)), folder_(std::move(folder)) {}

    std::string name_;
    std::filesystem::path folder_;
};

// Custom widgets: a class named in a .ui file that Qt does not know is made by the factory
// registered under its name (the list control, the graphs). The factory gets the parent and the
// object name.
using CustomWidgetFactory = std::function<QWidget*(QWidget* parent, const QString& name)>;
void RegisterCustomWidget(const QString& className, CustomWidgetFactory factory);

// Puts every text of the tree (window title, labels, buttons, group boxes, pop-up items, tabs,
// tool tips, actions) through the string table.
void LocalizeWidgetTexts(QWidget* root);

// The cached reference for the name, made on first use; null (and not kept, so a later call tries
// again) when the nib cannot be opened.
Nib* GetNibReference(std::string_view nibName);
// A new hidden window of a nib, through its cached reference; null when the nib or the window
// cannot be made.
Window* CreateNibWindow(std::string_view nibName, std::string_view windowName);
// How many times the cache has created a reference (for tests of the cache).
int NibCacheCreationCount();

}  // namespace zl::gui
