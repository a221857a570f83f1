#pragma once

// Looking at the whole application on an X display with a window manager as a user does: what is
// shown, and what a click at a place reaches.

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <utility>
#include <vector>

#include "platform/prefs/preferences.h"
#include "tests/app/window_script.h"

namespace zl::test {

inline bool Shown(const QWidget* widget) {
    return widget && widget->isVisible() && widget->windowHandle() &&
           widget->windowHandle()->isExposed();
}

// The widget a click at `place` (global) reaches: what the window system shows there.
inline QWidget* WhatAClickAtReaches(const QPoint& place) {
    return QApplication::widgetAt(place);
}

// The widget a click at the middle of `widget` reaches.
inline QWidget* WhatAClickOnItReaches(const QWidget* widget) {
    return WhatAClickAtReaches(widget->mapToGlobal(widget->rect().center()));
}

inline void SetStoredPreferences(const std::vector<std::pair<const char*, Value>>& values) {
    PreferenceDomain& preferences = Preferences();
    for (const auto& [key, value] : values) {
        preferences.Set(key, value);
    }
    ASSERT_EQ(preferences.Synchronize(), noErr);
}

// A step that looks for a while: done once `happened`, or after `ticks` turns without it.
inline Script::Step ForAWhile(int ticks, std::function<bool()> happened) {
    return [ticks, happened = std::move(happened), turns = 0]() mutable {
        return happened() || ++turns >= ticks;
    };
}

}  // namespace zl::test
