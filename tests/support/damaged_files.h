#pragma once

// Files that are not what they claim: JPEGs whose headers claim another size,
// segments of metadata Exiv2 throws on, BMP headers without pixels.

#include <QByteArray>
#include <QDataStream>
#include <QSize>

namespace DamagedFiles {

// Where the marker `code` first occurs in JPEG bytes as TurboJPEG wrote them
// (no EXIF thumbnail, whose own markers would be found first), or -1.
inline qsizetype markerAt(const QByteArray &bytes, uchar code)
{
    for (qsizetype i = 2; i + 1 < bytes.size(); ++i) {
        if (uchar(bytes[i]) == 0xff && uchar(bytes[i + 1]) == code)
            return i;
    }
    return -1;
}

// The same JPEG claiming another size in its frame header (baseline C0 or
// progressive C2): a few hundred bytes that would have a trusting decoder
// allocate for the whole claimed picture.
inline QByteArray claimingSize(QByteArray bytes, QSize claimed)
{
    qsizetype frame = markerAt(bytes, 0xc0);
    if (frame < 0)
        frame = markerAt(bytes, 0xc2);
    if (frame < 0)
        return {};
    bytes[frame + 5] = char(claimed.height() >> 8);
    bytes[frame + 6] = char(claimed.height() & 0xff);
    bytes[frame + 7] = char(claimed.width() >> 8);
    bytes[frame + 8] = char(claimed.width() & 0xff);
    return bytes;
}

// Where the entropy-coded data of the first scan begins.
inline qsizetype scanDataAt(const QByteArray &bytes)
{
    const qsizetype sos = markerAt(bytes, 0xda);
    return sos < 0 ? -1 : sos + 2 + ((uchar(bytes[sos + 2]) << 8) | uchar(bytes[sos + 3]));
}

// A BMP whose header claims width × height and that holds no pixels.
inline QByteArray forgedBmp(qint32 width, qint32 height)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(54) << quint32(0) << quint32(54);
    out << quint32(40) << width << height << quint16(1) << quint16(24);
    out << quint32(0) << quint32(0) << qint32(2835) << qint32(2835) << quint32(0) << quint32(0);
    return bytes;
}

// An 8-bit run-length BMP of 256 × 256 whose data covers only its first row:
// a run of one colour over it, then either the data simply ends (a file
// cut short) or an end-of-bitmap code says the rest is left as it is.
inline QByteArray runLengthBmp(bool endCode)
{
    QByteArray runs("\x40\x0a\x00\x00", 4); // 64 pixels of colour 10, end of line
    if (endCode)
        runs.append("\x00\x01", 2);
    const quint32 palette = 256 * 4;
    const quint32 offset = 14 + 40 + palette;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(offset + runs.size()) << quint32(0) << offset;
    out << quint32(40) << qint32(256) << qint32(256) << quint16(1) << quint16(8);
    out << quint32(1) << quint32(runs.size()) << qint32(2835) << qint32(2835) << quint32(256) << quint32(0);
    for (int i = 0; i < 256; ++i)
        out << quint8(i) << quint8(255 - i) << quint8(i / 2) << quint8(0);
    out.writeRawData(runs.constData(), int(runs.size()));
    return bytes;
}

inline QByteArray segment(uchar marker, const QByteArray &payload)
{
    QByteArray bytes;
    bytes.append(char(0xff)).append(char(marker));
    bytes.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xff));
    return bytes + payload;
}

// Metadata Exiv2 throws on: EXIF whose first directory lies far outside it,
// and an ICC profile longer than the segment holding it.
inline QByteArray brokenExif()
{
    return segment(0xe1, QByteArray("Exif\0\0II*\0\xff\xff\xff\x7f", 14));
}

inline QByteArray brokenIccProfile()
{
    return segment(0xe2, QByteArray("ICC_PROFILE\0\x01\x01\xff\xff\xff\xff", 18) + QByteArray(64, 'x'));
}

// JPEG bytes with `extra` put in right after SOI, or after the APP0 and APP1
// segments that follow it (where Exiv2 writes the EXIF).
inline QByteArray inserted(const QByteArray &jpegBytes, const QByteArray &extra, bool afterMetadata)
{
    qsizetype at = 2;
    while (afterMetadata && at + 4 <= jpegBytes.size() && uchar(jpegBytes[at + 1]) >= 0xe0
           && uchar(jpegBytes[at + 1]) <= 0xe1)
        at += 2 + ((uchar(jpegBytes[at + 2]) << 8) | uchar(jpegBytes[at + 3]));
    return jpegBytes.left(at) + extra + jpegBytes.mid(at);
}

} // namespace DamagedFiles
