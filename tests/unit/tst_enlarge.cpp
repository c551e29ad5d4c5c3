#include "imaging/enlarge.h"

#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// A picture with smooth gradients and hard edges alike.
QImage testPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const bool square = (x / 7 + y / 5) % 2 == 0;
            picture.setPixel(x, y,
                             qRgb(x * 255 / std::max(1, size.width() - 1), square ? 230 : 20,
                                  y * 255 / std::max(1, size.height() - 1)));
        }
    }
    return picture;
}

// The largest difference of any channel of any pixel, and the mean.
struct Difference
{
    int largest = 0;
    double mean = 0;
};

Difference difference(const QImage &a, const QImage &b)
{
    Difference found;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            for (const int channel :
                 {std::abs(qRed(rowA[x]) - qRed(rowB[x])), std::abs(qGreen(rowA[x]) - qGreen(rowB[x])),
                  std::abs(qBlue(rowA[x]) - qBlue(rowB[x]))}) {
                found.largest = std::max(found.largest, channel);
                sum += channel;
            }
        }
    }
    found.mean = double(sum) / (3.0 * a.width() * a.height());
    return found;
}

} // namespace

// A camera's thumbnail is stretched over a tile by our own bilinear code,
// which must look like Qt's smooth transformation that it stands in for.
class TestEnlarge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Enlarging, Qt places its taps a shade differently at large factors: a
    // level or two across the picture, a few more on a hard edge. A decoded
    // tile a little larger than its box is brought down the same way
    // (`resampled`): a level or two apart on gradients, more where a hard
    // edge falls between two target pixels.
    void looksLikeQt_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<int>("largest");
        QTest::addColumn<double>("mean");
        QTest::addColumn<bool>("shrinking"); // by `resampled`, not `enlarged`
        QTest::newRow("thumbnail over a large tile") << QSize(160, 107) << QSize(1104, 736) << 8 << 1.0 << false;
        QTest::newRow("standing thumbnail") << QSize(107, 160) << QSize(289, 433) << 8 << 1.0 << false;
        QTest::newRow("a little larger") << QSize(160, 120) << QSize(170, 121) << 8 << 1.0 << false;
        QTest::newRow("wider only") << QSize(40, 30) << QSize(97, 30) << 8 << 1.0 << false;
        QTest::newRow("one pixel") << QSize(1, 1) << QSize(33, 17) << 8 << 1.0 << false;
        QTest::newRow("one row") << QSize(9, 1) << QSize(50, 5) << 8 << 1.0 << false;
        QTest::newRow("same size") << QSize(64, 48) << QSize(64, 48) << 0 << 0.0 << false;
        QTest::newRow("smaller: Qt's own") << QSize(200, 100) << QSize(50, 25) << 0 << 0.0 << false;
        QTest::newRow("shrunk from a fifth larger") << QSize(1500, 1000) << QSize(1232, 821) << 40 << 1.5 << true;
        QTest::newRow("shrunk from half larger") << QSize(750, 500) << QSize(500, 334) << 40 << 3.0 << true;
        QTest::newRow("shrunk on one side") << QSize(300, 200) << QSize(250, 200) << 20 << 1.0 << true;
    }

    void looksLikeQt()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(int, largest);
        QFETCH(double, mean);
        QFETCH(bool, shrinking);
        const QImage picture = testPicture(from);
        const QImage ours = shrinking ? resampled(picture, to) : enlarged(picture, to);
        QCOMPARE(ours.size(), to);
        QCOMPARE(ours.format(), QImage::Format_RGB32);
        const QImage qt = picture.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
        const Difference found = difference(ours, qt);
        QVERIFY2(found.largest <= largest && found.mean <= mean,
                 qPrintable(u"largest %1, mean %2"_s.arg(found.largest).arg(found.mean)));
        if (from == to)
            QCOMPARE(ours, picture);
    }

    void otherFormatsAndNothing()
    {
        QImage withAlpha(20, 10, QImage::Format_ARGB32);
        withAlpha.fill(QColor(10, 200, 30));
        const QImage ours = enlarged(withAlpha, QSize(60, 30));
        QCOMPARE(ours.format(), QImage::Format_RGB32);
        QCOMPARE(ours.pixelColor(59, 29), QColor(10, 200, 30));
        QVERIFY(enlarged(QImage(), QSize(10, 10)).isNull());
        QVERIFY(enlarged(withAlpha, QSize()).isNull());
    }
};

QTEST_GUILESS_MAIN(TestEnlarge)
#include "tst_enlarge.moc"
