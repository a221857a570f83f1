#include "core/event_hub.h"

#include <string>

#include "core/log.h"
#include "platform/runtime/main_thread.h"

namespace zl {

namespace {

const std::vector<EventTypeSpec> kHubEventTypes = {
    {FourCC("cmds"), 1},
    {FourCC("cmds"), 2},
    {FourCC("appl"), 20},
    {FourCC("serv"), 4},
    {kEventClassZeph, 1},
    {kEventClassZeph, 3},
    {kEventClassZeph, 0x406},
    {kEventClassZeph, 0x400},
    {kEventClassZeph, 0x404},
    {kEventClassZeph, 0x402},
    {kEventClassZeph, kEventZephLogText},
    {FourCC("S_se"), 1},
    {FourCC("S_se"), 2},
    {FourCC("S_se"), 5},
    {FourCC("S_se"), 6},
    {FourCC("S_se"), 7},
    {FourCC("SEX_"), 1},
    {FourCC("SEX_"), 2},
    {FourCC("ZLP&"), 1},
    {FourCC("ZE__"), 1},
};

// The text is the message, never a format.
OSStatus HandleLogText(Event& event) {
    std::string text;
    if (event.GetParameter(kEventParamDirectObject, text) != noErr) {
        return eventNotHandledErr;
    }
    AddLogMessage(false, text);
    return noErr;
}

}  // namespace

OSStatus ApplicationEventHub(HandlerCall& /*call*/, Event& event) {
    if (event.Class() == kEventClassZeph && event.Kind() == kEventZephLogText) {
        return HandleLogText(event);
    }
    return eventNotHandledErr;
}

OSStatus InstallApplicationEventHub(EventHandlerRef& out) {
    return InstallEventHandler(MainEventTarget(), kHubEventTypes, ApplicationEventHub, out);
}

}  // namespace zl
