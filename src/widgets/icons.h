#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The program's few icons, drawn as vectors so they are sharp at any scale
// and look the same on every platform.
enum class IconKind {
    Refresh,
    Sliders,
    Document,
    Image,
    BrokenImage,  // torn across in the mark colour (the background behind it)
    Warning,      // a filled triangle with "!"
    Info,         // a ring with "i"
    AlertFilled,  // a filled disc with "!" in the mark colour
    AlertOutline, // a ring with "!"
    Folder,
    Calendar,
    ChevronDown,
    CloudUpload,
    PhotoStack,   // two overlapping pictures
    PersonFilled, // a filled disc with a person in the mark colour
    PaperPlane,   // a paper plane in outline
    CheckFilled,  // a filled disc with a check in the mark colour
};

void paintIcon(QPainter &painter, IconKind kind, const QRectF &rect, const QColor &color,
               const QColor &mark = Qt::white);
QIcon drawnIcon(IconKind kind, const QColor &color, int size = 24);
