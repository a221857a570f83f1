/*
 * Declares the C types, constants and two function tables through which a browser and the plug-in
 * call each other. In NP_Initialize the browser hands over its NPNetscapeFuncs and the plug-in
 * fills in the NPPluginFuncs. The functions in the plug-in's table then take an NPP, whose pdata
 * leads back to the plug-in's own state. The order and width of the fields are a binary contract,
 * so none may be moved, dropped or resized.
 */
#pragma once

// The part of the NPAPI plug-in interface (the Unix flavour) that this plug-in and its host
// harness use, declared from the interface's public definitions. Layouts and values must match
// what browsers pass; the tables are only read up to the sizes they announce.

#include <cstdint>

extern "C" {

using NPError = std::int16_t;
using NPReason = std::int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;
using NPUTF8 = char;

// NP_Initialize compares this with the high byte of the browser's version: 0x001B has major 0 and
// is accepted, while 0x0100 has major 1 and is refused.
inline constexpr int NP_VERSION_MAJOR = 0;

inline constexpr NPError NPERR_NO_ERROR = 0;
inline constexpr NPError NPERR_GENERIC_ERROR = 1;
inline constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
inline constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
inline constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;
inline constexpr NPError NPERR_INVALID_PARAM = 9;

// Why a stream or a URL request ended, as passed to the destroystream and urlnotify functions.
inline constexpr NPReason NPRES_DONE = 0;
inline constexpr NPReason NPRES_NETWORK_ERR = 1;
inline constexpr NPReason NPRES_USER_BREAK = 2;

// The mode argument of newp: part of a page, or filling the window by itself. This plug-in does
// not look at it.
inline constexpr std::uint16_t NP_EMBED = 1;
inline constexpr std::uint16_t NP_FULL = 2;

// The stream type that NPP_NewStream reports: data arrives piece by piece through writeready and
// write, not as a finished file.
inline constexpr std::uint16_t NP_NORMAL = 1;

// One per plug-in instance, with a private pointer for each side. The plug-in sets pdata in
// NPP_New, clears it in NPP_Destroy and must leave ndata alone.
struct NPP_t {
    void* pdata;  // the plug-in's
    void* ndata;  // the browser's
};
using NPP = NPP_t*;

// The browser owns the stream. The plug-in keeps its mark in pdata, which is null, the shared
// discard marker or a URLListStream, and it tests url for null before reading it.
struct NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    std::uint32_t end;
    std::uint32_t lastmodified;
    void* notifyData;
    const char* headers;
};

// Data one instance may leave for a later one, given out by destroy and returned by newp; this
// plug-in leaves none.
struct NPSavedData {
    std::int32_t len;
    void* buf;
};

// Holds four edges, not an origin with a width and height.
struct NPRect {
    std::uint16_t top;
    std::uint16_t left;
    std::uint16_t bottom;
    std::uint16_t right;
};

enum NPWindowType { NPWindowTypeWindow = 1, NPWindowTypeDrawable };

struct NPWindow {
    void* window;
    std::int32_t x;
    std::int32_t y;
    std::uint32_t width;
    std::uint32_t height;
    NPRect clipRect;
    void* ws_info;
    NPWindowType type;
};

// Only passed by pointer, so its layout is not needed.
struct NPPrint;

enum NPPVariable {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
};

enum NPNVariable {
    // For this variable getvalue stores an NPObject pointer that carries a reference, which the
    // caller gives back through releaseobject.
    NPNVWindowNPObject = 15,
};

struct NPClass;
struct NPObject {
    NPClass* _class;
    std::uint32_t referenceCount;
};

// The length is in bytes and the text need not end in a zero byte, so it must be read by its
// length.
struct NPString {
    const NPUTF8* UTF8Characters;
    std::uint32_t UTF8Length;
};

enum NPVariantType {
    NPVariantType_Void,
    NPVariantType_Null,
    NPVariantType_Bool,
    NPVariantType_Int32,
    NPVariantType_Double,
    NPVariantType_String,
    NPVariantType_Object,
};

// The type says which union member is valid; void and null use none. A result the browser filled
// in goes back through releasevariantvalue once its contents have been copied.
struct NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        std::int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
};

using NPIdentifier = void*;

// The browser's functions, in the table's order. Slots this plug-in never calls are kept as
// untyped pointers so that the layout stays right.
using NPN_GetURLProcPtr = NPError (*)(NPP instance, const char* url, const char* window);
using NPN_DestroyStreamProcPtr = NPError (*)(NPP instance, NPStream* stream, NPReason reason);
using NPN_GetValueProcPtr = NPError (*)(NPP instance, NPNVariable variable, void* value);
using NPN_ReleaseObjectProcPtr = void (*)(NPObject* object);
using NPN_EvaluateProcPtr = bool (*)(NPP instance, NPObject* object, NPString* script,
                                     NPVariant* result);
using NPN_ReleaseVariantValueProcPtr = void (*)(NPVariant* variant);

// A browser may pass a shorter table, so a slot may be read only when it ends within size. With
// 8-byte pointers evaluate starts at byte 264, so size must be at least 272. An untyped slot holds
// its place because data and function pointers are equally wide on the Unix platforms this serves.
struct NPNetscapeFuncs {
    std::uint16_t size;
    std::uint16_t version;
    NPN_GetURLProcPtr geturl;
    void* posturl;
    void* requestread;
    void* newstream;
    void* write;
    NPN_DestroyStreamProcPtr destroystream;
    void* status;
    void* uagent;
    void* memalloc;
    void* memfree;
    void* memflush;
    void* reloadplugins;
    void* getJavaEnv;
    void* getJavaPeer;
    void* geturlnotify;
    void* posturlnotify;
    NPN_GetValueProcPtr getvalue;
    void* setvalue;
    void* invalidaterect;
    void* invalidateregion;
    void* forceredraw;
    void* getstringidentifier;
    void* getstringidentifiers;
    void* getintidentifier;
    void* identifierisstring;
    void* utf8fromidentifier;
    void* intfromidentifier;
    void* createobject;
    void* retainobject;
    NPN_ReleaseObjectProcPtr releaseobject;
    void* invoke;
    void* invokeDefault;
    NPN_EvaluateProcPtr evaluate;
    void* getproperty;
    void* setproperty;
    void* removeproperty;
    void* hasproperty;
    void* hasmethod;
    NPN_ReleaseVariantValueProcPtr releasevariantvalue;
    void* setexception;
};

// The plug-in's functions, in the table's order.
using NPP_NewProcPtr = NPError (*)(NPMIMEType pluginType, NPP instance, std::uint16_t mode,
                                   std::int16_t argc, char* argn[], char* argv[],
                                   NPSavedData* saved);
using NPP_DestroyProcPtr = NPError (*)(NPP instance, NPSavedData** save);
using NPP_SetWindowProcPtr = NPError (*)(NPP instance, NPWindow* window);
using NPP_NewStreamProcPtr = NPError (*)(NPP instance, NPMIMEType type, NPStream* stream,
                                         NPBool seekable, std::uint16_t* stype);
using NPP_DestroyStreamProcPtr = NPError (*)(NPP instance, NPStream* stream, NPReason reason);
using NPP_StreamAsFileProcPtr = void (*)(NPP instance, NPStream* stream, const char* fname);
using NPP_WriteReadyProcPtr = std::int32_t (*)(NPP instance, NPStream* stream);
using NPP_WriteProcPtr = std::int32_t (*)(NPP instance, NPStream* stream, std::int32_t offset,
                                          std::int32_t len, void* buffer);
using NPP_PrintProcPtr = void (*)(NPP instance, NPPrint* platformPrint);
using NPP_HandleEventProcPtr = std::int16_t (*)(NPP instance, void* event);
using NPP_URLNotifyProcPtr = void (*)(NPP instance, const char* url, NPReason reason,
                                      void* notifyData);
using NPP_GetValueProcPtr = NPError (*)(NPP instance, NPPVariable variable, void* value);
using NPP_SetValueProcPtr = NPError (*)(NPP instance, NPNVariable variable, void* value);

// The browser allocates this and sets size before the call. NP_Initialize refuses one smaller than
// this struct, because it writes slots up to the last one.
struct NPPluginFuncs {
    std::uint16_t size;
    std::uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    void* javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
};

// The entry points a Unix browser looks up by name.
using NP_InitializeFunc = NPError (*)(NPNetscapeFuncs* browser, NPPluginFuncs* plugin);
using NP_GetMIMEDescriptionFunc = const char* (*)();
using NP_GetValueFunc = NPError (*)(void* future, NPPVariable variable, void* value);
using NP_ShutdownFunc = NPError (*)();

}  // extern "C"
