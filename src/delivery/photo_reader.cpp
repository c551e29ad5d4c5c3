#include "photo_reader.h"

#include "common/file_bytes.h"

using namespace Qt::StringLiterals;

namespace PhotoReader {

PreparedPhoto readAndPrepare(const QString &path, const DemoPreparer &prepare, qint64 maxBytes)
{
    using State = PreparedPhoto::State;
    using Failure = FileBytes::Failure;
    PreparedPhoto photo;
    const auto unreadable = [&photo](QString error) {
        photo.state = State::Unreadable;
        photo.error = std::move(error);
        return std::move(photo);
    };

    // The bytes are held until both uploads are done, for every photo in
    // flight: a buffer of the file's size, not of the cap.
    FileBytes file = FileBytes::readWhole(path, maxBytes);
    switch (file.failure()) {
    case Failure::None:
        break;
    case Failure::Missing:
        return photo;
    case Failure::NotAFile:
        // A pipe or a device would never end or never answer.
        return unreadable(u"not a regular file"_s);
    case Failure::TooLarge:
        photo.tooLarge = true;
        return unreadable(u"the file is larger than %1 bytes"_s.arg(maxBytes));
    case Failure::CannotOpen:
    case Failure::ReadFailed:
    case Failure::Refused:
        return unreadable(file.error());
    }
    // What was sent would not be the photo as it now lies on disk.
    if (file.changed())
        return unreadable(u"the file changed while it was read"_s);

    QByteArray bytes = file.takeBytes();
    Result<QByteArray> demo = prepare(bytes);
    if (!demo) {
        photo.state = State::NotPrepared;
        photo.error = demo.error();
        return photo;
    }
    photo.state = State::Ready;
    photo.original = std::move(bytes);
    photo.demo = std::move(demo).value();
    return photo;
}

} // namespace PhotoReader
