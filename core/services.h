#pragma once

// The seams between the core and the pieces it calls: sharing, the windows, the queue, and its own
// pieces that tests replace. Each seam is a narrow interface in core/seams/, grouped by what its
// callers use. `app/` installs a piece for every seam before start-up and releases them at the
// end; a test installs its fakes before each case. Callers reach a seam as `Service<MainList>()`.

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace zl {

class UploadQueue;
class SharingNetwork;
class SharingPreferences;
class RemoteHosts;
class SharingRows;
class ReceivedFiles;
class Alerts;
class ApplicationIcons;
class ScriptingWindows;
class QueueWindow;
class MainList;
class SourceList;
class FloaterWindow;
class AddURLWindow;
class SpeedMonitor;
class QueueDialogs;
class ServerActivityWindow;
class ConnectionWindows;
class ErrorLogWindow;
class CocoaWindowSetup;
class DownloadInspector;
class InformationWindows;
class AddFilesWindow;
class QueueLifecycle;
class DownloadActivity;
class QueueView;
class QueuePreferences;
class QueueScripting;
class PreferenceStore;
class SavedPasswordStore;
class ProxyWatching;
class CocoaRuntime;
class SetupAndUpdates;
class ApplicationWindows;
class WindowCommands;
class CocoaCommandWindows;
class UploadWindows;
class PreferencesWindow;
class QueueCommands;
class UploadCommands;

// One piece for every seam.
class ServiceSet {
  public:
    // Puts `piece` in every seam it implements.
    template <class Piece>
    void Install(const std::shared_ptr<Piece>& piece) {
        std::apply([&](auto&... slot) { (Fill(slot, piece), ...); }, slots_);
    }

    template <class Seam>
    Seam& Get() const {
        const auto& piece = std::get<std::shared_ptr<Seam>>(slots_);
        if (!piece) {
            NoPieceFor(typeid(Seam));
        }
        return *piece;
    }

    template <class Seam>
    bool Has() const {
        return std::get<std::shared_ptr<Seam>>(slots_) != nullptr;
    }

    // Whether every seam has a piece.
    bool Complete() const {
        return std::apply([](const auto&... slot) { return (... && (slot != nullptr)); }, slots_);
    }

    // The names of the seams without a piece.
    std::vector<std::string> MissingSeams() const;

  private:
    // A call through a seam without a piece is a programming error: it names the seam and stops
    // the process.
    [[noreturn]] static void NoPieceFor(const std::type_info& seam);

    template <class Seam, class Piece>
    static void Fill(std::shared_ptr<Seam>& slot, const std::shared_ptr<Piece>& piece) {
        if constexpr (std::is_base_of_v<Seam, Piece>) {
            slot = piece;
        }
    }

    std::tuple<std::shared_ptr<UploadQueue>, std::shared_ptr<SharingNetwork>,
               std::shared_ptr<SharingPreferences>, std::shared_ptr<RemoteHosts>,
               std::shared_ptr<SharingRows>, std::shared_ptr<ReceivedFiles>,
               std::shared_ptr<Alerts>, std::shared_ptr<ApplicationIcons>,
               std::shared_ptr<ScriptingWindows>, std::shared_ptr<QueueWindow>,
               std::shared_ptr<MainList>, std::shared_ptr<SourceList>,
               std::shared_ptr<FloaterWindow>, std::shared_ptr<AddURLWindow>,
               std::shared_ptr<SpeedMonitor>, std::shared_ptr<QueueDialogs>,
               std::shared_ptr<ServerActivityWindow>, std::shared_ptr<ConnectionWindows>,
               std::shared_ptr<ErrorLogWindow>, std::shared_ptr<CocoaWindowSetup>,
               std::shared_ptr<DownloadInspector>, std::shared_ptr<InformationWindows>,
               std::shared_ptr<AddFilesWindow>, std::shared_ptr<QueueLifecycle>,
               std::shared_ptr<DownloadActivity>, std::shared_ptr<QueueView>,
               std::shared_ptr<QueuePreferences>, std::shared_ptr<QueueScripting>,
               std::shared_ptr<PreferenceStore>, std::shared_ptr<SavedPasswordStore>,
               std::shared_ptr<ProxyWatching>, std::shared_ptr<CocoaRuntime>,
               std::shared_ptr<SetupAndUpdates>, std::shared_ptr<ApplicationWindows>,
               std::shared_ptr<WindowCommands>, std::shared_ptr<CocoaCommandWindows>,
               std::shared_ptr<UploadWindows>, std::shared_ptr<PreferencesWindow>,
               std::shared_ptr<QueueCommands>, std::shared_ptr<UploadCommands>>
        slots_;
};

const ServiceSet& InstalledServices();
// Replaces the installed services; the main thread calls it before start-up, tests before each
// case. A set with an empty seam is a programming error and stops the process.
void InstallServices(ServiceSet services);
// Drops every installed piece, so that those holding widgets free them while the application
// object still exists; nothing may reach a seam afterwards.
void ReleaseServices();

template <class Seam>
Seam& Service() {
    return InstalledServices().Get<Seam>();
}

}  // namespace zl
