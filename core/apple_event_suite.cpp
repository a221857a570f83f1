/*
 * Connects the application's Apple events to their handlers at start-up and disconnects most of
 * them at quit. InstallAppleEventHandlers walks the suite's key list, asks HandlerFor for the
 * function behind each key, and then lets the event server begin dispatching. Quit and reopen are
 * answered here; the other keys are offered to the queue's scripting and then to the sharing
 * scripting. Removal follows its own, shorter list, so a key added to the suite stays installed at
 * quit unless it is added there too.
 */
#include "core/apple_event_suite.h"

#include "core/application.h"
#include "core/application_commands.h"
#include "core/seams/queue.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/sharing_scripting.h"
#include "platform/appleevents/transport.h"
#include "platform/runtime/main_thread.h"

namespace zl {

namespace {

constexpr FourCharCode kSuite = FourCC("ZeES");

std::vector<AppleEventKey> SuiteKeys(std::initializer_list<FourCharCode> ids) {
    std::vector<AppleEventKey> keys;
    for (FourCharCode id : ids) {
        keys.push_back({kSuite, id});
    }
    return keys;
}

void Append(std::vector<AppleEventKey>& to, const std::vector<AppleEventKey>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Handlers that nothing answers for yet say that they did not handle the event.
OSStatus NotYetHandled(const AppleEvent&, AppleEvent&, std::intptr_t) {
    // The sender gets this error as the result, so an event without an implementation is not
    // mistaken for one that succeeded.
    return errAEEventNotHandled;
}

// The quit sequence follows when the loop returns.
OSStatus HandleQuitEvent(const AppleEvent&, AppleEvent&, std::intptr_t) {
    // Only asks for the quit, so the handler can return and the event be answered before anything
    // is torn down.
    RequestApplicationQuit();
    return noErr;
}

OSStatus HandleReopenEvent(const AppleEvent&, AppleEvent&, std::intptr_t) {
    Service<QueueWindow>().ReopenQueueWindow();
    return noErr;
}

// The first match wins: the two core events, then the queue, then sharing. The lookup happens once
// per key at installation, so a handler that becomes available later is not picked up until the
// handlers are installed again.
AppleEventHandler HandlerFor(AppleEventKey key) {
    if (key == AppleEventKey{FourCC("aevt"), FourCC("quit")}) {
        return HandleQuitEvent;
    }
    if (key == AppleEventKey{FourCC("aevt"), FourCC("rapp")}) {
        return HandleReopenEvent;
    }
    if (auto handler = Service<QueueScripting>().ScriptingHandler(key)) {
        return *handler;
    }
    if (auto handler = SharingScriptingHandler(key)) {
        return *handler;
    }
    // The fallback makes the result a callable handler for any key, so the installing loop needs
    // no empty case.
    return NotYetHandled;
}

}  // namespace

const std::vector<AppleEventKey>& ScriptingSuiteKeys() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<AppleEventKey> keys = [] {
        std::vector<AppleEventKey> k = {{FourCC("aevt"), FourCC("quit")},
                                        {kSuite, FourCC("AUrl")},
                                        {FourCC("aevt"), FourCC("rapp")}};
        Append(k, SuiteKeys({FourCC("GSta"), FourCC("SPor"), FourCC("JSta"), FourCC("Canc"),
                             FourCC("GSiz"), FourCC("StoQ"), FourCC("StaQ"), FourCC("GQSt"),
                             FourCC("QCnt"), FourCC("GAct"), FourCC("GDUl"), FourCC("GetQ"),
                             FourCC("StQd"), FourCC("AEq "), FourCC("Info"), FourCC("AEh "),
                             FourCC("LQue"), FourCC("AClr"), FourCC("ARem")}));
        k.push_back({FourCC("WWW!"), FourCC("OURL")});
        k.push_back({FourCC("GURL"), FourCC("GURL")});
        Append(k, SuiteKeys({FourCC("LHos"), FourCC("CHos"), FourCC("CFav"), FourCC("DFav"),
                             FourCC("AdFv"), FourCC("ReFv"), FourCC("LiFv"), FourCC("LCRL"),
                             FourCC("LRQ "), FourCC("LRFC"), FourCC("LRem"), FourCC("LFoc"),
                             FourCC("DDL "), FourCC("LFol"), FourCC("RrfH"), FourCC("BWSt")}));
        return k;
    }();
    return keys;
}

const std::vector<AppleEventKey>& HandlersRemovedAtQuit() {
    static const std::vector<AppleEventKey> keys = [] {
        std::vector<AppleEventKey> k = SuiteKeys(
            {FourCC("BWSt"), FourCC("RrfH"), FourCC("LFol"), FourCC("LFoc"), FourCC("LRem"),
             FourCC("LRFC"), FourCC("LRQ "), FourCC("LCRL"), FourCC("LHos"), FourCC("CHos"),
             FourCC("CFav"), FourCC("DFav"), FourCC("AdFv"), FourCC("LiFv"), FourCC("ReFv"),
             FourCC("AUrl"), FourCC("GSta"), FourCC("SPor"), FourCC("JSta"), FourCC("Canc"),
             FourCC("GSiz"), FourCC("StoQ"), FourCC("StaQ"), FourCC("GQSt"), FourCC("QCnt"),
             FourCC("GAct"), FourCC("GDUl"), FourCC("GetQ"), FourCC("StQd"), FourCC("AEq "),
             FourCC("AEh ")});
        k.push_back({FourCC("WWW!"), FourCC("OURL")});
        k.push_back({FourCC("GURL"), FourCC("GURL")});
        return k;
    }();
    return keys;
}

void InstallAppleEventHandlers() {
    auto& table = AppleEventHandlerTable::Application();
    for (const AppleEventKey& key : ScriptingSuiteKeys()) {
        table.Install(key, HandlerFor(key), 0);
    }
    // The services event is in neither key list, so it is installed and removed by separate calls.
    table.Install(kServicesEventKey, HandleServicesEvent, 0);
    // The events that launched the application, and those sent meanwhile, are handled from
    // the next round of the loop: the start-up run.
    if (AppleEventServer* server = AppleEventServer::Current()) {
        server->StartDispatching();
    }
}

void RemoveAppleEventHandlersAtQuit() {
    auto& table = AppleEventHandlerTable::Application();
    for (const AppleEventKey& key : HandlersRemovedAtQuit()) {
        table.Remove(key);
    }
    table.Remove(kServicesEventKey);
}

}  // namespace zl
