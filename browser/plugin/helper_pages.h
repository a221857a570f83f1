#pragma once

#include <filesystem>
#include <string>

namespace zl {

// The pages the plug-in shows in the browser's window: after a hand-off when "plugin back" is
// off, after a suppressed repeat when it is off, and when the application cannot be found.
enum class HelperPage { kBack, kBackFromRepeat, kAlert };

// The folder the pages are written to: a folder of this user's runtime folder that only this
// user may enter.
std::filesystem::path HelperPagesFolder();

// The page's file, written when missing; the plug-in's own resource of the page's name
// ("back", "back3", "zl_alert" with ".html") replaces it. A page that cannot be written is
// still named, and the browser shows what it finds there.
std::filesystem::path HelperPageFile(HelperPage page, const std::filesystem::path& resources);

// The text a page is written with.
std::string HelperPageContent(HelperPage page);

}  // namespace zl
