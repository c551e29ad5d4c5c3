#include "application.h"

#include "app/first_frame.h"
#include "app/window_frame.h"
#include "delivery/delivery_run.h"
#include "delivery/demo_image.h"
#include "platform/folder_dialog.h"
#include "platform/sleep_inhibitor.h"
#include "providers/event_provider.h"
#include "providers/gallery_provider.h"
#include "providers/order_provider.h"
#include "providers/image_loader.h"
#include "providers/photo_identity_index.h"
#include "providers/photo_set_provider.h"
#include "imaging/thumbnail_decoder.h"
#include "screens/gallery/gallery_screen.h"
#include "providers/gallery_state.h"
#include "providers/sign_in_state.h"
#include "screens/sign_in_dialogs.h"
#include "screens/account_button.h"
#include "screens/preview/image_preview.h"
#include "widgets/vornel_logo.h"
#include "screens/main_screen.h"
#include "screens/orders/orders_panel.h"
#include "screens/send/send_flow.h"
#include "common/log.h"
#include "common/signal_wait.h"
#include "common/start_task.h"
#include "widgets/colors.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QLocale>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <qcoro/qcorofuture.h>

#include <algorithm>

using namespace Qt::StringLiterals;

Application::Application(Endpoints endpoints, QString databasePath, TokenStore tokenStore, QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_tokenStore(std::move(tokenStore))
    , m_database(std::move(databasePath))
{
}

Application::~Application() = default;

bool Application::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == m_mainScreen.get() && !m_mayClose) {
        event->ignore();
        if (!m_closing) {
            m_closing = true;
            startTask(closeWhenSafe());
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> Application::closeWhenSafe()
{
    QPointer self(this);
    bool close = true;
    if (m_sendFlow)
        close = co_await m_sendFlow->stopBeforeClose();
    if (!self)
        co_return;
    if (!close) {
        m_closing = false;
        co_return;
    }
    // Ticks written through without waiting, and what a stopped run
    // recorded, reach the file before the process ends.
    const QFuture<Status> written = m_database.flush();
    QFutureWatcher<Status> watcher;
    watcher.setFuture(written);
    if (!written.isFinished())
        co_await waitForSignal(&watcher, &QFutureWatcherBase::finished, std::chrono::seconds(10));
    if (!self)
        co_return;
    if (!written.isFinished())
        logLine(u"⚠️ [UI] Записи выбора фото не сохранились за 10 с; программа закрывается"_s);
    else
        logLine(u"💾 [UI] Записи выбора фото сохранены; программа закрывается"_s);
    m_mayClose = true;
    if (m_mainScreen)
        m_mainScreen->close();
}

void Application::prepareProcess()
{
#if defined(__GLIBC__)
    // Pictures come and go by the megabyte on the loader's workers. glibc
    // hands such blocks back to the system when they are freed and maps fresh
    // ones for the next picture, whose first touch of every page costs a good
    // part of decoding a tile; blocks kept in the heap are reused without it.
    // Larger ones (a full-size preview) still go back at once.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
    // These make the application-data folder <roaming>/Vornel/kvirl on
    // Windows, where the link database lives.
    QCoreApplication::setOrganizationName(u"Vornel"_s);
    QCoreApplication::setApplicationName(u"kvirl"_s);
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(title));
    // The toolkit's own texts stay in US English; every text of the program
    // itself is Russian.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    applyTheme();
}

void Application::applyTheme()
{
    // The interface font ships inside the program: the desktop's own default
    // may be anything, even a monospace face on a bare machine.
    const int regular = QFontDatabase::addApplicationFont(u":/fonts/LiberationSans-Regular.ttf"_s);
    QFontDatabase::addApplicationFont(u":/fonts/LiberationSans-Bold.ttf"_s);
    if (const QStringList families = QFontDatabase::applicationFontFamilies(regular); !families.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamilies({families.first()});
        QApplication::setFont(font);
    } else {
        logLine(u"⚠️ [UI] Встроенный шрифт не загрузился, остаётся системный"_s);
    }

    // One look on every platform, light whatever the desktop's own scheme.
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor::fromRgba(Colors::groupedBackground));
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor::fromRgba(Colors::grey));
    palette.setColor(QPalette::Highlight, Colors::accentColor);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Colors::accentColor);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor::fromRgba(Colors::disabledGrey));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(Colors::disabledGrey));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromRgba(Colors::disabledGrey));
    QApplication::setPalette(palette);
}

void Application::createStateObjects()
{
    // The folder dialog opens over the main window, made after this.
    m_galleryProvider = std::make_unique<GalleryProvider>([this] { return chooseFolder(m_mainScreen.get()); });
    m_orderProvider = std::make_unique<OrderProvider>(OrderService(m_endpoints));
    startTask(m_orderProvider->loadOrders()); // nothing to load until an event is picked
    // Its choices are read from the link database once the window shows.
    m_photoSetProvider = std::make_unique<PhotoSetProvider>(m_database);
    m_eventProvider = std::make_unique<EventProvider>(m_endpoints, m_tokenStore);
    m_orderProvider->followEvents(*m_eventProvider);
}

ImageLoader::Options Application::thumbnailLoaderOptions()
{
    ImageLoader::Options options;
    QSize largest;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QSize pixels = (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
        if (qint64(pixels.width()) * pixels.height() > qint64(largest.width()) * largest.height())
            largest = pixels;
    }
    options.cacheBytes = thumbnailCacheBytes(largest);
    options.fileDecoder = &ThumbnailDecoder::decode;
    options.previewDecoder = &ThumbnailDecoder::embeddedPreview;
    return options;
}

qint64 Application::thumbnailCacheBytes(QSize pixels)
{
    // A window filling the screen, with the largest tiles: two columns, so a
    // tile is at most half the width high. The grid keeps three screens'
    // height of rows, and the rows cut by its top and bottom edges add up to
    // two tiles' height more. A picture is cut to its tile: 4 bytes for
    // each of the tile's pixels.
    const qint64 width = std::max(0, pixels.width());
    const qint64 rows = 3 * qint64(std::max(0, pixels.height())) + width;
    const qint64 needed = width * rows * 4;
    constexpr qint64 least = 256LL * 1024 * 1024;
    constexpr qint64 most = 1024LL * 1024 * 1024;
    return std::clamp(needed, least, most);
}

QCoro::Task<Status> Application::start()
{
    const Status prepared = co_await m_database.init();
    if (!prepared)
        co_return prepared;

    createStateObjects();
    m_thumbnails = std::make_unique<ImageLoader>(thumbnailLoaderOptions());
    // Fingerprints are read while the screen's tiles are not waiting for the
    // disk.
    m_photoIdentity = std::make_unique<PhotoIdentityIndex>(*m_galleryProvider, m_database);
    m_photoIdentity->setBusyCheck([loader = m_thumbnails.get()] { return loader->hasPendingInView(); });
    connect(m_thumbnails.get(), &ImageLoader::imageReady, m_photoIdentity.get(), &PhotoIdentityIndex::busyMayHaveEnded);
    m_photoSetProvider->followTwins(*m_photoIdentity);
    m_galleryState = std::make_unique<GalleryState>(m_endpoints, *m_orderProvider, *m_photoSetProvider);
    m_signInDialogs = std::make_unique<SignInDialogs>(
            systemUrlLauncher(std::chrono::milliseconds(800),
                              {SignInState::appLink(m_endpoints.telegramBotName).scheme()}),
            nullptr);
    m_signIn = std::make_unique<SignInState>(m_endpoints, m_tokenStore, *m_eventProvider, *m_orderProvider,
                                             *m_signInDialogs);
    m_galleryScreen = new GalleryScreen({*m_galleryProvider, *m_orderProvider, *m_eventProvider, *m_photoSetProvider,
                                         *m_galleryState, *m_thumbnails, m_photoIdentity.get()},
                                        new VornelLogo(24, false), new AccountButton(*m_signIn));
    m_mainScreen = std::make_unique<MainScreen>(m_galleryScreen, new OrdersPanel(*m_orderProvider));
    m_signInDialogs->setWindow(m_mainScreen.get());
    connect(m_signIn.get(), &SignInState::changed, m_galleryScreen,
            [this] { m_galleryScreen->setSignedIn(m_signIn->isAuthenticated()); });
    m_sendFlow = new SendFlow(m_galleryScreen, *m_orderProvider, *m_photoSetProvider, *m_galleryState, [this] {
        const GalleryState *state = m_galleryState.get();
        return std::make_unique<DeliveryRun>(
                m_endpoints, *m_orderProvider, *m_photoSetProvider,
                [state](const QString &orderId) { return state->orderHasSentPhotos().value(orderId, false); },
                &DemoImage::prepare);
    });
    m_galleryScreen->setDeliveryStrip(m_sendFlow->strip());
    // A laptop that sleeps in the middle of an order stalls every upload.
    auto *awake = new SleepInhibitor(m_sendFlow);
    m_sendFlow->setKeepAwake([awake](bool on) {
        if (on)
            awake->acquire(u"Отправка фото заказчикам"_s);
        else
            awake->release();
    });
    connect(m_galleryScreen, &GalleryScreen::sendRequested, m_sendFlow,
            [this] { startTask(m_sendFlow->selectOrdersAndSend()); });
    connect(m_galleryScreen, &GalleryScreen::previewRequested, m_mainScreen.get(),
            [this](const QStringList &paths, int index) {
                ImagePreviewScreen::open(m_mainScreen.get(), paths, index);
            });
    QWidget &window = *m_mainScreen;
    window.installEventFilter(this);
    window.setWindowTitle(QString::fromUtf8(title));
    window.setMinimumSize(1024, 768);
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

    // The screen that will hold the window; without one the platform's
    // default frame stays.
    if (const QScreen *screen = window.screen()) {
        const QRectF frame = initialWindowFrame(QRectF(screen->geometry()));
        window.setGeometry(frame.toRect());
    }
    window.show();
    // Neither a long history of choices nor the keychain may hold back the
    // window's first look: reading them waits for it. Nothing can be chosen
    // before it anyway. Then the workspace finds out whether someone is
    // signed in.
    runAfterFirstFrame(&window, [this] {
        startTask(m_photoSetProvider->loadPhotoSets());
        startTask(m_signIn->checkInitialAuth());
    });
    co_return Status();
}
