#pragma once

// OK in the preferences window: the bound values and the window's own values are stored, the
// preferences reloaded and synchronised, and the running application follows at once (sharing
// listener, transfer services and their Bonjour services, limiters, Dock tile, browser
// extensions, history, appearance).

#include <cstdint>
#include <functional>

namespace zl {

class PrefsWindowController;

// The whole commit but closing the window, which the caller does between the notification and
// the history trim (`closeWindow`, may be empty).
void CommitPreferences(PrefsWindowController& controller,
                       const std::function<void()>& closeWindow = {});

// The sharing side of a commit: the listener, the transfer services and the upload service
// follow "Share Folders", "Max downloads", "Max uploads" and a port that differs from
// `previousSharePort`.
void ApplySharingChanges(std::int16_t previousSharePort);

// The sharing service follows "advertise rendezvous".
void ApplyRendezvousAdvertising();

}  // namespace zl
