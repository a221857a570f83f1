#pragma once

// The add-files-from-URL window, the link grabber's front end: the start address, the wanted
// extensions, the depth, the connections, a log-in, a referer and a target folder. Start hands
// them to a crawl job on a worker of its own; the event hub queues what the job finds and
// reports back into the window through AddFilesWindowService. Several windows may be open, each
// with at most one job.

#include <memory>
#include <string>

#include "core/seams/cocoa_windows.h"

class QWidget;

namespace zl {

// Opens another window and brings it to the front; null, after a log entry, when its nib is
// missing.
QWidget* ShowAddFilesFromURLWindow();

// The target folder of an open window, as its folder chooser sets it.
void SetAddFilesLocation(QWidget* window, const std::string& path);

// The job handle of an open window, as its job's events carry it; null for another widget.
std::shared_ptr<void> AddFilesWindowHandle(QWidget* window);

class AddFilesWindowService : public AddFilesWindow {
  public:
    void ShowAddFilesFromURLWindow() override;
    void AppendAddFilesStatus(const std::shared_ptr<void>& window, std::string_view text) override;
    void ShowAddFilesAlert(const std::shared_ptr<void>& window, std::string_view text) override;
    void CloseAddFilesWindow(const std::shared_ptr<void>& window) override;
    void CleanUpAddFilesJob(const std::shared_ptr<void>& window) override;
};

}  // namespace zl
