/*
 * Checks burnTint against QPainter's ColorBurn composition, and copyBurnt against drawing a
 * picture into a target and then burning it. The first test runs every level from 0 to 255 of red
 * and blue along 256 columns, in six opaque rows, one half-transparent row and one fully
 * transparent row, and allows a difference of one per channel. The second copies a 40 by 30
 * gradient into a 25 by 25 target at offsets that cut it at the left or top, and requires
 * identical images.
 */
#include "widgets/colour_burn.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

// The tile's tint is burnt in by a table per channel; it must look the same
// as the painter's own colour burn, whose results the tiles were drawn with.
class TestColourBurn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesThePainter_data()
    {
        QTest::addColumn<QColor>("tint");
        QTest::newRow("outside the folder: black at 60 %") << QColor(0, 0, 0, 153);
        QTest::newRow("sent order: orange at 50 %") << QColor(255, 149, 0, 128);
        QTest::newRow("chosen: blue at 50 %") << QColor(0, 122, 255, 128);
        QTest::newRow("opaque grey") << QColor(142, 142, 147);
        // A fully transparent tint, with which the painter leaves the picture as it was.
        QTest::newRow("nothing") << QColor(0, 122, 255, 0);
    }

    void matchesThePainter()
    {
        QFETCH(QColor, tint);
        // Every level of every channel, opaque; the last rows partly
        // transparent, as where the corners are cut.
        QImage picture(256, 8, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < 256; ++x) {
                // Red counts up and blue counts down along the row; green steps by 7 per column
                // and 31 per row, so each row has different values.
                const QColor colour(x, (x * 7 + y * 31) % 256, 255 - x);
                picture.setPixelColor(
                        x, y, y < 6 ? colour : QColor(colour.red(), colour.green(), colour.blue(), y == 6 ? 128 : 0));
            }
        }
        QImage expected = picture;
        {
            // The painter lives in its own block, so it is finished before the image is read.
            QPainter p(&expected);
            p.setCompositionMode(QPainter::CompositionMode_ColorBurn);
            p.fillRect(expected.rect(), tint);
        }
        QImage burnt = picture;
        burnTint(burnt, tint);

        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < 256; ++x) {
                const QRgb a = burnt.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                const int worst = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                // One level either way is allowed, for rounding.
                QVERIFY2(worst <= 1,
                         qPrintable(QStringLiteral("pixel %1,%2: %3 where the painter gives %4")
                                            .arg(x)
                                            .arg(y)
                                            .arg(a, 8, 16)
                                            .arg(b, 8, 16)));
            }
        }
    }

    // Burning while copying a picture in gives what copying and then
    // burning gives, wherever the picture sits.
    void copyBurntMatchesCopyThenBurn_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("in place") << QPoint(0, 0);
        QTest::newRow("cut at the left") << QPoint(-7, 0);
        QTest::newRow("cut at the top") << QPoint(0, -5);
    }

    void copyBurntMatchesCopyThenBurn()
    {
        QFETCH(QPoint, offset);
        QImage picture(40, 30, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 6, y * 8, (x * y) % 256));
        const QColor tint(0, 122, 255, 128);

        QImage expected(25, 25, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            // At every offset the picture still covers the whole target: at (-7, 0) its columns 7
            // to 31 land on 0 to 24, and at (0, -5) its rows 5 to 29 land on 0 to 24.
            p.drawImage(offset, picture);
        }
        burnTint(expected, tint);

        // This target is not filled, so copyBurnt must write every one of its pixels for the
        // images to compare equal.
        QImage burnt(25, 25, QImage::Format_ARGB32_Premultiplied);
        copyBurnt(picture, offset, burnt, tint);
        QCOMPARE(burnt, expected);
    }
};

QTEST_MAIN(TestColourBurn)
#include "tst_colour_burn.moc"
