#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Runs `work` once the window has painted its first frame, or after
// `fallbackMs` if it never does (a window kept hidden or minimised), so work
// that can wait never competes with the first look of the window.
void runAfterFirstFrame(QWidget *window, std::function<void()> work, int fallbackMs = 1000);
