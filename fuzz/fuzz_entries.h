#pragma once

#include <QByteArray>
#include <QString>

// What the program's readers of outside data make of any bytes at all: one
// entry per fuzz target, run alike by the libFuzzer programs (scripts/fuzz)
// and by the replay test over the kept inputs. Each feeds the bytes through
// the code the program runs on them and checks what must hold whatever they
// are; it returns the first rule broken, or an empty text when all hold. A
// crash, a hang, a giant allocation or a sanitizer report is a finding too.
namespace FuzzEntries {

// One backend answer body through every record reader: orders, events, the
// profile, photo-set statuses, upload slots and the registration answer.
QString records(const QByteArray &input);
// "Content-Type line\nbody": the answer's text by its declared charset, and
// the delivery's strict UTF-8.
QString charset(const QByteArray &input);
// A file in the photo folder, as a tile reads it: the EXIF thumbnail from its
// head, the picture decoded at tile size, and the same bytes as an order
// picture from the web.
QString thumbnail(const QByteArray &input);
// A file in the photo folder made into its demo copy.
QString demoImage(const QByteArray &input);

// The targets by the names of their folders under fuzz/corpus and
// fuzz/regressions.
struct Target
{
    const char *name;
    QString (*entry)(const QByteArray &input);
};

inline constexpr Target targets[] = {
        {"records", &records},
        {"charset", &charset},
        {"thumbnail", &thumbnail},
        {"demo_image", &demoImage},
};

} // namespace FuzzEntries
