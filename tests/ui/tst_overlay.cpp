/*
 * Tests the in-window overlay through a small subclass placed over a window that records the input
 * reaching it. While the overlay is up, keys, context menus and presses on its backdrop must not
 * reach the window, and once dismissed the same input must. Widgets added to the window after the
 * overlay must still lie under it, and Tab and Shift+Tab must cycle through the shown widgets of
 * the overlay's focus chain, wrapping at either end. Each test gets a fresh active window from
 * init(); overlays are its children and go with it in cleanup().
 */
#include "widgets/overlay.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A window that notes every piece of input that reaches it.
class RecordingWindow : public QWidget
{
public:
    QList<QEvent::Type> input;

protected:
    // Only the four input types are recorded, so the list stays free of paint, show and other
    // events; default handling still runs for all.
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ContextMenu:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            input.append(event->type());
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
};

// The least an overlay needs: three buttons to cycle through, one of them
// hidden until asked.
class PlainOverlay : public InWindowOverlay
{
public:
    explicit PlainOverlay(QWidget *window) : InWindowOverlay(window)
    {
        for (const QString &name : {u"first"_s, u"second"_s, u"third"_s}) {
            auto *button = new QPushButton(name, this);
            button->setObjectName(name);
            m_buttons.append(button);
        }
        // The overlay opens at once with the first button, so every test starts from an open
        // overlay.
        openOverlay(m_buttons.first());
    }

    QPushButton *button(int index) const { return m_buttons.at(index); }
    // The overlay is not gone on return; the test polls a QPointer until it is deleted.
    void dismiss() override { finishOverlay(); }

protected:
    void layoutOverlay() override
    {
        // Buttons are stacked 40 px apart from (10, 10), ending at x 110 and y 120, so the
        // backdrop point used by the tests hits none of them.
        for (int i = 0; i < m_buttons.size(); ++i)
            m_buttons.at(i)->setGeometry(10, 10 + 40 * i, 100, 30);
    }
    QList<QWidget *> focusChain() const override { return {m_buttons.cbegin(), m_buttons.cend()}; }

private:
    QList<QPushButton *> m_buttons;
};

} // namespace

using Send = std::function<void(QWidget *overlay, QWidget *focused)>;
// Declared as a metatype so a std::function can be a data column read back with QFETCH.
Q_DECLARE_METATYPE(Send)

class TestOverlay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { m_window.reset(); }

    void inputStopsAtTheOverlay_data();
    void inputStopsAtTheOverlay();
    void widgetsAddedLaterStayBelow();
    void tabCycles_data();
    void tabCycles();

private:
    std::unique_ptr<RecordingWindow> m_window;
};

void TestOverlay::init()
{
    m_window = std::make_unique<RecordingWindow>();
    m_window->resize(800, 600);
    m_window->show();
    // Waits for the window to be active, not only exposed, since key input and focus changes need
    // an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestOverlay::inputStopsAtTheOverlay_data()
{
    // Input neither the overlay nor its widgets handle travels on to the
    // parent, the window behind, unless the overlay takes it.
    QTest::addColumn<Send>("send");
    // The middle of the 800×600 window, clear of every button.
    const QPointF backdrop(400, 300);
    QTest::newRow("a key its focused button ignores") << Send([](QWidget *, QWidget *focused) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, u"a"_s);
        QApplication::sendEvent(focused, &key);
    });
    QTest::newRow("a context menu") << Send([backdrop](QWidget *overlay, QWidget *) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, backdrop.toPoint(), overlay->mapToGlobal(backdrop.toPoint()));
        QApplication::sendEvent(overlay, &menu);
    });
    QTest::newRow("a press on the backdrop") << Send([backdrop](QWidget *overlay, QWidget *) {
        QMouseEvent press(QEvent::MouseButtonPress, backdrop, overlay->mapToGlobal(backdrop), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(overlay, &press);
    });
    QTest::newRow("a double click on the backdrop") << Send([backdrop](QWidget *overlay, QWidget *) {
        QMouseEvent press(QEvent::MouseButtonDblClick, backdrop, overlay->mapToGlobal(backdrop), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(overlay, &press);
    });
}

void TestOverlay::inputStopsAtTheOverlay()
{
    QFETCH(Send, send);
    QPointer<PlainOverlay> overlay = new PlainOverlay(m_window.get());
    // The focus widget at this point is one of the overlay's buttons.
    send(overlay, QApplication::focusWidget());
    QCOMPARE(m_window->input, QList<QEvent::Type>());

    // Once it has gone, the same input reaches the window.
    overlay->dismiss();
    QTRY_VERIFY(overlay.isNull());
    // Sent straight to the window now; exactly one recorded event shows it arrived.
    send(m_window.get(), m_window.get());
    QCOMPARE(m_window->input.size(), 1);
}

void TestOverlay::widgetsAddedLaterStayBelow()
{
    auto *overlay = new PlainOverlay(m_window.get());
    auto *later = new QPushButton(u"Позже"_s, m_window.get());
    later->setGeometry(200, 200, 120, 40);
    later->show();
    // Whatever lies under the later button's centre must be the overlay or inside it, so the
    // overlay stays above siblings added after it.
    QWidget *under = m_window->childAt(later->geometry().center());
    QVERIFY(under == overlay || overlay->isAncestorOf(under));
}

void TestOverlay::tabCycles_data()
{
    QTest::addColumn<int>("from"); // -1: the overlay itself
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("to");
    // The second button is hidden: the chain is the first and the third.
    QTest::newRow("on past a hidden one") << 0 << true << 2;
    QTest::newRow("round from the last") << 2 << true << 0;
    QTest::newRow("back round from the first") << 0 << false << 2;
    QTest::newRow("Tab from outside the chain") << -1 << true << 0;
    QTest::newRow("Shift+Tab from outside the chain") << -1 << false << 2;
}

void TestOverlay::tabCycles()
{
    QFETCH(int, from);
    QFETCH(bool, forward);
    QFETCH(int, to);
    auto *overlay = new PlainOverlay(m_window.get());
    overlay->button(1)->hide();
    if (from < 0) {
        // The overlay needs a focus policy to take focus itself, the case of starting outside the
        // chain.
        overlay->setFocusPolicy(Qt::StrongFocus);
        overlay->setFocus();
    } else {
        overlay->button(from)->setFocus();
    }
    // Backtab is the key Shift+Tab produces.
    QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), overlay->button(to));
}

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
