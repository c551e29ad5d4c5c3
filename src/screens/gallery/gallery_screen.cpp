#include "gallery_screen.h"

#include "common/log.h"
#include "common/start_task.h"
#include "providers/gallery_provider.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "screens/gallery/event_picker.h"
#include "providers/gallery_state.h"
#include "screens/gallery/image_grid.h"
#include "screens/gallery/image_grid_model.h"
#include "screens/gallery/moved_folder_band.h"
#include "providers/photo_identity_index.h"
#include "screens/gallery/order_filter_row.h"
#include "widgets/colors.h"
#include "widgets/icons.h"
#include "widgets/plain_tooltip.h"
#include "widgets/segmented_control.h"

#include <QHBoxLayout>
#include <QDir>
#include <QFrame>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

int columnsFor(ThumbnailSize size)
{
    switch (size) {
    case ThumbnailSize::Small:
        return 5;
    case ThumbnailSize::Medium:
        return 3;
    case ThumbnailSize::Large:
        return 2;
    }
    return 3;
}

QPushButton *toolButton(const QString &text, IconKind icon, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setIcon(drawnIcon(icon, Colors::accentColor, 20));
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    button->setMinimumHeight(40);
    button->setStyleSheet(
            u"QPushButton { color: #0D3B66; background: #F2F2F7; border: 1px solid #E5E5EA; border-radius: 10px;"
            " padding: 0 14px; font-weight: 600; }"
            "QPushButton:hover { background: #E9E9EF; } QPushButton:pressed { background: #DEDEE4; }"
            "QPushButton:focus { border: 2px solid #007AFF; }"_s);
    return button;
}

QLabel *label(const QString &text, int pixels, const QColor &colour, QFont::Weight weight, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    l->setFont(f);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

} // namespace

GalleryScreen::GalleryScreen(Shared shared, QWidget *logo, QWidget *accountButton, QWidget *parent)
    : QWidget(parent)
    , m_shared(shared)
{
    setObjectName(u"gallery"_s);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(8);
    column->addWidget(makeTopBar(logo, accountButton));
    column->addWidget(makeToolbar());
    m_filterRow = new OrderFilterRow(m_shared.orders, m_shared.state, this);
    column->addWidget(m_filterRow);

    m_sizeControl = new SegmentedControl({u"Мелкие"_s, u"Средние"_s, u"Крупные"_s}, this);
    m_sizeControl->setObjectName(u"sizeControl"_s);
    column->addWidget(m_sizeControl, 0, Qt::AlignLeft);

    m_movedBand = new MovedFolderBand(this);
    column->addWidget(m_movedBand);

    m_gridArea = new QStackedWidget(this);
    m_welcome = makeWelcome();
    m_gridArea->addWidget(m_welcome);
    m_emptyText = label(u"В выбранной папке не найдено изображений."_s, 16, QColor::fromRgba(Colors::text),
                        QFont::Normal, m_gridArea);
    m_gridArea->addWidget(m_emptyText);
    m_grid = new ImageGrid(&m_shared.thumbnails, m_gridArea);
    m_model = new ImageGridModel(m_shared.gallery, m_shared.orders, m_shared.photoSets, m_shared.state, this);
    m_grid->setModel(m_model);
    m_gridArea->addWidget(m_grid);
    column->addWidget(m_gridArea, 1);
    m_notice = label(QString(), 13, QColor::fromRgba(Colors::secondaryText), QFont::Normal, this);
    m_notice->setObjectName(u"statusLine"_s);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAccessibleName(u"Состояние"_s);
    m_notice->hide();
    column->addWidget(m_notice);
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    m_noticeTimer->setInterval(std::chrono::seconds(5));
    connect(m_noticeTimer, &QTimer::timeout, m_notice, &QLabel::hide);

    connect(m_sizeControl, &SegmentedControl::chosen, this,
            [this](int index) { m_shared.gallery.setThumbnailSize(ThumbnailSize(index)); });
    connect(m_grid, &ImageGrid::tapped, this, &GalleryScreen::tapTile);
    connect(m_grid, &ImageGrid::rangeTapped, this, &GalleryScreen::tapRange);
    connect(m_grid, &ImageGrid::previewRequested, this,
            [this](int row) { showImagePreview(row, m_model->shownPaths()); });

    // A tick names the tiles it touched: those repaint at once, and the
    // refresh that follows finds nothing else to do.
    connect(&m_shared.photoSets, &PhotoSetProvider::photosChanged, m_model,
            [this](const QString &, const QStringList &paths) { m_model->photosChanged(paths); });
    connect(&m_shared.gallery, &GalleryProvider::changed, this, &GalleryScreen::refreshFolderPath);
    // However many of them change in one turn of the event loop (a
    // Shift+click ticks a run of photos), the grid is worked out once, after
    // it.
    connect(&m_shared.gallery, &GalleryProvider::changed, this, &GalleryScreen::scheduleGridRefresh);
    connect(&m_shared.orders, &OrderProvider::changed, this, &GalleryScreen::scheduleGridRefresh);
    connect(&m_shared.photoSets, &PhotoSetProvider::changed, this, &GalleryScreen::scheduleGridRefresh);
    connect(&m_shared.state, &GalleryState::changed, this, &GalleryScreen::scheduleGridRefresh);
    connect(m_model, &ImageGridModel::outsideFilesChecked, this, &GalleryScreen::scheduleGridRefresh);
    connect(&m_shared.state, &GalleryState::changed, this, &GalleryScreen::logBuild);
    if (m_shared.identity) {
        connect(m_shared.identity, &PhotoIdentityIndex::changed, this, &GalleryScreen::refreshMovedFolderBand);
        connect(m_movedBand, &MovedFolderBand::moveRequested, this, &GalleryScreen::moveTicksHere);
        connect(m_movedBand, &MovedFolderBand::keepRequested, m_shared.identity, &PhotoIdentityIndex::dismiss);
    }
    refreshFolderPath();
    refreshGridArea();
    logBuild();
}

void GalleryScreen::setSignedIn(bool signedIn)
{
    m_signedIn = signedIn;
    logBuild();
}

void GalleryScreen::logBuild() const
{
    logLine(u"GalleryScreen build called, _isAuthenticated: "_s + (m_signedIn ? u"true"_s : u"false"_s));
}

QWidget *GalleryScreen::makeTopBar(QWidget *logo, QWidget *accountButton)
{
    auto *bar = new QWidget(this);
    bar->setObjectName(u"topBar"_s);
    m_topBar = bar;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The logo and title sit in the middle, the account button at the end;
    // a spacer as wide as the button keeps the middle centred.
    auto *balance = new QWidget(bar);
    row->addWidget(balance);
    m_heading = new QWidget(bar);
    auto *heading = new QHBoxLayout(m_heading);
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(8);
    heading->addStretch();
    if (logo)
        heading->addWidget(logo);
    auto *title = new QLabel(u"квирл"_s, m_heading);
    title->setObjectName(u"title"_s);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Colors::accentColor);
    title->setPalette(palette);
    heading->addWidget(title);
    heading->addStretch();
    row->addWidget(m_heading, 1);
    if (accountButton) {
        row->addWidget(accountButton);
        balance->setFixedWidth(accountButton->sizeHint().width());
    }
    bar->setFixedHeight(44);
    return bar;
}

void GalleryScreen::setDeliveryStrip(QWidget *strip)
{
    if (!strip || m_strip)
        return;
    m_strip = strip;
    auto *row = static_cast<QHBoxLayout *>(m_topBar->layout());
    row->insertWidget(row->indexOf(m_heading) + 1, strip, 1);
    strip->installEventFilter(this);
    m_heading->setVisible(strip->isHidden());
}

bool GalleryScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_strip && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        m_heading->setVisible(event->type() == QEvent::HideToParent);
    return QWidget::eventFilter(watched, event);
}

void GalleryScreen::showNotice(const QString &text)
{
    m_notice->setText(text);
    m_notice->show();
    m_noticeTimer->start();
}

bool GalleryScreen::tapRefused(const QString &orderId)
{
    // Ticks being carried over are read back from the file when done: a
    // tick made meanwhile would be lost from view.
    if (m_movingTicks) {
        showNotice(u"Отметки переносятся, это займёт пару секунд"_s);
        return true;
    }
    if (!m_shared.photoSets.isHeld(orderId))
        return false;
    showNotice(u"Заказ "_s + orderId + u" сейчас отправляется: его фото можно будет менять после отправки"_s);
    return true;
}

QWidget *GalleryScreen::makeToolbar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(u"toolbar"_s);
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(8);
    m_eventPicker = new EventPicker(m_shared.events, m_shared.orders, bar);
    row->addWidget(m_eventPicker);

    // The rest scrolls sideways when the window is narrow.
    auto *scroll = new QScrollArea(bar);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto *strip = new QWidget;
    auto *items = new QHBoxLayout(strip);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(8);
    m_sendButton = toolButton(u"Отправить фото"_s, IconKind::CloudUpload, strip);
    m_sendButton->setObjectName(u"sendButton"_s);
    m_folderButton = toolButton(u"Папка"_s, IconKind::Folder, strip);
    m_folderButton->setObjectName(u"folderButton"_s);
    // The folder chip: a white rounded box with a small grey folder icon and
    // the path.
    m_folderChip = new QFrame(strip);
    m_folderChip->setObjectName(u"folderChip"_s);
    m_folderChip->setMaximumWidth(s_folderChipWidth);
    m_folderChip->setStyleSheet(
            u"QFrame#folderChip { background: white; border: 1px solid #E5E5EA; border-radius: 8px; }"_s);
    auto *chipRow = new QHBoxLayout(m_folderChip);
    chipRow->setContentsMargins(8, 4, 8, 4);
    chipRow->setSpacing(4);
    auto *folderIcon = new QLabel(m_folderChip);
    folderIcon->setPixmap(drawnIcon(IconKind::Folder, Colors::greyColor, 14).pixmap(14, 14));
    chipRow->addWidget(folderIcon);
    m_folderPath = new QLabel(m_folderChip);
    m_folderPath->setObjectName(u"folderPath"_s);
    m_folderPath->setTextFormat(Qt::PlainText); // a folder's name is shown, never interpreted
    m_folderPath->setStyleSheet(u"QLabel { color: #8E8E93; }"_s);
    QFont small = m_folderPath->font();
    small.setPixelSize(12);
    m_folderPath->setFont(small);
    chipRow->addWidget(m_folderPath, 1);
    items->addWidget(m_sendButton);
    items->addWidget(m_folderButton);
    items->addWidget(m_folderChip);
    items->addStretch();
    scroll->setWidget(strip);
    row->addWidget(scroll, 1);

    connect(m_sendButton, &QPushButton::clicked, this, &GalleryScreen::sendRequested);
    connect(m_folderButton, &QPushButton::clicked, this, [this] { startTask(m_shared.gallery.selectFolder()); });
    return bar;
}

QWidget *GalleryScreen::makeWelcome()
{
    auto *page = new QWidget(m_gridArea);
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *icon = new QLabel(page);
    icon->setPixmap(drawnIcon(IconKind::Folder, Colors::greyColor, 64).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(16);
    column->addWidget(label(u"Добро пожаловать в квирл!"_s, 20, Colors::accentColor, QFont::DemiBold, page));
    column->addSpacing(8);
    column->addWidget(label(u"Пожалуйста, выберите папку для просмотра изображений."_s, 16, Colors::greyColor,
                            QFont::Normal, page));
    column->addStretch();
    return page;
}

QString GalleryScreen::shownFolderPath(const QString &folder, QChar separator)
{
    // The folder dialog gives "/" on every platform; the chip shows the
    // platform's own form, which on Windows is what gets shortened.
    QString native = folder;
    if (separator != u'/')
        native.replace(u'/', separator);
    return formatFolderPath(native);
}

QString GalleryScreen::formatFolderPath(const QString &path)
{
    const QStringList pieces = path.split(u'\\');
    if (pieces.size() <= 4)
        return path;
    return pieces.at(0) + u'\\' + pieces.at(1) + u"..."_s + pieces.at(pieces.size() - 2) + u'\\' + pieces.last();
}

void GalleryScreen::refreshFolderPath()
{
    const std::optional<QString> &folder = m_shared.gallery.selectedFolder();
    m_folderChip->setVisible(folder.has_value());
    m_folderPath->setVisible(folder.has_value());
    if (!folder)
        return;
    const QString native = QDir::toNativeSeparators(*folder);
    const QString shown = shownFolderPath(*folder, QDir::separator());
    // Cut at its end to what the chip can hold beside its icon.
    const int room = s_folderChipWidth - 2 - 16 - 14 - 4;
    m_folderPath->setText(m_folderPath->fontMetrics().elidedText(shown, Qt::ElideRight, room));
    m_folderChip->setToolTip(plainToolTip(native));
    m_folderPath->setToolTip(plainToolTip(native));
    m_folderPath->setAccessibleName(u"Папка: "_s + native);
}

void GalleryScreen::scheduleGridRefresh()
{
    if (m_gridRefreshPending)
        return;
    m_gridRefreshPending = true;
    QMetaObject::invokeMethod(this, &GalleryScreen::refreshGridArea, Qt::QueuedConnection);
}

void GalleryScreen::refreshGridArea()
{
    m_gridRefreshPending = false;
    ++m_gridRefreshes;
    // A Shift+click range never reaches back into another folder, chip or
    // panel order.
    const QStringList anchorContext{
            m_shared.gallery.selectedFolder().value_or(QString()), m_shared.state.selectedOrderId().value_or(QString()),
            m_shared.orders.selectedOrder() ? m_shared.orders.selectedOrder()->id() : QString()};
    if (anchorContext != m_anchorContext) {
        m_anchorContext = anchorContext;
        m_grid->resetRangeAnchor();
    }
    followPanelOrder();
    m_sizeControl->setCurrent(int(m_shared.gallery.thumbnailSize()));
    m_grid->setColumns(columnsFor(m_shared.gallery.thumbnailSize()));
    m_model->refresh();
    const std::optional<Order> panel = m_model->panelOrder();
    m_grid->setTapsMark(panel && !panel->isSent());
    if (!m_shared.gallery.selectedFolder())
        m_gridArea->setCurrentWidget(m_welcome);
    else if (m_model->rowCount() == 0)
        m_gridArea->setCurrentWidget(m_emptyText);
    else
        m_gridArea->setCurrentWidget(m_grid);
}

void GalleryScreen::followPanelOrder()
{
    const std::optional<Order> &panel = m_shared.orders.selectedOrder();
    const std::optional<QString> current = panel ? std::optional<QString>(panel->id()) : std::nullopt;
    if (current == m_lastSelectedOrderId)
        return;
    m_lastSelectedOrderId = current;
    // The grid reads the new order's ticks from the photo sets; its state
    // follows after the current event.
    if (!current)
        return;
    QTimer::singleShot(0, this, [this, current] {
        if (const std::optional<Order> &order = m_shared.orders.selectedOrder(); order && order->id() == *current)
            m_shared.state.setOrderHasSentPhotos(*current, order->isSent());
    });
}

void GalleryScreen::tapTile(int row)
{
    const QStringList &shown = m_model->shownPaths();
    if (row < 0 || row >= shown.size())
        return;
    const std::optional<Order> panel = m_model->panelOrder();
    if (!panel) {
        showImagePreview(row, shown);
        return;
    }
    if (panel->isSent() || tapRefused(panel->id()))
        return;
    const QString path = shown.at(row);
    const QString orderId = panel->id();
    QTimer::singleShot(0, this, [this, orderId, path] { m_shared.photoSets.togglePhotoSelection(orderId, path); });
}

void GalleryScreen::tapRange(int from, int to)
{
    const std::optional<Order> panel = m_model->panelOrder();
    if (!panel) {
        tapTile(to);
        return;
    }
    if (panel->isSent() || tapRefused(panel->id()))
        return;
    // Only adds: a photo already chosen stays chosen.
    const QStringList run = m_model->shownPaths().mid(from, to - from + 1);
    const QString orderId = panel->id();
    QTimer::singleShot(0, this, [this, orderId, run] {
        for (const QString &path : run) {
            if (!m_shared.photoSets.selectedPhotos(orderId).contains(path))
                m_shared.photoSets.togglePhotoSelection(orderId, path);
        }
    });
}

void GalleryScreen::refreshMovedFolderBand()
{
    if (m_movingTicks)
        return;
    const std::optional<MovedFolder> moved = m_shared.identity ? m_shared.identity->movedFolder() : std::nullopt;
    if (moved)
        m_movedBand->showFor(moved->fromFolder, moved->photoCount, moved->orderCount);
    else
        m_movedBand->hide();
}

void GalleryScreen::moveTicksHere()
{
    if (!m_shared.identity || m_movingTicks)
        return;
    m_movingTicks = true;
    m_movedBand->setBusy(true);
    // Orders a delivery holds keep their paths until it lets them go; the
    // band then offers the rest of them again.
    startTask([](QPointer<GalleryScreen> self, QStringList held) -> QCoro::Task<> {
        // Made before the wait: GCC 12 mishandles temporaries built inside
        // a co_await expression.
        QCoro::Task<Status> relinking = self->m_shared.identity->relink(held);
        const Status moved = co_await std::move(relinking);
        if (!self)
            co_return;
        if (moved) {
            co_await self->m_shared.photoSets.loadPhotoSets();
            if (!self)
                co_return;
        } else {
            self->showNotice(u"Не удалось перенести отметки: "_s + moved.error());
        }
        self->m_movingTicks = false;
        self->refreshMovedFolderBand();
    }(QPointer(this), m_shared.photoSets.heldOrders()));
}

void GalleryScreen::showImagePreview(int index, const QStringList &paths)
{
    Q_EMIT previewRequested(paths, index);
}
