#pragma once

#include "platform/strings/resources.h"

namespace zl::gui {
using zl::ResourcesFolder;
using zl::SetResourcesFolder;
}  // namespace zl::gui
