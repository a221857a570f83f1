/*
 * Puts the bandwidth limit into the toolbar as a slider that shows it as a percentage of the total
 * bandwidth. The toolbar item and its view maker share one data object, through which the live
 * slider can be found later. Moving the slider only sends a command to the main event target; the
 * setting isn't changed here.
 */
#include "mainwindow/bandwidth_slider.h"

#include <algorithm>

#include "core/preferences.h"
#include "mainwindow/toolbox_helpers.h"
#include "platform/gui/commands.h"
#include "platform/runtime/main_thread.h"

namespace zl {
namespace {

constexpr int kMinimum = 1;
constexpr int kMaximum = 100;

QSlider* MakeSlider(QWidget* parent) {
    const BandwidthSetting& bandwidth = gSettings.bandwidth;
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(kMinimum, kMaximum);
    slider->setValue(BandwidthSliderValueFor(bandwidth.limit, bandwidth.total));
    slider->setTickPosition(QSlider::NoTicks);
    slider->setTracking(false);  // one command when the user lets go
    slider->setMinimumWidth(50);
    slider->setMaximumSize(120, 15);
    // Connected after setValue, so showing the current limit at creation sends no command.
    QObject::connect(slider, &QSlider::valueChanged, slider,
                     [] { gui::SendCommand(kBandwidthSliderCommand, MainEventTarget()); });
    return slider;
}

}  // namespace

std::int32_t BandwidthSliderValueFor(std::int32_t limit, std::int32_t total) {
    // Without a positive total there is nothing to divide by, so the slider rests at its lowest
    // value.
    if (total <= 0) {
        return kMinimum;
    }
    const float percent = static_cast<float>(limit) / static_cast<float>(total) * 100.0f;
    // The fraction is dropped after clamping: 50 of 200 gives 25, 1 of 1000 gives 0.1 and so 1,
    // and 300 of 200 gives 150 and so 100.
    return static_cast<std::int32_t>(
        std::clamp(percent, static_cast<float>(kMinimum), static_cast<float>(kMaximum)));
}

std::shared_ptr<gui::ToolbarItem> CreateBandwidthSliderItem(std::string identifier) {
    auto item = std::make_shared<gui::ToolbarItem>(std::move(identifier));
    item->className = kSliderToolbarItemClass;
    auto data = std::make_shared<BandwidthSliderItemData>();
    item->instanceData = data;
    // The toolbar dims the slider with its item.
    item->SetEnabled(gSettings.bandwidth.status);
    // The lambda holds its own reference to the data, so making a view later still has a place to
    // record its slider.
    item->makeView = [data](QWidget* parent) {
        data->slider = MakeSlider(parent);
        return data->slider.data();
    };
    return item;
}

QSlider* GetBandwidthSliderControl(gui::Toolbar& mainToolbar) {
    const std::any* object = GetBandwidthToolbarItem(mainToolbar);
    // The cast must name exactly the stored type, the shared pointer itself; for another type it
    // gives null.
    const auto* data =
        object ? std::any_cast<std::shared_ptr<BandwidthSliderItemData>>(object) : nullptr;
    // Also null while the toolbar has made no view for the item yet.
    return data && *data ? (*data)->slider.data() : nullptr;
}

}  // namespace zl
