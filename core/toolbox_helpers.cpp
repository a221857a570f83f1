#include "core/toolbox_helpers.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "core/event_hub.h"
#include "core/services.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"

namespace zl {

OSStatus CreateCriticalRegion(std::unique_ptr<CriticalRegion>& out) {
    for (;;) {
        auto region = std::make_unique<CriticalRegion>();
        if (region->Enter(Duration::zero()) == noErr) {
            const OSStatus status = region->Exit();
            out = std::move(region);
            return status;
        }
    }
}

void PostLogMessage(std::string_view text) {
    Event event(kEventClassZeph, kEventZephLogText);
    event.SetParameter(kEventParamDirectObject, kTypeCFString, std::string(text));
    event.SetPostTarget(MainEventTarget());
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

int CompareUInt32(std::uint32_t a, std::uint32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

void WaitSeconds(unsigned seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void WaitMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int RunFormattedAlert(AlertType /*type*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(message.data(), message.size() + 1, format, args);
    }
    va_end(args);
    GetServices().windows->RunModalAlert(message);
    return 1;
}

}  // namespace zl
