#pragma once

#include "widgets/bottom_sheet.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <qcoro/qcorotask.h>

class QPushButton;
class QScrollArea;

struct SheetAction
{
    QString label;
    bool isDefault = false; // drawn emphasised
    bool isChecked = false; // carries a check mark
};

struct SheetResult
{
    // An action; the cancel button; a tap outside, Escape or the window going away.
    enum class Kind { Action, Cancelled, Dismissed };
    Kind kind = Kind::Dismissed;
    int actionIndex = -1; // with Kind::Action

    friend bool operator==(const SheetResult &, const SheetResult &) = default;
};
Q_DECLARE_METATYPE(SheetResult)

// A modal action sheet rising from the bottom of a window: a rounded group
// with a title, an optional message and one row per action, and a separate
// cancel block below it, over a dimmed backdrop. Nothing behind it gets
// input, and keyboard focus stays in the sheet until it closes. It deletes
// itself once it has finished.
class ActionSheet : public BottomSheet
{
    Q_OBJECT

public:
    // Creates the sheet over `window`'s top-level widget and shows it. A sheet
    // already open there is dismissed first: sheets never stack.
    ActionSheet(QWidget *window, QString title, QString message, QList<SheetAction> actions,
                QString cancelLabel = QStringLiteral("Отмена"));
    ~ActionSheet() override;

    // Shows a sheet and resolves when it closes; the sheet deletes itself
    // afterwards. Resolves as dismissed if the window goes away meanwhile.
    static QCoro::Task<SheetResult> ask(QWidget *window, QString title, QString message, QList<SheetAction> actions);

    // The sheet currently open over this window, if any.
    static ActionSheet *openSheet(QWidget *window);

    // Closes the sheet as dismissed.
    void dismiss() override;

Q_SIGNALS:
    // Emitted exactly once, after the sheet has been hidden.
    void finished(SheetResult result);

protected:
    void layoutPanel() override;
    QList<QWidget *> focusChain() const override;
    void focusMoving(QWidget *target, bool forward) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildPanel(const QString &title, const QString &message, const QList<SheetAction> &actions,
                    const QString &cancelLabel);
    void finish(SheetResult result);

    QWidget *m_panel = nullptr;
    QWidget *m_group = nullptr;
    QWidget *m_header = nullptr;
    QScrollArea *m_rows = nullptr;
    QList<QPushButton *> m_buttons; // the actions in order, then the cancel button
    QPushButton *m_firstFocus = nullptr;
};
