#pragma once

#include <QPushButton>

class SignInState;

// The account button of the top bar: "Профиль" with a person in green while
// signed in, "Войти" with a paper plane in the brand blue otherwise. It shows
// the sign-in state as it changes and hands each press to it. The state must
// outlive the button.
class AccountButton : public QPushButton
{
    Q_OBJECT
public:
    explicit AccountButton(SignInState &signIn, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    SignInState &m_signIn;
    bool m_signedIn = false;
};
