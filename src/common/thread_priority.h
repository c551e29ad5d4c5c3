#pragma once

// Background work on a pool thread steps back behind the UI thread, so that a
// scroll or a tap is not held up by pictures being decoded or prepared, and
// the work still goes on when the cores are busy. Called by the work itself,
// once per thread is enough: on Linux a thread's nice value is its own, and
// QThread's priorities leave ordinary threads as they are.
void yieldToTheUiThread();
