#pragma once

#include <QString>

// A tooltip that shows outside text (a backend's error, a file's name) as it
// is. Qt reads a tooltip as rich text when it looks like markup; escaped and
// marked as rich text, the text itself is never interpreted.
inline QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return {};
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}
