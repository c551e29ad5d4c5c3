/*
 * Tests the action sheet, a panel that rises over a window with a list of actions and a cancel
 * button. `askFilter` starts `ActionSheet::ask` as a coroutine task. `openSheet` then finds the
 * sheet on that window. Each test drives the sheet by mouse, keys, or by closing or destroying the
 * window, then checks the `finished` signal, the task's result and that the sheet removes itself.
 * Other tests cover the row marks and what assistive technology reads, the backdrop catching
 * clicks and keys meant for the window, a second sheet dismissing the first, and the panel's
 * geometry while the window is resized.
 */
#include "widgets/action_sheet.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Lets `QCOMPARE` print a `SheetResult` when a comparison fails, as the kind's name and the index,
// e.g. "Action 2". The names are indexed by the kind's integer value, so they must stay in the
// enum's order. `QTest::toString` allocates the string, and the test framework frees it.
char *toString(const SheetResult &result)
{
    static const char *const kinds[] = {"Action", "Cancelled", "Dismissed"};
    return QTest::toString(u"%1 %2"_s.arg(QLatin1StringView(kinds[int(result.kind)])).arg(result.actionIndex));
}

namespace {

// Only the kind is set; the action index keeps its default, so every dismissal compares equal to
// this one value.
const SheetResult kDismissed{SheetResult::Kind::Dismissed};

// The orders panel's status filter, the current status emphasised.
QList<SheetAction> filterActions()
{
    // The second field marks the default row and the third the checked one, as
    // `rowsCarryTheCurrentChoice` reads them. Here the first row is the default, which takes the
    // focus when a sheet opens.
    return {{u"Все заказы"_s, true, false}, {u"Отправлены фото"_s}, {u"Не отправлены фото"_s}};
}

// The tests look the sheet up with `openSheet` right after this returns, so the sheet must already
// be open by then, before the task has any result.
QCoro::Task<SheetResult> askFilter(QWidget *window)
{
    return ActionSheet::ask(window, u"Фильтр по статусу"_s, QString(), filterActions());
}

// `findChild` searches recursively, so it reaches buttons nested in the panel. Rows are named
// `actionSheetAction<i>`, and the cancel button is `actionSheetCancel`.
QPushButton *sheetButton(QWidget *in, const QString &name)
{
    return in->findChild<QPushButton *>(name);
}

// Panel geometry in window coordinates.
QRect panelRect(ActionSheet *sheet)
{
    // Relative to the sheet, which covers the whole window (`panelFollowsTheWindow` checks this),
    // so these are also window coordinates.
    return sheet->findChild<QWidget *>(u"actionSheetPanel"_s)->geometry();
}

} // namespace

// One value for each way a sheet can end, one data row each in `outcomes`.
enum class Trigger { Action0, Action2, Cancel, Backdrop, Escape, WindowClosed, WindowDestroyed };

class TestActionSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the rows and the cancel button give their own kinds. Every other way out ends as
    // Dismissed, with no index.
    void outcomes_data()
    {
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<SheetResult>("expected");
        QTest::newRow("first action") << Trigger::Action0 << SheetResult{SheetResult::Kind::Action, 0};
        QTest::newRow("last action") << Trigger::Action2 << SheetResult{SheetResult::Kind::Action, 2};
        QTest::newRow("cancel") << Trigger::Cancel << SheetResult{SheetResult::Kind::Cancelled};
        QTest::newRow("click outside") << Trigger::Backdrop << kDismissed;
        QTest::newRow("Escape") << Trigger::Escape << kDismissed;
        QTest::newRow("window closed") << Trigger::WindowClosed << kDismissed;
        QTest::newRow("window destroyed") << Trigger::WindowDestroyed << kDismissed;
    }

    // Every way out finishes the sheet once, resolves `ask` and removes the
    // sheet; no test waits for the opening animation before clicking.
    void outcomes()
    {
        QFETCH(Trigger, trigger);
        QFETCH(SheetResult, expected);
        auto window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        // Started before anything is clicked, while the panel is still animating in.
        QCoro::Task<SheetResult> task = askFilter(window.get());
        QPointer<ActionSheet> sheet = ActionSheet::openSheet(window.get());
        QVERIFY(sheet);
        QSignalSpy finished(sheet.data(), &ActionSheet::finished);
        switch (trigger) {
        case Trigger::Action0:
            QTest::mouseClick(sheetButton(sheet, u"actionSheetAction0"_s), Qt::LeftButton);
            break;
        case Trigger::Action2:
            QTest::mouseClick(sheetButton(sheet, u"actionSheetAction2"_s), Qt::LeftButton);
            break;
        case Trigger::Cancel:
            QTest::mouseClick(sheetButton(sheet, u"actionSheetCancel"_s), Qt::LeftButton);
            break;
        case Trigger::Backdrop:
            // (40, 40) lies outside the panel, which sits low and centred, so the click lands on
            // the backdrop.
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
            break;
        case Trigger::Escape:
            QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
            break;
        case Trigger::WindowClosed:
            window->close();
            break;
        case Trigger::WindowDestroyed:
            // Destroying the window takes its child sheet with it, and the task must still
            // resolve, as Dismissed.
            window.reset();
            break;
        }

        // Polled, because the result may only arrive through the event loop.
        QTRY_VERIFY(task.isReady());
        QCOMPARE(QCoro::waitFor(task), expected);
        // The sheet may delete itself later through the event loop, so this polls too.
        QTRY_VERIFY(sheet.isNull());
        // Exactly one emission, even where two ways out coincide, such as a closing window that
        // also hides the sheet.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<SheetResult>(), expected);
        // `window` is null only in the destroyed case. Otherwise no sheet may still be registered
        // on the window.
        if (window)
            QCOMPARE(ActionSheet::openSheet(window.get()), nullptr);
    }

    // The current choice is told apart in the look and to assistive technology.
    void rowsCarryTheCurrentChoice()
    {
        QWidget window;
        window.resize(1200, 800);
        window.show();
        const QList<SheetAction> actions = {
                {u"Фото не найдены"_s, false, true}, {u"Другая причина"_s, true, false}, {u"Фото & видео"_s}};
        // Built directly rather than through `ask`; the window owns it as a child.
        auto *sheet =
                new ActionSheet(&window, u"Причина неотправки заказа №1003"_s, u"Текущая: Фото не найдены"_s, actions);

        for (int i = 0; i < actions.size(); ++i) {
            const SheetAction &action = actions.at(i);
            QPushButton *button = sheetButton(sheet, u"actionSheetAction%1"_s.arg(i));
            QVERIFY(button);
            // Bold marks the default row; the checked row is reported as checkable and checked.
            // Only the default row has an accessible description.
            QCOMPARE(button->font().bold(), action.isDefault);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
            QCOMPARE(accessible->text(QAccessible::Name), action.label);
            QCOMPARE(bool(accessible->state().checkable), action.isChecked);
            QCOMPARE(bool(accessible->state().checked), action.isChecked);
            QCOMPARE(accessible->text(QAccessible::Description).isEmpty(), !action.isDefault);
        }
        QPushButton *cancel = sheetButton(sheet, u"actionSheetCancel"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(cancel)->text(QAccessible::Name), u"Отмена"_s);
        // The cancel button is bold as well.
        QVERIFY(cancel->font().bold());
        QAccessibleInterface *panel =
                QAccessible::queryAccessibleInterface(sheet->findChild<QWidget *>(u"actionSheetPanel"_s));
        QCOMPARE(panel->role(), QAccessible::Dialog);
        QCOMPARE(panel->text(QAccessible::Name), u"Причина неотправки заказа №1003"_s);

        // Choosing the checked row again answers with it and leaves its mark.
        QSignalSpy finished(sheet, &ActionSheet::finished);
        // A checkable button clicked while checked would normally toggle off; here it must stay
        // checked and still answer with index 0.
        QPushButton *checked = sheetButton(sheet, u"actionSheetAction0"_s);
        QTest::mouseClick(checked, Qt::LeftButton);
        QVERIFY(checked->isChecked());
        QCOMPARE(finished.at(0).at(0).value<SheetResult>(), (SheetResult{SheetResult::Kind::Action, 0}));
    }

    void backdropShieldsTheWindow()
    {
        QWidget window;
        window.resize(1200, 800);
        QPushButton behind(u"Под листом"_s, &window);
        behind.setGeometry(20, 20, 200, 40);
        QSignalSpy behindClicked(&behind, &QPushButton::clicked);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QPointer<ActionSheet> sheet = new ActionSheet(&window, u"Фильтр по статусу"_s, QString(), filterActions());
        // Moves the panel to its final place, so that `panelRect` below is where the clicks will
        // land.
        sheet->finishAnimations();
        QSignalSpy finished(sheet.data(), &ActionSheet::finished);
        // Inside the panel but on no button (the title): nothing happens.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, panelRect(sheet).topLeft() + QPoint(240, 10));
        QCOMPARE(finished.count(), 0);
        // The backdrop takes this click. The button behind never sees it, and the sheet is
        // dismissed.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, behind.geometry().center());
        QCOMPARE(behindClicked.count(), 0);
        QCOMPARE(finished.count(), 1);
        QTRY_VERIFY(sheet.isNull());
        // The same click reaches the button once the sheet is gone.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, behind.geometry().center());
        QCOMPARE(behindClicked.count(), 1);
    }

    void keyboardStaysInTheSheet()
    {
        QWidget window;
        window.resize(1200, 800);
        QLineEdit edit(&window);
        QShortcut shortcut(QKeySequence(Qt::Key_F5), &window);
        QSignalSpy shortcutFired(&shortcut, &QShortcut::activated);
        window.show();
        // An active window is needed for focus and key events to arrive at all.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), &edit);

        auto *sheet = new ActionSheet(&window, u"Фильтр по статусу"_s, QString(), filterActions());
        QWindow *handle = window.windowHandle();
        // Opening the sheet moves the focus off the line edit onto the default row.
        QCOMPARE(QApplication::focusWidget(), sheetButton(sheet, u"actionSheetAction0"_s)); // the default one
        // Neither the typed letter nor the window's shortcut gets through while the sheet is open.
        QTest::keyClick(handle, Qt::Key_A);
        QTest::keyClick(handle, Qt::Key_F5);
        QVERIFY(edit.text().isEmpty());
        QCOMPARE(shortcutFired.count(), 0);

        // Tab cycles through the rows and the cancel button only.
        for (const QString &name :
             {u"actionSheetAction1"_s, u"actionSheetAction2"_s, u"actionSheetCancel"_s, u"actionSheetAction0"_s}) {
            QTest::keyClick(handle, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), sheetButton(sheet, name));
        }
        // Backtab from the first row wraps to the cancel button.
        QTest::keyClick(handle, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), sheetButton(sheet, u"actionSheetCancel"_s));
        // Focus requests for widgets outside the sheet are refused while it is open.
        edit.setFocus();
        QCOMPARE(QApplication::focusWidget(), sheetButton(sheet, u"actionSheetCancel"_s));

        // Return chooses the focused row.
        QSignalSpy finished(sheet, &ActionSheet::finished);
        // Up from the cancel button reaches the last row, so Return answers with index 2.
        QTest::keyClick(handle, Qt::Key_Up);
        QTest::keyClick(handle, Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<SheetResult>(), (SheetResult{SheetResult::Kind::Action, 2}));

        // Afterwards the window has its focus and its keys back.
        QCOMPARE(QApplication::focusWidget(), &edit);
        // With the sheet gone, the letter types into the edit and F5 fires the shortcut.
        QTest::keyClick(handle, Qt::Key_A);
        QTest::keyClick(handle, Qt::Key_F5);
        QCOMPARE(edit.text(), u"a"_s);
        QCOMPARE(shortcutFired.count(), 1);
    }

    void secondSheetReplacesTheFirst()
    {
        QWidget window;
        window.resize(1200, 800);
        window.show();
        QCoro::Task<SheetResult> first = askFilter(&window);
        QPointer<ActionSheet> firstSheet = ActionSheet::openSheet(&window);
        // Asking again while the first sheet is still open.
        QCoro::Task<SheetResult> second = askFilter(&window);
        QPointer<ActionSheet> secondSheet = ActionSheet::openSheet(&window);

        QVERIFY(secondSheet && secondSheet != firstSheet);
        // The first ask resolves as Dismissed; the second sheet stays open and answers on its own.
        QTRY_VERIFY(first.isReady());
        QCOMPARE(QCoro::waitFor(first), kDismissed);
        QTRY_VERIFY(firstSheet.isNull());
        QVERIFY(secondSheet->isVisible());
        QTest::mouseClick(sheetButton(secondSheet, u"actionSheetAction1"_s), Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(second), (SheetResult{SheetResult::Kind::Action, 1}));
    }

    // The wide and short windows both expect 480. The narrow one expects its width less 32, 400 −
    // 32 = 368. The short window cannot fit every row.
    void panelFollowsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("panelWidth");
        QTest::newRow("wide") << QSize(1400, 900) << 480;
        QTest::newRow("narrow") << QSize(400, 700) << 368;
        QTest::newRow("too short for all rows") << QSize(1024, 260) << 480;
    }

    void panelFollowsTheWindow()
    {
        QFETCH(QSize, size);
        QFETCH(int, panelWidth);
        QWidget window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *sheet = new ActionSheet(&window, u"Фильтр по статусу"_s, QString(), filterActions());

        // Resized during the rise; the sheet must follow the new size rather than keep the old
        // one.
        window.resize(size); // while the panel is still rising
        QTRY_COMPARE(window.size(), size);
        sheet->finishAnimations();
        QCOMPARE(sheet->geometry(), window.rect());
        const QRect panel = panelRect(sheet);
        QCOMPARE(panel.width(), panelWidth);
        QCOMPARE(panel.center().x(), window.rect().center().x());
        // The panel's last row sits 8 pixels above the window's. At 900 high, bottom() is 900 − 1
        // − 8 = 891.
        QCOMPARE(panel.bottom(), size.height() - 1 - 8);
        QVERIFY(panel.top() > 0);

        // The last row is still reachable.
        QPushButton *last = sheetButton(sheet, u"actionSheetAction2"_s);
        sheetButton(sheet, u"actionSheetAction1"_s)->setFocus();
        // Once Tab focuses the last row, its rectangle must lie within the panel's, even in the
        // window too short for all rows.
        QTest::keyClick(sheet, Qt::Key_Tab);
        QCOMPARE(sheet->focusWidget(), last);
        QVERIFY(panel.contains(QRect(last->mapTo(sheet, QPoint()), last->size())));
    }
};

// `QTEST_MAIN` creates the `QApplication` and runs the slots. The moc include is needed because
// the `Q_OBJECT` class is declared in this source file.
QTEST_MAIN(TestActionSheet)
#include "tst_action_sheet.moc"
