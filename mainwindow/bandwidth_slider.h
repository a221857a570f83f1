#pragma once

// The main toolbar's bandwidth slider item (class "com.quarnel.slidertoolbaritem"): the download
// limit as a percentage of the declared total bandwidth. A move sends 'BwC+', which the
// application applies to the limiter and to "Bandwidth settings"; the slider is dimmed while
// download limiting is off.

#include <QPointer>
#include <QSlider>
#include <cstdint>
#include <memory>
#include <string>

#include "core/command_ids.h"
#include "platform/gui/toolbar.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

// The slider's position for a limit: the percentage of the total, truncated, held to 1..100
// (a limit of 0, a total of 0 or a limit above the total would leave that range).
std::int32_t BandwidthSliderValueFor(std::int32_t limit, std::int32_t total);

// The item; its slider is made when the toolbar shows it, from the settings of that moment.
std::shared_ptr<gui::ToolbarItem> CreateBandwidthSliderItem(std::string identifier);

// What the item class keeps for an item: its slider, null until the toolbar shows the item.
struct BandwidthSliderItemData {
    QPointer<QSlider> slider;
};

// The main toolbar's bandwidth slider; null when the toolbar has no slider item or does not
// show it.
QSlider* GetBandwidthSliderControl(gui::Toolbar& mainToolbar);

}  // namespace zl
