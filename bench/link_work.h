#pragma once

#include "link_support.h"

namespace LinkChild {
struct Args;
}

// The photographer works while an order goes out, in one process as in the
// program: the gallery screen shows a folder of the benchmark's photos, the
// order (its first photos) is sent through the send flow with its progress
// put away into the strip, and meanwhile tiles are tapped into another order
// and the grid is scrolled. Figures: the worst and the median tap (the UI
// thread's time from the tap to the tile painted in its new state), the same
// before the delivery started, the longest stall of the UI thread during the
// delivery, and the delivery's own (wall time, failed photos).
namespace LinkWork {

LinkBench::Figures run(const LinkChild::Args &args);

} // namespace LinkWork
