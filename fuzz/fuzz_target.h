#pragma once

#include "fuzz_entries.h"

#include <cstddef>
#include <cstdint>

// What every libFuzzer program shares: a GUI application on the offscreen
// platform (the demo copy draws its mark with fonts), and a broken rule
// turned into a crash, which is what libFuzzer records.
namespace FuzzTarget {

int start();
int run(QString (*entry)(const QByteArray &input), const std::uint8_t *data, std::size_t size);

} // namespace FuzzTarget
