#pragma once

#include "common/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// Asks for a folder with the system's dialog, without blocking the window:
// the chosen folder as the dialog gives it, or none when cancelled.
QCoro::Task<Result<std::optional<QString>>> chooseFolder(QWidget *parent);
