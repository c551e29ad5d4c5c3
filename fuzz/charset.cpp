// libFuzzer target: an answer's Content-Type line and body, decoded by its charset.
#include "fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return FuzzTarget::start();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return FuzzTarget::run(&FuzzEntries::charset, data, size);
}
