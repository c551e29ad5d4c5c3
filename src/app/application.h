#pragma once

#include "services/endpoints.h"
#include "services/local_db_service.h"

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

class MainScreen;

// Owns what the whole program shares: the settings, the link database and
// the main window.
class Application : public QObject
{
    Q_OBJECT
public:
    static constexpr auto title = "квирл";

    Application(Endpoints endpoints, QString databasePath, QObject *parent = nullptr);
    ~Application() override;

    // The light theme with the brand accent.
    static void applyTheme();

    // Prepares the database, sets up and shows the window. A failure to
    // prepare the database stops start-up: the window is never shown.
    QCoro::Task<Status> start();

    MainScreen *mainScreen() const { return m_mainScreen.get(); }
    LocalDbService &database() { return m_database; }

private:
    Endpoints m_endpoints;
    LocalDbService m_database;
    std::unique_ptr<MainScreen> m_mainScreen;
};
