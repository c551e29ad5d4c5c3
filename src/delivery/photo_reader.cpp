#include "photo_reader.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace PhotoReader {

PreparedPhoto readAndPrepare(const QString &path, const DemoPreparer &prepare, qint64 maxBytes)
{
    using State = PreparedPhoto::State;
    PreparedPhoto photo;
    const QFileInfo info(path);
    if (!info.exists())
        return photo;

    const auto unreadable = [&photo](QString error) {
        photo.state = State::Unreadable;
        photo.error = std::move(error);
        return std::move(photo);
    };
    // A pipe or a device would never end or never answer.
    if (!info.isFile())
        return unreadable(u"not a regular file"_s);
    if (info.size() > maxBytes) {
        photo.tooLarge = true;
        return unreadable(u"the file is larger than %1 bytes"_s.arg(maxBytes));
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    // One byte more than the size taken above tells a file that grew while
    // it was read; the read stays bounded whatever happens to the file.
    const qint64 expected = info.size();
    QByteArray bytes = file.read(expected + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    if (bytes.size() != expected)
        return unreadable(u"the file changed while it was read"_s);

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
