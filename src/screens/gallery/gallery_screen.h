#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class EventPicker;
class EventProvider;
class GalleryProvider;
class GalleryState;
class ImageGrid;
class ImageGridModel;
class ImageLoader;
class MovedFolderBand;
class PhotoIdentityIndex;
class OrderFilterRow;
class OrderProvider;
class PhotoSetProvider;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class SegmentedControl;

// The photographer's working area, left of the orders panel: the top bar,
// the toolbar (event picker, send, folder and the folder's path), the order
// filter row, the thumbnail size control and the grid, or the welcome while
// no folder is chosen. The grid follows the order chosen in the panel: its
// photos show as marked, and a tap on a tile adds the photo to that order or
// takes it out, written through to the link database at once.
class GalleryScreen : public QWidget
{
    Q_OBJECT
public:
    struct Shared
    {
        GalleryProvider &gallery;
        OrderProvider &orders;
        EventProvider &events;
        PhotoSetProvider &photoSets;
        GalleryState &state;
        ImageLoader &thumbnails;
        // What the photos' fingerprints say: ticks left behind in a folder
        // the photos moved from. None: nothing is said.
        PhotoIdentityIndex *identity = nullptr;
    };

    // The logo and the account button are made by their owners and placed
    // in the top bar.
    GalleryScreen(Shared shared, QWidget *logo, QWidget *accountButton, QWidget *parent = nullptr);

    // "D:\Photos\2024\Weddings\Ivanov" → "D:\Photos...Weddings\Ivanov"; paths
    // of at most four backslash-separated pieces, and paths with forward
    // slashes, stay whole.
    static QString formatFolderPath(const QString &path);
    // What the folder chip shows of a folder as the dialog gave it, with the
    // platform's separator.
    static QString shownFolderPath(const QString &folder, QChar separator);

    EventPicker *eventPicker() const { return m_eventPicker; }
    QPushButton *sendButton() const { return m_sendButton; }
    QPushButton *folderButton() const { return m_folderButton; }
    QLabel *folderPath() const { return m_folderPath; }
    // How often the grid was worked out, for tests.
    int gridRefreshes() const { return m_gridRefreshes; }
    OrderFilterRow *filterRow() const { return m_filterRow; }
    SegmentedControl *sizeControl() const { return m_sizeControl; }
    ImageGrid *grid() const { return m_grid; }
    ImageGridModel *gridModel() const { return m_model; }
    QStackedWidget *gridArea() const { return m_gridArea; }
    QWidget *welcome() const { return m_welcome; }
    QLabel *emptyText() const { return m_emptyText; }

    // Whether the workspace counts as signed in; the sign-in state sets it.
    void setSignedIn(bool signedIn);

    // Places the strip of a delivery put out of the way in the top bar; the
    // logo and the title step aside while it shows.
    void setDeliveryStrip(QWidget *strip);
    // The line under the grid that says why a tap changed nothing; it
    // clears itself after a few seconds.
    void showNotice(const QString &text);
    QLabel *notice() const { return m_notice; }
    MovedFolderBand *movedFolderBand() const { return m_movedBand; }

    // Opens the full-size preview on the shown photos at `index`.
    void showImagePreview(int index, const QStringList &paths);

Q_SIGNALS:
    void sendRequested();
    // The full-size preview was asked for; the window opens it.
    void previewRequested(const QStringList &paths, int index);

private:
    QWidget *makeTopBar(QWidget *logo, QWidget *accountButton);
    QWidget *makeToolbar();
    QWidget *makeWelcome();
    void refreshFolderPath();
    void scheduleGridRefresh();
    void refreshGridArea();
    void followPanelOrder();
    void tapTile(int row);
    void tapRange(int from, int to);
    void refreshMovedFolderBand();
    void moveTicksHere();

    void logBuild() const;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Whether a delivery holds the panel's order, or ticks are being
    // carried over; says so under the grid.
    bool tapRefused(const QString &orderId);

    Shared m_shared;
    bool m_signedIn = false;
    std::optional<QString> m_lastSelectedOrderId;
    EventPicker *m_eventPicker = nullptr;
    QPushButton *m_sendButton = nullptr;
    QPushButton *m_folderButton = nullptr;
    QFrame *m_folderChip = nullptr;
    QLabel *m_folderPath = nullptr;
    static constexpr int s_folderChipWidth = 220;
    bool m_gridRefreshPending = false;
    int m_gridRefreshes = 0;
    QStringList m_anchorContext; // folder, chip and panel order of the range anchor
    OrderFilterRow *m_filterRow = nullptr;
    MovedFolderBand *m_movedBand = nullptr;
    bool m_movingTicks = false;
    SegmentedControl *m_sizeControl = nullptr;
    QStackedWidget *m_gridArea = nullptr;
    QWidget *m_welcome = nullptr;
    QLabel *m_emptyText = nullptr;
    ImageGrid *m_grid = nullptr;
    ImageGridModel *m_model = nullptr;
    QWidget *m_topBar = nullptr;
    QWidget *m_heading = nullptr; // the logo and the title
    QWidget *m_strip = nullptr;
    QLabel *m_notice = nullptr;
    QTimer *m_noticeTimer = nullptr;
};
