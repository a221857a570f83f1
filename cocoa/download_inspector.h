#pragma once

// The download inspector: a small window per download with its name, size, bytes done and the
// block map, a grid of squares coloured by how much of their share of the file is finished.

#include <QWidget>
#include <cstdint>
#include <optional>

#include "core/seams/cocoa_windows.h"
#include "queue/mirror_list.h"

namespace zl {

struct DownloadQueueElement;

// The block map view, found in its window by this object name.
inline constexpr const char* kBlockMapViewName = "blockMap";
class DownloadProgressView : public QWidget {
  public:
    explicit DownloadProgressView(QWidget* parent = nullptr);

    void SetFileSize(std::int64_t size);
    void SetDownloadedRanges(const std::optional<LongRangeArray>& ranges);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<LongRangeArray> downloadedRanges_;
    std::int64_t fileSize_ = 0;
};

class DownloadInspectorService : public DownloadInspector {
  public:
    void UpdateDownloadInspector(std::uint32_t uid) override;
    void ShowDownloadInspector(std::uint32_t uid) override;
    void ReleaseDownloadInspector(std::uint32_t uid) override;
};

// The inspector's window of a download, or null.
QWidget* DownloadInspectorWindow(const DownloadQueueElement& element);

}  // namespace zl
