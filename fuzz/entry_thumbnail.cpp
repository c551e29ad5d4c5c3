#include "fuzz_entries.h"
#include "fuzz_rules.h"

#include "imaging/thumbnail_decoder.h"

using namespace Qt::StringLiterals;

namespace {

// A tile of a grid with few columns on a dense screen, and an order's
// picture in its card.
constexpr int tileSide = 240;
constexpr int orderPictureSide = 96;

// What a tile or a card gets is ready to paint, and never more than its box
// needs: a picture decoded larger than that cost memory and time for nothing.
void checkPicture(FuzzRules &rules, const QImage &image, int side, const QString &what)
{
    if (image.isNull())
        return;
    rules.check(image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied,
                what + u" in a format the painter must convert"_s);
    rules.check(image.width() <= side || image.height() <= side, what + u" decoded larger than its box"_s);
}

} // namespace

QString FuzzEntries::thumbnail(const QByteArray &input)
{
    FuzzRules rules;
    const QImage preview = ThumbnailDecoder::previewFromHead(input.left(ThumbnailDecoder::headBytes));
    if (!preview.isNull()) {
        rules.check(preview.format() == QImage::Format_RGB32, u"an EXIF thumbnail not in Format_RGB32"_s);
        rules.check(qMin(preview.width(), preview.height()) >= ThumbnailDecoder::minThumbnailSide,
                    u"an EXIF thumbnail too small to show"_s);
    }
    checkPicture(rules, ThumbnailDecoder::decodeBytes(input, QSize(tileSide, tileSide)), tileSide, u"a tile"_s);
    checkPicture(rules, ThumbnailDecoder::decodeBytes(input, QSize(orderPictureSide, orderPictureSide)),
                 orderPictureSide, u"an order picture"_s);
    return rules.broken();
}
