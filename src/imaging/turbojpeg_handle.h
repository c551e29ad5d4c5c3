#pragma once

#include <turbojpeg.h>

#include <memory>

// A TurboJPEG compressor or decompressor, destroyed with its owner.
struct TurboJpegDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDeleter>;
