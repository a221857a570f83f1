#pragma once

// The add-URL window: a URL sent with the command key held becomes a new download, or a mirror
// of one of the downloads that are not running. Each window keeps its own mirror list until OK,
// Cancel or the close box ends it; several may be open at once.

#include <memory>

#include "core/seams/windows.h"
#include "queue/mirror_list.h"

namespace zl {

namespace gui {
class Window;
}

class AddURLWindowService : public AddURLWindow {
  public:
    void ShowAddURLWindow(const Array& mirrors) override;
};

// Opens a window on the list, which it shares until it goes; null when the nib is missing.
gui::Window* OpenAddURLWindow(std::shared_ptr<const MirrorList> mirrors);

}  // namespace zl
