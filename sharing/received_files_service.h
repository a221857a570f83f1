#pragma once

#include "core/seams/sharing.h"

namespace zl {

// The received-files table as the event hub applies the transfer server's events to it. The
// cancel source the server hands over is its connection's RunLoopSource.
class ReceivedFilesService : public ReceivedFiles {
  public:
    void BeginReceivedFile(const ReceivedFileStart& start) override;
    void CompleteReceivedFile(const std::string& file, const std::string& user,
                              const std::string& host, const std::string& uuid) override;
    void ClearReceivedFileCancelSource(const std::string& uuid) override;
    std::optional<std::uintptr_t> SetReceivedFileProgress(const std::string& uuid,
                                                          std::int64_t bytes,
                                                          std::optional<double> speed) override;
    std::optional<std::uintptr_t> RowOfReceivedFile(const std::string& uuid) const override;
};

}  // namespace zl
