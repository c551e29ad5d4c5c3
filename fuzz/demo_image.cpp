// libFuzzer target: a file of the photo folder made into its demo copy.
#include "fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return FuzzTarget::start();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return FuzzTarget::run(&FuzzEntries::demoImage, data, size);
}
