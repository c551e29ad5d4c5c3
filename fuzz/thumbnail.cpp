// libFuzzer target: a file of the photo folder read for its tile.
#include "fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return FuzzTarget::start();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return FuzzTarget::run(&FuzzEntries::thumbnail, data, size);
}
