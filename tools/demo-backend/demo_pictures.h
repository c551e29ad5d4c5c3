#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>

#include <optional>

// Order pictures served at /pictures/<n>.png: simple coloured scenes drawn on
// first request and kept in memory, so no image files ship with the tool.
class DemoPictures
{
public:
    static constexpr int count = 12;

    std::optional<QByteArray> png(int number);

private:
    static QImage draw(int number);

    QHash<int, QByteArray> m_cache;
};
