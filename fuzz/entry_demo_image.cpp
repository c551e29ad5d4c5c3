#include "fuzz_entries.h"
#include "fuzz_rules.h"

#include "delivery/demo_image.h"
#include "providers/image_metadata.h"
#include "providers/jpeg_decoder.h"

using namespace Qt::StringLiterals;

namespace {

// A demo copy is a JPEG 1200 pixels wide that stands upright and carries no
// embedded thumbnail: that would show the customer the photo unmarked.
void checkCopy(FuzzRules &rules, const QByteArray &copy, const QString &what)
{
    const JpegDecoder::Header header = JpegDecoder::readHeader(copy);
    rules.check(header.isValid() && header.size.width() == DemoImage::width,
                what + u" that is not a JPEG 1200 wide"_s);
    const ImageMetadata metadata = ImageMetadata::read(copy);
    rules.check(metadata.thumbnail.isEmpty(), what + u" that carries an EXIF thumbnail"_s);
    rules.check(metadata.orientation == 1, what + u" that is not upright"_s);
}

} // namespace

QString FuzzEntries::demoImage(const QByteArray &input)
{
    FuzzRules rules;
    const Result<QByteArray> prepared = DemoImage::prepare(input);
    rules.failureIsTold(prepared, u"the demo copy"_s);
    if (prepared) {
        checkCopy(rules, *prepared, u"a demo copy"_s);
        return rules.broken();
    }
    // Where no copy could be made, the upload's own fallback: the bytes as
    // they were, or (when even that failed) nothing, or a copy made without
    // the mark.
    const QByteArray fallback = compressImageUniversal(input);
    if (fallback != input && !fallback.isEmpty())
        checkCopy(rules, fallback, u"an unmarked copy"_s);
    return rules.broken();
}
