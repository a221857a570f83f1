/*
 * Carries what upload tasks report in events over to the UploadItem they belong to. Progress,
 * refusal and log events name the upload by its UUID string, while the end event carries the
 * task's whole record, from which the final state, speed and failure reason are taken. Uploads are
 * looked up anew for each event, so one that has left the table is passed over without an error.
 */
#include "sharing/upload_events.h"

#include <optional>

#include "core/containers.h"
#include "core/event_loop.h"
#include "core/main_list_changes.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/system_actions.h"
#include "events/upload_task_events.h"
#include "platform/runtime/main_thread.h"
#include "sharing/upload_items.h"
#include "sharing/upload_task.h"

namespace zl {

namespace {

void NoteChangedRow(const UploadItem& upload) {
    gChangedUploadRows.insert(upload.RowID());
}

// Each parameter is optional, and a missing one leaves its value as it was. The state goes through
// SetState, so the active list, the notification and the archive follow it.
void ApplyProgress(const Event& event, UploadItem& upload) {
    if (const auto state = event.FindParameterValue<std::int32_t>(kUploadParamNewState)) {
        upload.SetState(static_cast<UploadState>(*state));
        NoteChangedRow(upload);
    }
    if (const auto bytes = event.FindParameterValue<std::int64_t>(kUploadParamBytes)) {
        SetUploadBytesTransferred(upload, *bytes);
        NoteChangedRow(upload);
    }
    if (const auto speed = event.FindParameterValue<double>(kUploadParamSpeed)) {
        upload.SetSpeed(static_cast<float>(*speed));
        NoteChangedRow(upload);
    }
}

void ApplyTaskEnd(const UploadTaskRecord& record) {
    UploadItem* upload = FindUploadByUUID(record.uploadID);
    if (!upload) {
        return;
    }
    // Folds this task's time into the total, so the speed below is an average over the tasks the
    // upload's clock has counted, not just the last.
    upload->StopClock();
    const double seconds = upload->TotalTimeElapsed();
    // In KiB per second: 10,485,760 bytes in 20 seconds are 10240 / 20 = 512. It must be worked
    // out before a finished upload's byte count goes back to 0.
    upload->SetSpeed(
        static_cast<float>(static_cast<double>(upload->BytesTransferred()) / 1024.0 / seconds));
    if (record.state == UploadTaskState::kFailed || record.state == UploadTaskState::kRefused) {
        upload->SetFailureReason(record.failure);
    }
    if (const std::optional<UploadState> state = UploadStateAfterTask(record.state)) {
        if (*state == UploadState::kFinished) {
            upload->SetCount(upload->Count() + 1);
            SetUploadBytesTransferred(*upload, 0);
            upload->SetState(*state);
            // From here the table no longer knows the upload by record.uploadID. The pointer stays
            // good because the same object is put back under its new UUID, and its row ID does not
            // change.
            RenewFinishedUpload(*upload);
        } else {
            upload->SetState(*state);
        }
    }
    if (Service<QueueView>().IsContainerShown(kMyUploadsContainer)) {
        PostMainListChange(MainListChange::RowsChanged({upload->RowID()}));
    }
    upload->SetCancelSource(nullptr);
}

void EndTask(const Event& event) {
    // Lowered even when the event brings no record, since the task has ended either way.
    --gRunningUploadTaskCount;
    const auto record = event.FindParameterValue<std::shared_ptr<void>>(kEventParamDirectObject);
    if (record && *record) {
        const auto& ended = *std::static_pointer_cast<UploadTaskRecord>(*record);
        ApplyTaskEnd(ended);
        // Done here as well as through SetCancelSource, so that the source is also released when
        // the upload is no longer in the table.
        if (ended.cancelSource) {
            ended.cancelSource->Invalidate();
        }
    }
    ArmIdleActionTimer();
}

}  // namespace

std::optional<UploadState> UploadStateAfterTask(UploadTaskState taskState) {
    switch (taskState) {
        case UploadTaskState::kComplete:
            return UploadState::kFinished;
        case UploadTaskState::kFailed:
            return UploadState::kFailed;
        case UploadTaskState::kCancelled:
            return UploadState::kCancelled;
        case UploadTaskState::kRefused:
            return UploadState::kRefused;
        case UploadTaskState::kAborted:
            return UploadState::kAbortedByPeer;
        // With no final state to give, ApplyTaskEnd leaves the upload's state alone.
        default:
            return std::nullopt;
    }
}

OSStatus HandleUploadEvent(Event& event) {
    if (event.Class() != kEventClassUpload) {
        return eventNotHandledErr;
    }
    // Must come before the lookup below: this kind's direct object is the task record, not a UUID
    // string.
    if (event.Kind() == kUploadEventEnded) {
        EndTask(event);
        return noErr;
    }
    const auto uploadID = event.FindParameterValue<std::string>(kEventParamDirectObject);
    UploadItem* upload = uploadID ? FindUploadByUUID(*uploadID) : nullptr;
    switch (event.Kind()) {
        case kUploadEventProgress:
            if (upload) {
                ApplyProgress(event, *upload);
            }
            return noErr;
        // Both kinds open the same window; the flag tells it which of the two happened.
        case kUploadEventPasswordRejected:
        case kUploadEventRefused:
            if (upload) {
                Service<UploadWindows>().ShowUploadAuthFailureWindow(
                    upload->Key(), event.Kind() == kUploadEventRefused);
            }
            return noErr;
        case kUploadEventLogLine:
            if (upload) {
                upload->AppendLog(event.FindParameterValue<std::string>(kUploadParamMessage)
                                      .value_or(std::string()));
            }
            return noErr;
        default:
            return eventNotHandledErr;
    }
}

OSStatus InstallUploadEventHandler(EventHandlerRef& handler) {
    std::vector<EventTypeSpec> types;
    // Relies on the kinds being consecutive, with the end event lowest and the log line highest. A
    // kind added outside that range is not delivered until these bounds change.
    for (std::uint32_t kind = kUploadEventEnded; kind <= kUploadEventLogLine; ++kind) {
        types.push_back({kEventClassUpload, kind});
    }
    return InstallEventHandler(
        MainEventTarget(), std::move(types),
        [](HandlerCall&, Event& event) { return HandleUploadEvent(event); }, handler);
}

}  // namespace zl
