#pragma once

// The events a window's controls and the window itself send, routed as commands are: to the
// control's target, then its window's, then the application's. Keys: Return and keypad Enter
// are told apart by their character codes; when no handler takes them they press the default
// button (command 'ok  '), and Esc presses the cancel button (command 'not!').

#include <cstdint>

#include "platform/runtime/four_char_code.h"

namespace zl::gui {

inline constexpr FourCharCode kEventClassControl = FourCC("cntl");
inline constexpr std::uint32_t kEventControlHit = 1;              // a pop-up item was chosen
inline constexpr std::uint32_t kEventControlSetFocusPart = 7;     // part 0: the focus went
inline constexpr std::uint32_t kEventControlValueFieldChanged = 151;  // value, slider moved
inline constexpr FourCharCode kEventParamControlPart = FourCC("cprt");  // std::int32_t
inline constexpr FourCharCode kEventParamControlValue = FourCC("cval");  // std::int32_t

inline constexpr FourCharCode kEventClassTextField = FourCC("txfd");
inline constexpr std::uint32_t kEventTextDidChange = 1;  // the user edited the text

inline constexpr FourCharCode kEventClassKeyboard = FourCC("keyb");
inline constexpr std::uint32_t kEventRawKeyDown = 1;
inline constexpr FourCharCode kEventParamKeyMacCharCodes = FourCC("kchr");  // std::int32_t
inline constexpr std::int32_t kReturnCharCode = 13;
inline constexpr std::int32_t kEnterCharCode = 3;
inline constexpr std::int32_t kEscapeCharCode = 27;

inline constexpr std::uint32_t kEventWindowActivated = 5;
inline constexpr std::uint32_t kEventWindowDeactivated = 6;
inline constexpr std::uint32_t kEventWindowBoundsChanged = 27;
inline constexpr std::uint32_t kEventWindowDoubleClick = 1001;  // in the window's background

}  // namespace zl::gui
