#pragma once

// The queue window: the application's main window, made once at start-up and never freed (its
// close box hides it). The source list of the sidebar on the left, the splitter, the main list on
// the right, the main toolbar above and the bottom bar's buttons below; its handler answers the
// window's events and commands, the main list's handler those of the list's selection.
//
// The piece is made before start-up with its list control (hidden, without a parent) and the
// main list over it, so both seams can be installed with the others; CreateQueueWindow() puts the
// list and the sidebar's view into the window.

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "core/seams/windows.h"
#include "mainwindow/main_list_service.h"
#include "mainwindow/main_toolbar.h"
#include "mainwindow/queue_window_commands.h"
#include "platform/gui/list_control.h"
#include "platform/gui/window.h"

namespace zl {

class Sidebar;
class SplitterControl;

class QueueWindowService : public std::enable_shared_from_this<QueueWindowService>,
                           public QueueWindow,
                           public WindowCommands,
                           public QueueWindowParts {
  public:
    explicit QueueWindowService(std::shared_ptr<Sidebar> sidebar);
    ~QueueWindowService() override;
    QueueWindowService(const QueueWindowService&) = delete;
    QueueWindowService& operator=(const QueueWindowService&) = delete;

    // The MainList piece over this window's list (it keeps the window piece alive).
    std::shared_ptr<MainListService> MainListPiece();

    // The parts the command table acts on. Window() is null before CreateQueueWindow().
    gui::Window* Window() const override;
    gui::ListControl& List() override { return *list_; }
    Sidebar& SourceListOwner() override { return *sidebar_; }
    gui::Toolbar* Toolbar() const { return toolbar_.get(); }
    int SplitterLeft() const { return splitterLeft_; }
    // Moves the splitter and with it the source list's right edge, the main list's left edge
    // and the bottom-bar controls that follow it.
    void MoveSplitterTo(int left);
    // Shows or hides the toolbar and retitles the 'MtbS' item.
    void SetToolbarVisible(bool visible) override;
    bool IsToolbarVisible() const override;
    // Hides the window; where no tray can bring it back, minimises it to the task bar instead.
    void HideQueueWindow() override;

    // The queue window seam.
    void CreateQueueWindow() override;
    bool IsQueueWindowVisible() const override;
    void ReopenQueueWindow() override;
    void SaveWindowState() override;
    void SaveSearchFieldBounds() override;
    void SetHelpTagsEnabled(bool enabled) override;
    void ApplyQueueWindowAppearance(bool metal, std::string_view switchItemTitle) override;
    void ApplyListFonts(std::int32_t fontSize) override;
    void SetQueueWindowAlpha(double alpha) override;
    void UpdateDockTile() override;
    void SetQueueStatusIcon(std::uint32_t controlID, bool running) override;
    void SetWindowControlEnabled(std::uint32_t controlID, bool enabled) override;
    void OpenCollapsedSourceList() override;
    void ShowSchedulesWindow(const std::array<std::uint8_t, 64>& record) override;

    // The window commands seam: the window's own, and the not-built behaviour for the windows
    // other pieces open.
    void ToggleQueueWindow() override;
    void ShowViewOptionsWindow() override;
    void ShowAddDownloadDialog() override {}
    void ShowEditDownloadDialog(std::uint32_t /*uid*/) override {}
    void ShowTransferLogWindow(std::uint32_t /*uid*/) override {}
    void OpenDownloadFolder() override;
    void OpenIncomingFolder() override;
    std::optional<std::int32_t> BandwidthSliderValue() const override;
    void SetBandwidthSlider(bool enabled, std::int32_t value) override;

  private:
    void PlaceBevelButtons();
    void PlaceToolbar();
    void PlaceMainList();
    void PlaceSourceList();
    void InstallWindowHandlers();
    void InstallListHandlers();
    void InstallCommandTableHandlers(const std::shared_ptr<EventTarget>& target,
                                     CommandPlace place);
    void ObserveBadges();
    void ObserveStateChanges();
    void UpdateCommandStateSoon();
    void RestoreGeometry();
    void LayOut();
    void SplitterDragged(int phase, int pointerX);
    void ShowAndSelect();
    void UpdateItemCount();
    std::string LastSearchText() const;
    void SetLastSearchText(std::string text);
    void ClearSearchField();

    std::shared_ptr<Sidebar> sidebar_;
    std::unique_ptr<gui::ListControl> list_;
    std::unique_ptr<MainListService> mainList_;
    MainToolbarDelegate toolbarDelegate_;
    std::unique_ptr<gui::Toolbar> toolbar_;
    QPointer<QWidget> widget_;
    QPointer<QWidget> content_;
    QPointer<SplitterControl> splitter_;
    int splitterLeft_ = 0;
    int dragPointerX_ = 0;
    bool commandStatePending_ = false;
    std::vector<EventHandlerRef> handlers_;
};

// The installed queue window's window; null before it is made or while another piece stands
// in for it.
gui::Window* InstalledQueueWindow();

}  // namespace zl
