// libFuzzer target: one backend answer body through every record reader.
#include "fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return FuzzTarget::start();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return FuzzTarget::run(&FuzzEntries::records, data, size);
}
