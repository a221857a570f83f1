/*
 * Opens nib folders, builds widget trees from their .ui files and hands them out as windows.
 * CreateNibWindow gets the nib from the cache, which opens it on first use; the nib then loads the
 * widget tree, localizes its texts and attaches a Window to it. Two function-local statics hold
 * the shared state, the nib cache and the custom widget factories, and neither has a lock. A
 * factory has to be registered before a .ui file that names its class is loaded.
 */
#include "platform/gui/nib.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QUiLoader>
#include <QWidget>
#include <map>

#include "platform/gui/localized_strings.h"
#include "platform/gui/resources.h"

namespace zl::gui {
namespace {

// std::less<> lets find() take a string_view without building a string. The unique_ptr keeps a Nib
// at one address while the map grows, so pointers handed out earlier stay valid.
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
    // A dot name or a slash would lead to another folder, and a zero byte would end the path early
    // in the system call.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Built on first use, so that registration also works from another file's static initializer.
std::map<QString, CustomWidgetFactory>& CustomWidgets() {
    static std::map<QString, CustomWidgetFactory> factories;
    return factories;
}

class NibLoader : public QUiLoader {
  public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        // The registered factories are asked first, so one registered under a Qt class name
        // replaces that class in .ui files.
        if (auto found = CustomWidgets().find(className); found != CustomWidgets().end()) {
            QWidget* widget = found->second(parent, name);
            // A null from the factory is passed on without trying Qt's own class. The object name
            // is set here so that findChild works even when the factory ignores its name argument.
            if (widget) {
                widget->setObjectName(name);
            }
            return widget;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
};

// The text itself is the key into the string table; an empty text skips the lookup and stays
// empty.
QString Localized(const QString& text) {
    return text.isEmpty() ? text : QString::fromStdString(LocalizedString(text.toStdString()));
}

// Tool tips are handled for any widget, then at most one branch applies. None of the tested
// classes derives from another, so the order of the branches does not matter.
void LocalizeOne(QWidget* widget) {
    widget->setToolTip(Localized(widget->toolTip()));
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(Localized(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(Localized(button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(Localized(group->title()));
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        for (int i = 0; i < combo->count(); ++i) {
            combo->setItemText(i, Localized(combo->itemText(i)));
        }
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setTabText(i, Localized(tabs->tabText(i)));
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setPlaceholderText(Localized(edit->placeholderText()));
    }
}

}  // namespace

void RegisterCustomWidget(const QString& className, CustomWidgetFactory factory) {
    CustomWidgets()[className] = std::move(factory);
}

// Run this once per tree: a second run would look up the already replaced texts as keys.
// findChildren searches the whole depth but leaves out the root, which is why the root is done on
// its own.
void LocalizeWidgetTexts(QWidget* root) {
    root->setWindowTitle(Localized(root->windowTitle()));
    LocalizeOne(root);
    for (QWidget* child : root->findChildren<QWidget*>()) {
        LocalizeOne(child);
    }
    // Actions are QObjects and not widgets, so the loop above does not reach them.
    for (QAction* action : root->findChildren<QAction*>()) {
        action->setText(Localized(action->text()));
    }
}

std::unique_ptr<Nib> Nib::Open(std::string_view nibName) {
    if (!IsPlainName(nibName)) {
        return nullptr;
    }
    auto folder = ResourcesFolder() / "nibs" / std::string(nibName);
    std::error_code ec;
    // The error_code overload makes a failed check count as "no folder" instead of throwing.
    if (!std::filesystem::is_directory(folder, ec)) {
        return nullptr;
    }
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<Nib>(new Nib(std::string(nibName), folder));
}

// `out` is emptied first, so it is null after any failure. A bad name gives paramErr; a file that
// cannot be opened and one that the loader cannot build give the same "not found" code.
OSStatus Nib::LoadWidget(std::string_view name, std::unique_ptr<QWidget>& out) const {
    out.reset();
    if (!IsPlainName(name)) {
        return paramErr;
    }
    QFile file(QString::fromStdString((folder_ / (std::string(name) + ".ui")).string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return kIBCarbonRuntimeCantFindObject;
    }
    NibLoader loader;
    // Relative paths inside the .ui file, such as icons, are resolved against the nib's folder.
    loader.setWorkingDirectory(QDir(QString::fromStdString(folder_.string())));
    out.reset(loader.load(&file));
    return out ? noErr : kIBCarbonRuntimeCantFindObject;
}

OSStatus Nib::CreateWindow(std::string_view windowName, Window*& out) const {
    out = nullptr;
    std::unique_ptr<QWidget> widget;
    if (const OSStatus status = LoadWidget(windowName, widget); status != noErr) {
        return status;
    }
    // Closing must only hide the widget, since its lifetime ends with Release().
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    LocalizeWidgetTexts(widget.get());
    out = Window::Attach(widget.release());  // the widget owns its Window and lives until Release()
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
    // Taken before the move below, which leaves `nib` null.
    Nib* ref = nib.get();
    cache.nibs.emplace(std::string(nibName), std::move(nib));
    return ref;
}

Window* CreateNibWindow(std::string_view nibName, std::string_view windowName) {
    const Nib* nib = GetNibReference(nibName);
    Window* window = nullptr;
    // A missing nib, a bad window name and a failed load all end as null here; call
    // Nib::CreateWindow directly to learn the status.
    if (!nib || nib->CreateWindow(windowName, window) != noErr) {
        return nullptr;
    }
    return window;
}

int NibCacheCreationCount() {
    return Cache().creations;
}

}  // namespace zl::gui
