#pragma once

#include "providers/image_loader.h"
#include "services/endpoints.h"
#include "services/local_db_service.h"
#include "services/token_store.h"

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

class EventProvider;
class GalleryProvider;
class GalleryScreen;
class SendFlow;
class GalleryState;
class MainScreen;
class OrderProvider;
class PhotoIdentityIndex;
class PhotoSetProvider;
class SignInDialogs;
class SignInState;

// Owns what the whole program shares: the settings, the link database, the
// state objects every screen reads, and the main window.
class Application : public QObject
{
    Q_OBJECT
public:
    static constexpr auto title = "квирл";

    Application(Endpoints endpoints, QString databasePath, TokenStore tokenStore = TokenStore(),
                QObject *parent = nullptr);
    ~Application() override;

    // How the gallery's tiles are loaded: the camera's embedded preview
    // first, then the picture decoded at the size it is drawn, kept in a
    // cache sized for the largest screen there is (thumbnailCacheBytes).
    static ImageLoader::Options thumbnailLoaderOptions();
    // The tile cache for a screen of `pixels` device pixels: room for what
    // the grid keeps at hand, the screen in view and one above and below it,
    // at the largest tiles.
    static qint64 thumbnailCacheBytes(QSize pixels);

    // The light theme with the brand accent and the program's own font.
    static void applyTheme();

    // What the process sets before any window: how memory is kept, the names
    // that place the application-data folder, the locale of the toolkit's
    // texts, the theme.
    static void prepareProcess();

    // Prepares the database, sets up and shows the window. A failure to
    // prepare the database stops start-up: the window is never shown.
    QCoro::Task<Status> start();

    MainScreen *mainScreen() const { return m_mainScreen.get(); }
    LocalDbService &database() { return m_database; }
    GalleryProvider *galleryProvider() const { return m_galleryProvider.get(); }
    OrderProvider *orderProvider() const { return m_orderProvider.get(); }
    PhotoSetProvider *photoSetProvider() const { return m_photoSetProvider.get(); }
    EventProvider *eventProvider() const { return m_eventProvider.get(); }
    PhotoIdentityIndex *photoIdentity() const { return m_photoIdentity.get(); }
    GalleryScreen *galleryScreen() const { return m_galleryScreen; }
    SignInState *signIn() const { return m_signIn.get(); }
    SendFlow *sendFlow() const { return m_sendFlow; }

protected:
    // Holds back the window's close until a delivery under way has been
    // stopped (or the photographer chose to go on) and the link writes
    // issued so far are in the file, each within its time limit.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createStateObjects();
    QCoro::Task<> closeWhenSafe();

    Endpoints m_endpoints;
    TokenStore m_tokenStore;
    LocalDbService m_database;
    std::unique_ptr<GalleryProvider> m_galleryProvider;
    std::unique_ptr<OrderProvider> m_orderProvider;
    std::unique_ptr<PhotoSetProvider> m_photoSetProvider;
    std::unique_ptr<EventProvider> m_eventProvider;
    std::unique_ptr<ImageLoader> m_thumbnails;
    std::unique_ptr<PhotoIdentityIndex> m_photoIdentity;
    std::unique_ptr<GalleryState> m_galleryState;
    // The dialogs before the state that asks for them, so they outlive it.
    std::unique_ptr<SignInDialogs> m_signInDialogs;
    std::unique_ptr<SignInState> m_signIn;
    // Last: the screens go before the state they show.
    std::unique_ptr<MainScreen> m_mainScreen;
    GalleryScreen *m_galleryScreen = nullptr; // owned by the main screen
    SendFlow *m_sendFlow = nullptr;           // owned by the gallery screen
    bool m_closing = false;                   // a close is being prepared
    bool m_mayClose = false;                  // it is ready: let the next close through
};
