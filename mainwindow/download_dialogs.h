#pragma once

// The Add Download and Edit Download dialogs (nibs "Add dl" and "Edit dl"): modeless, several
// Add dialogs at once, one Edit dialog per download (its being-edited mark keeps the scheduler
// off it meanwhile). Return in the URL text starts a new line; Enter confirms. A folder dropped
// on a dialog becomes the destination; "Choose..." asks for a folder and a file name.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/seams/windows.h"

namespace zl::gui {
class Window;
}

namespace zl {

gui::Window* ShowAddDownloadDialog(std::string_view urlText = {});
// Nothing for an unknown or remote download, or one that has its dialog open already.
gui::Window* ShowEditDownloadDialog(std::uint32_t uid);

// The windows the application's commands open: the dialogs and the transfer log here, the
// rest from the piece it wraps (the queue window's, once there is one).
class DownloadWindowCommands : public WindowCommands {
  public:
    explicit DownloadWindowCommands(std::shared_ptr<WindowCommands> others)
        : others_(std::move(others)) {}

    void ShowAddDownloadDialog() override;
    void ShowEditDownloadDialog(std::uint32_t uid) override;
    void ShowTransferLogWindow(std::uint32_t uid) override;

    void ToggleQueueWindow() override { others_->ToggleQueueWindow(); }
    void ShowViewOptionsWindow() override { others_->ShowViewOptionsWindow(); }
    void OpenDownloadFolder() override { others_->OpenDownloadFolder(); }
    void OpenIncomingFolder() override { others_->OpenIncomingFolder(); }
    void ReleaseFloaterWindow() override { others_->ReleaseFloaterWindow(); }
    std::optional<std::int32_t> BandwidthSliderValue() const override {
        return others_->BandwidthSliderValue();
    }
    void SetBandwidthSlider(bool enabled, std::int32_t value) override {
        others_->SetBandwidthSlider(enabled, value);
    }

  private:
    std::shared_ptr<WindowCommands> others_;
};

}  // namespace zl
