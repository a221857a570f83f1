#pragma once

// The windows of one upload: the log-in retry window that a refused upload opens (OK gives the
// upload the typed account, keeps its password in the keychain and starts it again) and the
// Edit Upload window (its target and whether that is a Bonjour name; Save, or Start at once).
// The transfer-log window shows the upload's log and follows it while it grows. Every call opens
// another window; each holds its upload until it closes.

#include "core/seams/cocoa_windows.h"

class QWidget;

namespace zl {

class UploadItem;

QWidget* ShowUploadAuthFailureWindow(UploadItem& upload, bool userWasValid);
// None for an upload that is uploading.
QWidget* ShowEditUploadWindow(UploadItem& upload);
QWidget* ShowUploadLogWindow(UploadItem& upload);

class UploadWindowService : public UploadWindows {
  public:
    void ShowEditUploadWindow(const RowKey& row) override;
    void ShowUploadAuthFailureWindow(const RowKey& row, bool userWasValid) override;
    void ShowUploadLogWindow(const RowKey& row) override;
};

}  // namespace zl
