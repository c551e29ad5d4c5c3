#pragma once

#include <QPushButton>
#include <QTimer>

// The orders panel's refresh button: filled with the accent colour, a white
// refresh icon and text, or a small white spinner while busy.
class RefreshButton : public QPushButton
{
    Q_OBJECT
public:
    explicit RefreshButton(QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_busy = false;
    int m_spinnerAngle = 0;
    QTimer m_spinner;
};
