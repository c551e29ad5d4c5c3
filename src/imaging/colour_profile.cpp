#include "imaging/colour_profile.h"

#include <QColorSpace>
#include <QHash>
#include <QMutex>
#include <QtEndian>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// QRgb as it lies in memory, alpha left where it is: LittleCMS touches no
// extra channel unless asked to copy it, so a transform in place keeps it.
constexpr cmsUInt32Number pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TYPE_BGRA_8 : TYPE_ARGB_8;

// No one-pixel cache: photos seldom repeat a colour twice in a row, and
// LittleCMS then calls the precalculated pipeline straight, whose evaluation
// reads the transform and writes only the caller's buffers, so one transform
// serves every worker at once.
constexpr cmsUInt32Number transformFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

// A profile whose transform moves no colour of this sample by more than this
// (in 8-bit levels) is sRGB under another maker's label: converting would
// only add rounding.
constexpr int srgbTolerance = 2;

// The header fields read before LittleCMS sees a byte: a profile that is not
// one, or not RGB, costs nothing more.
constexpr qsizetype headerBytes = 132; // the header and the tag count

bool signatureIs(const QByteArray &profile, qsizetype at, const char (&signature)[5])
{
    return std::memcmp(profile.constData() + at, signature, 4) == 0;
}

// The part of the bytes LittleCMS is given, or 0 for bytes that are not an
// RGB device profile. Exiv2 hands out what the file's chunks held, which may
// be padded past the size the header gives.
qsizetype usableLength(const QByteArray &profile)
{
    if (profile.size() < headerBytes || profile.size() > ColourProfile::maxProfileBytes)
        return 0;
    const qsizetype declared = qFromBigEndian<quint32>(profile.constData());
    if (declared < headerBytes || declared > profile.size() || !signatureIs(profile, 36, "acsp"))
        return 0;
    if (!signatureIs(profile, 16, "RGB "))
        return 0; // grey and CMYK pictures stay as decoded
    const bool deviceClass = signatureIs(profile, 12, "mntr") || signatureIs(profile, 12, "scnr")
            || signatureIs(profile, 12, "prtr") || signatureIs(profile, 12, "spac");
    return deviceClass ? declared : 0;
}

class Transform
{
public:
    explicit Transform(cmsHTRANSFORM handle) : m_handle(handle) { }
    ~Transform() { cmsDeleteTransform(m_handle); }
    Transform(const Transform &) = delete;
    Transform &operator=(const Transform &) = delete;

    void apply(QImage &image) const
    {
        // Whole rows in one call; bits() detaches a shared picture first.
        uchar *bits = image.bits();
        const auto stride = cmsUInt32Number(image.bytesPerLine());
        cmsDoTransformLineStride(m_handle, bits, bits, cmsUInt32Number(image.width()), cmsUInt32Number(image.height()),
                                 stride, stride, 0, 0);
    }

    // Whether the transform leaves every colour where it was, within the
    // tolerance: a grid through the cube and every grey.
    bool isIdentity() const
    {
        std::vector<QRgb> sample;
        constexpr int step = 17; // 0, 17, ..., 255
        for (int r = 0; r <= 255; r += step)
            for (int g = 0; g <= 255; g += step)
                for (int b = 0; b <= 255; b += step)
                    sample.push_back(qRgb(r, g, b));
        for (int v = 0; v <= 255; ++v)
            sample.push_back(qRgb(v, v, v));
        std::vector<QRgb> out(sample.size());
        cmsDoTransform(m_handle, sample.data(), out.data(), cmsUInt32Number(sample.size()));
        for (size_t i = 0; i < sample.size(); ++i) {
            if (std::abs(qRed(sample[i]) - qRed(out[i])) > srgbTolerance
                || std::abs(qGreen(sample[i]) - qGreen(out[i])) > srgbTolerance
                || std::abs(qBlue(sample[i]) - qBlue(out[i])) > srgbTolerance)
                return false;
        }
        return true;
    }

private:
    cmsHTRANSFORM m_handle;
};

// LittleCMS reports a broken profile through its error handler; the
// outcome (the picture as decoded) is what matters, and a folder of odd
// files must not fill the log.
void ignoreError(cmsContext, cmsUInt32Number, const char *)
{
}

class TransformCache
{
public:
    TransformCache() : m_context(cmsCreateContext(nullptr, nullptr))
    {
        if (m_context)
            cmsSetLogErrorHandlerTHR(m_context, &ignoreError);
    }
    ~TransformCache()
    {
        m_entries.clear();
        if (m_context)
            cmsDeleteContext(m_context);
    }
    TransformCache(const TransformCache &) = delete;
    TransformCache &operator=(const TransformCache &) = delete;

    // The transform to sRGB, or null where pictures stay as decoded. Shared:
    // an entry dropped from the cache lives on while a decode still uses it.
    std::shared_ptr<const Transform> transformFor(const QByteArray &profile)
    {
        const qsizetype length = usableLength(profile);
        if (length == 0 || !m_context)
            return {};
        const QByteArrayView bytes(profile.constData(), length);
        const size_t hash = qHash(bytes);
        const QMutexLocker lock(&m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->hash == hash && it->profile == bytes) {
                // Most recently used first: the oldest goes when one is added.
                std::rotate(m_entries.begin(), it, it + 1);
                return m_entries.front().transform;
            }
        }
        // Made under the lock: once per profile, and workers meeting a new
        // profile together then wait for the one transform instead of each
        // making its own.
        Entry entry{hash, bytes.toByteArray(), make(bytes)};
        m_entries.insert(m_entries.begin(), std::move(entry));
        if (m_entries.size() > size_t(ColourProfile::cachedProfiles))
            m_entries.pop_back();
        return m_entries.front().transform;
    }

private:
    struct Entry
    {
        size_t hash = 0;
        QByteArray profile;
        std::shared_ptr<const Transform> transform; // null: sRGB already, or unusable
    };

    std::shared_ptr<const Transform> make(QByteArrayView bytes) const
    {
        const cmsHPROFILE source = cmsOpenProfileFromMemTHR(m_context, bytes.data(), cmsUInt32Number(bytes.size()));
        if (!source)
            return {};
        const cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(m_context);
        cmsHTRANSFORM handle = nullptr;
        if (srgb && cmsGetColorSpace(source) == cmsSigRgbData) {
            handle = cmsCreateTransformTHR(m_context, source, pixelFormat, srgb, pixelFormat,
                                           INTENT_RELATIVE_COLORIMETRIC, transformFlags);
        }
        // The transform keeps what it needs of both.
        cmsCloseProfile(source);
        if (srgb)
            cmsCloseProfile(srgb);
        if (!handle)
            return {};
        auto transform = std::make_shared<const Transform>(handle);
        return transform->isIdentity() ? nullptr : transform;
    }

    cmsContext m_context;
    QMutex m_mutex;
    std::vector<Entry> m_entries;
};

TransformCache &cache()
{
    static TransformCache instance;
    return instance;
}

} // namespace

bool ColourProfile::convertsToSrgb(const QByteArray &profile)
{
    return !profile.isEmpty() && cache().transformFor(profile) != nullptr;
}

bool ColourProfile::toSrgb(QImage &image, const QByteArray &profile)
{
    if (profile.isEmpty() || image.isNull())
        return false;
    const QImage::Format format = image.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    const std::shared_ptr<const Transform> transform = cache().transformFor(profile);
    if (!transform)
        return false;
    // The curves of a profile apply to a colour, not to a colour already
    // multiplied by its alpha: a half-transparent pixel is converted as the
    // colour it stands for, then multiplied again.
    const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
    if (premultiplied)
        image.convertTo(QImage::Format_ARGB32);
    transform->apply(image);
    if (premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return true;
}
