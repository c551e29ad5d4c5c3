/*
 * Tests the logo widget as built and painted: building logs exactly a size line and a load-attempt
 * line, and painting logs nothing. Whatever size and text flag are passed, the widget keeps a
 * fixed 24 by 24 box and the same drawing. The bundled image is drawn in a round tile, while a
 * missing or unreadable image gives an accent tile with a white icon and an error line. The
 * painted helper renders the widget offscreen with its shadow effect off and then restores it, and
 * near compares colours channel by channel. A temporary directory holds the broken files that the
 * fallback rows point at.
 */
#include "common/log.h"
#include "widgets/colors.h"
#include "widgets/vornel_logo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The load line for the default asset; the logged path has no ":/" prefix (compare the missing
// resource row).
const QString s_tryLine = u"Пытаюсь загрузить: assets/images/kvirl_logo.png"_s;
const QString s_errorPrefix = u"Ошибка загрузки логотипа: "_s;

// The logo as painted at a pixel ratio, without the shadow around it.
QImage painted(VornelLogo &logo, qreal ratio = 1.0)
{
    // The shadow is turned off only for the render, and the scope guard puts back its earlier
    // enabled state on return.
    QGraphicsEffect *shadow = logo.graphicsEffect();
    const bool hadShadow = shadow && shadow->isEnabled();
    if (shadow)
        shadow->setEnabled(false);
    const auto restore = qScopeGuard([&] {
        if (shadow)
            shadow->setEnabled(hadShadow);
    });
    // The pixmap has side times ratio device pixels and paints in logical points, so a ratio of 4
    // gives the 96 by 96 image checked in drawsTheAsset.
    QPixmap pixmap(QSize(VornelLogo::side, VornelLogo::side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // An empty region renders the whole widget; without DrawWindowBackground, the transparent fill
    // shows through wherever the logo does not paint.
    logo.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    // ARGB32 makes pixelColor return unpremultiplied channel values.
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// True when all four channels, alpha included, differ by at most tolerance; the bound itself
// counts as near.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace

class TestVornelLogo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void buildLogsTwoLines_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<bool>("showText");
        QTest::addColumn<QString>("line");
        // The size is logged with one decimal, even when it is whole.
        QTest::newRow("the header's") << 24.0 << false << u"VornelLogo build: size=24.0, showText=false"_s;
        QTest::newRow("fraction, with text") << 24.5 << true << u"VornelLogo build: size=24.5, showText=true"_s;
        QTest::newRow("zero") << 0.0 << false << u"VornelLogo build: size=0.0, showText=false"_s;
        QTest::newRow("large") << 1200.0 << true << u"VornelLogo build: size=1200.0, showText=true"_s;
    }

    // Two lines when the logo is made, none when it paints.
    void buildLogsTwoLines()
    {
        QFETCH(qreal, size);
        QFETCH(bool, showText);
        QFETCH(QString, line);
        LogCapture log;
        VornelLogo logo(size, showText);
        QCOMPARE(log.lines(), (QStringList{line, s_tryLine}));
        QVERIFY(!logo.isFallback());
        // The drawing is the same whatever the size and flag say.
        QCOMPARE(logo.size(), QSize(24, 24));
        QCOMPARE(logo.sizeHint(), QSize(24, 24));
        // Equal minimum and maximum sizes mean the widget cannot be resized by a layout.
        QCOMPARE(logo.minimumSize(), logo.maximumSize());
        painted(logo);
        painted(logo, 2.0);
        // Painting at ratios 1 and 2 added no lines to the two logged at build time.
        QCOMPARE(log.lines().size(), 2);
    }

    void sameDrawingForEverySize()
    {
        VornelLogo header(24, false);
        VornelLogo other(64, true);
        // Pixel-for-pixel equal images, despite the different size and text flag.
        QCOMPARE(painted(header), painted(other));
    }

    // The brand mark, cut to the round tile: transparent corners, the blue
    // field at the rim, the white barrel of the lens inside.
    void drawsTheAsset()
    {
        VornelLogo logo(24, false);
        const QImage image = painted(logo, 4.0);
        QCOMPARE(image.size(), QSize(96, 96));
        // The corner pixels (1, 1) and (94, 94) lie outside the round tile of the 96-pixel image.
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(image.pixelColor(94, 94).alpha(), 0);
        // (48, 6) is on the vertical centre line, just inside the top of the rim.
        const QColor rim = image.pixelColor(48, 6);
        QCOMPARE(rim.alpha(), 255);
        QVERIFY2(rim.blue() > rim.red() + 40 && rim.red() < 60, qPrintable(rim.name()));
        // The lens barrel, a white ring 80 / 256 of the side from the centre.
        const QColor barrel = image.pixelColor(48, 48 - 30);
        QVERIFY2(near(barrel, Qt::white, 30), qPrintable(barrel.name()));
    }

    void fallsBackToTheAccentTile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logged");
        const auto write = [this](const QString &name, const QByteArray &bytes) {
            const QString path = m_dir.filePath(name);
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
            return path;
        };
        // A resource path that does not exist; the log line shows it without the ":/".
        QTest::newRow("missing resource")
                << u":/assets/images/no_such_logo.png"_s << u"assets/images/no_such_logo.png"_s;
        const QString junk = write(u"junk.png"_s, "definitely not a picture");
        // The junk and empty files are logged under their full path unchanged.
        QTest::newRow("junk file") << junk << junk;
        const QString empty = write(u"empty.png"_s, {});
        QTest::newRow("empty file") << empty << empty;
    }

    void fallsBackToTheAccentTile()
    {
        QFETCH(QString, path);
        QFETCH(QString, logged);
        LogCapture log;
        VornelLogo logo(24, false, path);
        QVERIFY(logo.isFallback());
        const QStringList lines = log.lines();
        // Three lines: the build line, the load attempt, and the error.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), u"VornelLogo build: size=24.0, showText=false"_s);
        QCOMPARE(lines.at(1), u"Пытаюсь загрузить: "_s + logged);
        QVERIFY2(lines.at(2).startsWith(s_errorPrefix), qPrintable(lines.at(2)));
        QVERIFY2(lines.at(2).size() > s_errorPrefix.size(), "the error follows the prefix");

        const QImage image = painted(logo, 4.0);
        const QColor accent = QColor::fromRgba(Colors::accent);
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
        // (48, 8) and (8, 48) lie inside the tile near its top and left edges, where only the
        // accent colour is painted.
        QVERIFY(near(image.pixelColor(48, 8), accent, 2));
        QVERIFY(near(image.pixelColor(8, 48), accent, 2));
        // The white photo icon, 12 of the 24 in the middle.
        int white = 0;
        // The central 48 by 48 device pixels (12 by 12 points at ratio 4) hold 2304 pixels, and
        // more than 150 of them must be near white.
        for (int y = 24; y < 72; ++y) {
            for (int x = 24; x < 72; ++x)
                white += near(image.pixelColor(x, y), Qt::white, 40) ? 1 : 0;
        }
        QVERIFY2(white > 150, qPrintable(QString::number(white)));
        QCOMPARE(logo.size(), QSize(24, 24));
    }

    // The shadow falls outside the 24 x 24 box, below it more than above.
    void shadowFallsOutsideTheBox()
    {
        QWidget row;
        // A white background, so that any shadow shows as a drop in grey level.
        row.setAutoFillBackground(true);
        QPalette palette = row.palette();
        palette.setColor(QPalette::Window, Qt::white);
        row.setPalette(palette);
        row.resize(80, 80);
        auto *logo = new VornelLogo(24, false, VornelLogo::defaultAssetPath(), &row);
        // The box spans 28 to 52; the samples below are 2 pixels under its bottom edge (y 54), 3
        // pixels over its top edge (y 25), and a far corner that must stay pure white.
        logo->move(28, 28);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QImage image = row.grab().toImage();
        const int below = qGray(image.pixel(40, 28 + 24 + 2));
        const int above = qGray(image.pixel(40, 28 - 3));
        const int far = qGray(image.pixel(2, 2));
        QCOMPARE(far, 255);
        QVERIFY2(below < 252, qPrintable(QString::number(below)));
        QVERIFY2(below < above, qPrintable(u"%1 %2"_s.arg(below).arg(above)));
    }

    void screenshots()
    {
        // Pictures of the logo for people to look at: set KVIRL_SCREENSHOT_DIR.
        const QString folder = qEnvironmentVariable("KVIRL_SCREENSHOT_DIR");
        // Without the variable, the test is skipped rather than failed.
        if (folder.isEmpty())
            QSKIP("KVIRL_SCREENSHOT_DIR is not set");
        QDir().mkpath(folder);
        for (const bool fallback : {false, true}) {
            QWidget header;
            header.setAutoFillBackground(true);
            QPalette palette = header.palette();
            palette.setColor(QPalette::Window, Qt::white);
            header.setPalette(palette);
            auto *layout = new QHBoxLayout(&header);
            layout->setContentsMargins(16, 12, 16, 12);
            layout->addWidget(
                    new VornelLogo(24, false, fallback ? u":/missing.png"_s : VornelLogo::defaultAssetPath()));
            auto *title = new QLabel(u"квирл"_s);
            QFont font = title->font();
            font.setPixelSize(18);
            font.setWeight(QFont::DemiBold);
            title->setFont(font);
            title->setStyleSheet(u"color: #0D3B66"_s);
            layout->addWidget(title);
            layout->addStretch();
            header.resize(240, 48);
            header.show();
            QVERIFY(QTest::qWaitForWindowExposed(&header));
            const QString name = fallback ? u"logo-fallback"_s : u"logo"_s;
            QVERIFY(header.grab().save(folder + u"/"_s + name + u"-header.png"_s));
            // Enlarged: painted at eight device pixels a point.
            QVERIFY(painted(*header.findChild<VornelLogo *>(), 8.0).save(folder + u"/"_s + name + u"-x8.png"_s));
        }
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestVornelLogo)
#include "tst_vornel_logo.moc"
