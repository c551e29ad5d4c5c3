#pragma once

#include <QByteArray>
#include <QImage>

// Pictures tagged with a wide-gamut ICC profile (Adobe RGB and the like),
// brought to sRGB: the colours every browser and messenger assumes, since many
// of them strip profiles or ignore them. Relative colorimetric intent with
// black-point compensation, through LittleCMS.
//
// One transform per profile, made on first use and kept in a small cache
// keyed by the profile's bytes; whether a profile is sRGB already (makers
// label sRGB with profiles that differ in bytes) is decided once, with the
// transform, so an untagged or sRGB picture costs a lookup and nothing more.
//
// A profile comes from a photographer's file and is not trusted. One that is
// too large, broken, not RGB (grey, CMYK: those pictures are shown as
// decoded, which is what every viewer without colour management does), or
// from which no transform can be made leaves the picture unchanged; it is
// never a failure, and LittleCMS' complaints about it go nowhere.
//
// Thread-safe: decodes on many workers share the cached transforms.
class ColourProfile
{
public:
    // A larger profile is ignored: real ones are kilobytes, the largest LUT
    // profiles of printers a few megabytes.
    static constexpr qsizetype maxProfileBytes = 4 * 1024 * 1024;
    // Profiles whose transforms are kept: a shoot rarely mixes more than two.
    static constexpr int cachedProfiles = 8;

    // Whether pictures tagged with `profile` change when brought to sRGB:
    // an RGB profile that is usable and not sRGB.
    static bool convertsToSrgb(const QByteArray &profile);

    // Brings the picture from `profile` to sRGB in place and says whether it
    // changed it. Takes Format_RGB32, Format_ARGB32 and
    // Format_ARGB32_Premultiplied (the formats the decoders hand out); any
    // other format is left as it is.
    static bool toSrgb(QImage &image, const QByteArray &profile);
};
