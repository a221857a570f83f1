/*
 * Supplies small HTML pages as files that a browser can open. InfoOf ties a page to its file name,
 * the name of its replacement and the length of its step back; HelperPageFile prefers a
 * replacement among the plug-in's resources and otherwise writes the built-in text to the pages
 * folder.
 */
#include "browser/plugin/helper_pages.h"

#include "platform/appleevents/transport.h"
#include "platform/files/atomic_file.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

struct PageInfo {
    const char* fileName;
    const char* resourceName;
    int historySteps;
};

PageInfo InfoOf(HelperPage page) {
    switch (page) {
        case HelperPage::kBack:
            // One more than the plug-in's own step back, since the page is itself an entry in the
            // history: 2 here against go(-1), and 3 below against go(-2) after a repeat.
            return {".__ZLPluginHelperNB.html", "back", 2};
        case HelperPage::kBackFromRepeat:
            return {".__ZLPluginHelperNB3.html", "back3", 3};
        case HelperPage::kAlert:
            // Leaves the switch so that the return below also serves a value outside the enum.
            break;
    }
    return {"zl_alert.html", "zl_alert", 0};
}

}  // namespace

fs::path HelperPagesFolder() {
    return AppleEventSocketFolder() / "pages";
}

std::string HelperPageContent(HelperPage page) {
    if (page == HelperPage::kAlert) {
        return "<html><body><p>The Zephlow 3 application could not be found</p><p>Either launch "
               "it manually, or if you have deleted it, remove the following files:<ul><li>~/"
               "Library/Internet Plug-Ins/Zephlow Browser Plugin.plugin</li><li>~/Library/"
               "Contextual Menu Items/Zephlow CMM.plugin</li><li>~/Library/InputManagers/"
               "Zephlow Enhancer</li></ul></p></body></html>";
    }
    return "<html><body><p>The file has been sent to Zephlow 3 for downloading.</p><p>To resume "
           "browsing, please click <a href=\"javascript:history.go(-" +
           std::to_string(InfoOf(page).historySteps) + ")\">here</a>.</p></body></html>";
}

fs::path HelperPageFile(HelperPage page, const fs::path& resources) {
    const PageInfo info = InfoOf(page);
    std::error_code error;
    const fs::path replacement = resources / (std::string(info.resourceName) + ".html");
    if (fs::is_regular_file(replacement, error)) {
        return replacement;
    }
    const fs::path folder = HelperPagesFolder();
    const fs::path file = folder / info.fileName;
    std::string ignored;
    // A page that exists is not written again, so new wording does not reach a user who already
    // has the file. The && chain prepares the parent folder before the pages folder, and nothing
    // is written if either step fails.
    if (!fs::exists(file, error) &&
        PrepareAppleEventSocketFolder(folder.parent_path(), ignored) == noErr &&
        PrepareAppleEventSocketFolder(folder, ignored) == noErr) {
        WriteFileAtomically(file, HelperPageContent(page));
    }
    return file;
}

}  // namespace zl
