#include "platform/gui/nib.h"

#include <QDir>
#include <QFile>
#include <QUiLoader>
#include <QWidget>
#include <map>

#include "platform/gui/resources.h"

namespace zl::gui {
namespace {

struct NibCache {
    std::map<std::string, std::unique_ptr<Nib>, std::less<>> nibs;
    int creations = 0;
};

NibCache& Cache() {
    static NibCache cache;
    return cache;
}

// A nib or window name is a single path component of our own resources.
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::unique_ptr<Nib> Nib::Open(std::string_view nibName) {
    if (!IsPlainName(nibName)) {
        return nullptr;
    }
    auto folder = ResourcesFolder() / "nibs" / std::string(nibName);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        return nullptr;
    }
    return std::unique_ptr<Nib>(new Nib(std::string(nibName), folder));
}

OSStatus Nib::CreateWindow(std::string_view windowName, Window*& out) const {
    out = nullptr;
    if (!IsPlainName(windowName)) {
        return paramErr;
    }
    QFile file(QString::fromStdString((folder_ / (std::string(windowName) + ".ui")).string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return kIBCarbonRuntimeCantFindObject;
    }
    QUiLoader loader;
    loader.setWorkingDirectory(QDir(QString::fromStdString(folder_.string())));
    QWidget* widget = loader.load(&file);
    if (!widget) {
        return kIBCarbonRuntimeCantFindObject;
    }
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    out = Window::Attach(widget);
    return noErr;
}

Nib* GetNibReference(std::string_view nibName) {
    auto& cache = Cache();
    if (auto found = cache.nibs.find(nibName); found != cache.nibs.end()) {
        return found->second.get();
    }
    auto nib = Nib::Open(nibName);
    if (!nib) {
        return nullptr;
    }
    ++cache.creations;
    Nib* ref = nib.get();
    cache.nibs.emplace(std::string(nibName), std::move(nib));
    return ref;
}

int NibCacheCreationCount() {
    return Cache().creations;
}

}  // namespace zl::gui
