#include "fuzz_entries.h"
#include "fuzz_rules.h"

#include "delivery/demo_image.h"
#include "imaging/image_metadata.h"
#include "imaging/jpeg_decoder.h"

#include <exiv2/exiv2.hpp>

using namespace Qt::StringLiterals;

namespace {

// Every picture Exiv2 finds embedded in the copy's metadata, in any IFD.
std::size_t embeddedPreviews(const QByteArray &copy)
{
    try {
        const auto image =
                Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(copy.constData()), long(copy.size()));
        image->readMetadata();
        return Exiv2::PreviewManager(*image).getPreviewProperties().size();
    } catch (...) {
        return 0; // metadata Exiv2 cannot read shows no picture either
    }
}

// A demo copy is a JPEG 1200 pixels wide that stands upright and carries no
// other picture: an embedded preview would show the customer the photo
// unmarked, wherever in the metadata it lies. Two bytes FF D8 never occur in
// a JPEG's coded data, so a JPEG start anywhere but the copy's own is one
// hidden; PNG and TIFF starts are looked for in the metadata only, as the
// coded data may hold them by chance.
void checkCopy(FuzzRules &rules, const QByteArray &copy, const QString &what)
{
    const JpegDecoder::Header header = JpegDecoder::readHeader(copy);
    rules.check(header.isValid() && header.size.width() == DemoImage::width, what + u" that is not a JPEG 1200 wide"_s);
    rules.check(embeddedPreviews(copy) == 0, what + u" that carries an embedded preview"_s);
    rules.check(copy.count(QByteArrayView("\xff\xd8\xff", 3)) == 1, what + u" that holds a second JPEG"_s);
    rules.check(ImageMetadata::pictureInMetadataAt(copy) < 0, what + u" whose metadata holds a picture"_s);
    rules.check(ImageMetadata::read(copy).orientation == 1, what + u" that is not upright"_s);
}

} // namespace

QString FuzzEntries::demoImage(const QByteArray &input)
{
    FuzzRules rules;
    // The walk through a JPEG's segments only ever meets copies, which are
    // well formed; outside bytes show that it never reads past their end.
    ImageMetadata::pictureInMetadataAt(input);
    const Result<QByteArray> prepared = DemoImage::prepare(input);
    rules.failureIsTold(prepared, u"the demo copy"_s);
    if (prepared)
        checkCopy(rules, *prepared, u"a demo copy"_s);
    return rules.broken();
}
