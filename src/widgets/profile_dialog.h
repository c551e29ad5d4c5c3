#pragma once

#include "models/user_profile.h"

#include <QDialog>
#include <QStringList>

class QPushButton;

// The signed-in user's profile: one line per known fact, a sign-out button
// and "ОК". Signing out may fail, so "Выйти" only asks for it; whoever signs
// out closes the dialog once that is done. "Открыть журнал" asks for the log
// folder to be shown, for the photographer to send a day's file.
class ProfileDialog : public QDialog
{
    Q_OBJECT
public:
    ProfileDialog(QWidget *parent, const UserProfile &profile);

    // The lines the dialog shows for a profile.
    static QStringList lines(const UserProfile &profile);

    QPushButton *signOutButton() const { return m_signOut; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *openLogButton() const { return m_openLog; }

Q_SIGNALS:
    void signOutRequested();
    void openLogRequested();

private:
    QPushButton *m_openLog = nullptr;
    QPushButton *m_signOut = nullptr;
    QPushButton *m_ok = nullptr;
};
