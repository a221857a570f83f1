#pragma once

// The main-thread handler of the upload tasks' 'ZeUC' events: progress and log lines into the
// upload, the credential window when the receiver refuses the account, and at a task's end the
// upload's final state, its average speed and the release of the task's record.

#include <cstdint>
#include <optional>

#include "platform/runtime/event_target.h"
#include "platform/runtime/result_codes.h"

namespace zl {

enum class UploadTaskState : std::uint32_t;
enum class UploadState : std::uint32_t;

OSStatus HandleUploadEvent(Event& event);
OSStatus InstallUploadEventHandler(EventHandlerRef& handler);

// The upload's state after its task ended in `taskState`; none for a state that is not final.
std::optional<UploadState> UploadStateAfterTask(UploadTaskState taskState);

}  // namespace zl
