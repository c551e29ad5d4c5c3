#pragma once

#include "delivery/send_progress.h"

#include <QDialog>

class QLabel;
class QProgressBar;

// Shows a delivery run as it goes: a bar, the run's status line, the share
// done with the photo count and the order being worked on. The run has no
// cancel, so the dialog has no buttons and neither Escape nor the window's
// close button closes it; its owner does, with dismiss().
class SendProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SendProgressDialog(QWidget *parent);

    void setProgress(const SendProgress &progress);
    void dismiss();

    // The bar's fill, 0..1 (a fraction outside it or not a number is clamped).
    static double clampedFraction(double progress);
    static QString statusLine(const QString &status);
    static QString percentLine(const SendProgress &progress);

    QString statusText() const;
    QString percentText() const;
    QString orderText() const; // empty while no order is set
    double barFraction() const;

public Q_SLOTS:
    void reject() override;

private:
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_percent = nullptr;
    QLabel *m_order = nullptr;
    bool m_dismissing = false;
};
