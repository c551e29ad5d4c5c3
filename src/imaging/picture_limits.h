#pragma once

#include <QtGlobal>

// What any one picture from a photographer's folder or the network may
// claim before it is decoded.
namespace PictureLimits {

// No picture larger than this (width times height) is decoded: far beyond any
// camera, and what a forged header claims to make a decoder allocate
// gigabytes.
inline constexpr qint64 maxPixels = 150'000'000;

} // namespace PictureLimits
