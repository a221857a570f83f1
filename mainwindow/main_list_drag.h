#pragma once

// The main list's help tags and drag and drop. Rows drag out as the private rows flavour (this
// process only), as the URLs of their downloads (text) and as their files (a URI list). Queued
// downloads dropped on a queued download take its place in the queue; text from outside becomes
// queued downloads; files from outside open the send-file picker. Main thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/gui/list_control.h"

namespace zl {

// The help tag of a cell; empty for none.
std::string QueueListHelpTag(gui::ItemID item, gui::PropertyID property);

// The row's share of a drag: its UID (downloads), their URLs as text, its file as a URL.
bool QueueListAddDragItem(gui::ItemID item, std::optional<std::uint32_t>& uid,
                          gui::DragPayload& extra);
// Text, rows of this process and files may be dropped; the row under the pointer plays no part.
bool QueueListAcceptDrag(const gui::DragPayload& drag);
bool QueueListReceiveDrag(gui::ListControl& list, const gui::DragPayload& drag, gui::ItemID target);

}  // namespace zl
