#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

// The band above the grid that says the ticks of the shown photos were made
// where the photos lay before (a folder moved or renamed, files renamed),
// and offers to carry them over: "Перенести сюда" or "Не переносить".
class MovedFolderBand : public QFrame
{
    Q_OBJECT
public:
    explicit MovedFolderBand(QWidget *parent = nullptr);

    // "Отметки для этих фото остались в папке «D:\Фото\DCIM»: 214 фото, 9 заказов"
    static QString text(const QString &folder, int photos, int orders);

    // Shows the band for photos whose ticks stayed with `fromFolder`.
    void showFor(const QString &fromFolder, int photos, int orders);
    // While the ticks are carried over, neither button reacts.
    void setBusy(bool busy);

    QLabel *textLabel() const { return m_text; }
    QPushButton *moveButton() const { return m_move; }
    QPushButton *keepButton() const { return m_keep; }

Q_SIGNALS:
    void moveRequested();
    void keepRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateText();

    QLabel *m_text = nullptr;
    QPushButton *m_move = nullptr;
    QPushButton *m_keep = nullptr;
    QString m_folder;
    int m_photos = 0;
    int m_orders = 0;
};
