#pragma once

#include <QEvent>

// Input that an overlay's own widgets leave unhandled would otherwise travel
// on to the window behind it, and the window's shortcuts would still fire:
// overlays that stand in for a modal page swallow these.
inline bool isOverlayInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}
