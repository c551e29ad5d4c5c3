// Writes the seed inputs of one fuzz target into a folder: small answers
// shaped like the stand-in backend's, and small picture files of every format
// the program reads, whole, damaged or forged. scripts/fuzz runs it when the
// seeds are missing: fuzz_seeds NAME FOLDER.
#include <QDir>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

// After Qt's headers, which they take for granted.
#include "support/damaged_files.h"
#include "support/picture_files.h"

#include <cstdio>
#include <functional>
#include <map>

using namespace Qt::StringLiterals;

namespace {

using Seeds = std::map<QString, QByteArray>;

QByteArray repeated(const char *text, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += text;
    return bytes;
}

Seeds recordSeeds()
{
    Seeds seeds;
    seeds[u"orders.json"_s] =
            R"([{"order_id":9001,"description":"Портрет, 10 фото","create_date":"2024-05-20T14:30:00.123+03:00","photo_url":"http://127.0.0.1:8765/pictures/9001.png","event_id":1,"order_status_id":1,"photo_not_sent_reason_id":null},{"order_id":"9002","description":null,"create_date":"2024-03-31T02:30:00","photo_url":null,"event_id":"1","order_status_id":2,"photo_not_sent_reason_id":7}])";
    seeds[u"order_dates.json"_s] =
            R"([{"order_id":1,"create_date":"0001-01-01"},{"order_id":2,"create_date":"9999-12-31 23:59:59,999999999-12:30"},{"order_id":3,"create_date":"2024-02-30T25:61:61Z"},{"order_id":4,"create_date":"2024-10-27T02:30:00+0000"}])";
    seeds[u"events.json"_s] =
            R"([{"event_id":1,"name":"Выпускной 11А, школа №5","organizer_party_id":7,"region_id":77,"city_id":1},{"event_id":"2","name":null,"organizer_party_id":null,"region_id":9223372036854775807,"city_id":null},{"event_id":3}])";
    seeds[u"profile.json"_s] =
            R"({"party_id":101,"name":"Анна Смирнова","roles":["photographer"],"ext_tg_user_username":"anna_photo","referal_party_id":7})";
    seeds[u"photo_sets.json"_s] =
            R"([{"photo_id":5001,"photoset_status_ud":2},{"photo_id":"5002","photoset_status_ud":null},{"photo_id":5003,"photoset_status_ud":1.5},{"photoset_status_ud":1}])";
    seeds[u"upload_slots.json"_s] =
            R"([{"original":{"url":"http://127.0.0.1:8765/bucket/o1/original.jpg?expires=1700000000&signature=0a1b","key":"o1/original.jpg"},"demo":{"url":"http://127.0.0.1:8765/bucket/o1/demo.jpg?expires=1700000000&signature=2c3d","key":"o1/demo.jpg"}}])";
    seeds[u"registration.json"_s] =
            R"({"success":true,"processed_files":2,"notification_sent":true,"telegram_error":null,"chat_id":5550101,"packet_created":true,"packet_creation_error":null,"photos_with_buttons_sent":2,"photos_without_buttons":0,"photo_ids":[7001,"7002",null]})";
    seeds[u"registration_failed.json"_s] =
            R"({"success":false,"error":"Заказ не найден","telegram_error":{"code":403,"description":"bot was blocked"}})";
    seeds[u"numbers.json"_s] =
            R"([0,-0,-0.0,1.5e308,4.9e-324,1e-400,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,12345678901234567890123])";
    seeds[u"strings.json"_s] = R"(["\u0000","\ud83d\ude00","\ud800","\"quoted\" \\ \/ \b\f\n\r\t","тест"])";
    seeds[u"at_cap.json"_s] = repeated("[", 256) + repeated("]", 256);
    seeds[u"past_cap.json"_s] = repeated("[", 257) + repeated("]", 257);
    seeds[u"brackets_in_strings.json"_s] = R"(["[[[[{{{{", "\\\"]]]]", {"}":"]"}])";
    seeds[u"duplicate_keys.json"_s] = R"({"success":true,"success":"yes","photo_ids":{},"photo_ids":[1]})";
    seeds[u"bom.json"_s] = "\xef\xbb\xbf[]";
    seeds[u"scalar.json"_s] = "null";
    return seeds;
}

QByteArray encoded(QStringConverter::Encoding encoding, const QString &text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

Seeds charsetSeeds()
{
    const QString orders = u"[{\"order_id\":1,\"description\":\"Свадьба Ивановых\"}]"_s;
    Seeds seeds;
    seeds[u"json.txt"_s] = "application/json\n" + orders.toUtf8();
    seeds[u"json_utf8.txt"_s] = "Application/JSON; Charset=\"UTF-8\"; boundary=x\n" + orders.toUtf8();
    seeds[u"utf16.txt"_s] = "application/json; charset=utf-16le\n" + encoded(QStringConverter::Utf16LE, orders);
    seeds[u"utf16_bom.txt"_s] =
            "application/json; charset=UTF-16\n\xff\xfe" + encoded(QStringConverter::Utf16LE, orders);
    seeds[u"utf32.txt"_s] = "application/json;charset=utf-32be\n" + encoded(QStringConverter::Utf32BE, orders);
    seeds[u"latin1.txt"_s] = "text/html; charset=ISO-8859-1\n\xe9t\xe9 \xa0\xff";
    seeds[u"unknown.txt"_s] = "text/plain; charset=windows-1251\n\xcf\xf0\xe8\xe2\xe5\xf2";
    seeds[u"no_type.txt"_s] = "\n{\"a\":1}";
    seeds[u"bom.txt"_s] = "application/json\n\xef\xbb\xbf{}";
    seeds[u"broken_utf8.txt"_s] = "application/json\n[\"\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82\"]";
    seeds[u"truncated_utf8.txt"_s] = "application/json\n\"\xf0\x9f\x98";
    seeds[u"no_line.txt"_s] = "application/json; charset=";
    return seeds;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes of a picture written by Qt in `format`, with EXIF added by Exiv2
// (orientation and, where given, a thumbnail), as a camera or phone app would.
QByteArray withExif(const QByteArray &bytes, const char *suffix, int orientation, const QByteArray &thumbnail = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"picture."_s + QString::fromLatin1(suffix));
    if (!PictureFiles::writeFile(path, bytes))
        return {};
    try {
        PictureFiles::writeExif(path, orientation, thumbnail);
    } catch (...) {
        return bytes;
    }
    return fileBytes(path);
}

QByteArray qtWritten(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

Seeds pictureSeeds()
{
    const QImage picture = PictureFiles::quadrants(QSize(96, 64), 6);
    const QImage standing = PictureFiles::storedAs(picture, 6);
    const QByteArray plain = PictureFiles::jpeg(picture);
    Seeds seeds;
    seeds[u"camera.jpg"_s] =
            withExif(PictureFiles::jpeg(standing, TJSAMP_422), "jpg", 6, PictureFiles::cameraThumbnail(standing));
    seeds[u"phone.jpg"_s] = withExif(PictureFiles::jpeg(picture, TJSAMP_420, TJFLAG_PROGRESSIVE), "jpg", 3,
                                     PictureFiles::jpeg(picture.scaled(64, 48)));
    seeds[u"grey.jpg"_s] = PictureFiles::greyJpeg(QSize(40, 30), 90);
    seeds[u"cmyk.jpg"_s] = PictureFiles::cmykJpeg(QSize(24, 16), {10, 200, 30, 40});
    seeds[u"cut_short.jpg"_s] = seeds[u"camera.jpg"_s].left(seeds[u"camera.jpg"_s].size() * 3 / 4);
    seeds[u"broken_exif.jpg"_s] = DamagedFiles::inserted(plain, DamagedFiles::brokenExif(), false);
    seeds[u"broken_icc.jpg"_s] = DamagedFiles::inserted(plain, DamagedFiles::brokenIccProfile(), true);
    seeds[u"forged_size.jpg"_s] = DamagedFiles::claimingSize(plain, QSize(60000, 60000));
    seeds[u"maker_note_preview.jpg"_s] =
            PictureFiles::withMakerNotePreview(plain, PictureFiles::jpeg(picture.scaled(64, 48)));
    seeds[u"thumbnail_not_jpeg.jpg"_s] = withExif(plain, "jpg", 1, "not a picture at all");
    QImage alpha = picture.convertToFormat(QImage::Format_ARGB32);
    alpha.setPixel(0, 0, qRgba(0, 0, 0, 0));
    seeds[u"alpha.png"_s] = qtWritten(alpha, "png");
    seeds[u"exif.png"_s] = withExif(qtWritten(standing, "png"), "png", 6);
    seeds[u"palette.gif"_s] = PictureFiles::quadrantsGif(PictureFiles::quadrants(QSize(16, 12)));
    seeds[u"exif.webp"_s] = withExif(qtWritten(picture, "webp"), "webp", 8);
    seeds[u"picture.bmp"_s] = qtWritten(picture.scaled(24, 16), "bmp");
    seeds[u"forged.bmp"_s] = DamagedFiles::forgedBmp(100000, 100000);
    seeds[u"not_a_picture.jpg"_s] = "Renamed text, not a picture.\n";
    return seeds;
}

const std::map<QString, std::function<Seeds()>> seedsByTarget{
        {u"records"_s, recordSeeds},
        {u"charset"_s, charsetSeeds},
        {u"thumbnail"_s, pictureSeeds},
        {u"demo_image"_s, pictureSeeds},
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const auto target = arguments.size() == 3 ? seedsByTarget.find(arguments[1]) : seedsByTarget.end();
    if (target == seedsByTarget.end()) {
        std::fprintf(stderr, "usage: fuzz_seeds records|charset|thumbnail|demo_image FOLDER\n");
        return 2;
    }
    const QDir folder(arguments[2]);
    if (!folder.mkpath(u"."_s)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(arguments[2]));
        return 1;
    }
    for (const auto &[name, bytes] : target->second()) {
        if (bytes.isEmpty())
            std::fprintf(stderr, "no seed %s: it could not be made here\n", qPrintable(name));
        else if (!PictureFiles::writeFile(folder.filePath(name), bytes))
            return 1;
    }
    return 0;
}
