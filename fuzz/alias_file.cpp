// The alias file reader on any text, as a file another user may write.

#include "platform/data/AliasFile.h"
#include "platform/data/EDatabaseError.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const AliasFile file = AliasFile::Parse(QStringLiteral("aliases.ini"), text);
        for (const AliasFile::Section& section : file.Sections()) {
            for (const AliasFile::Entry& entry : section.entries)
                file.Find(section.name)->Find(entry.key);
        }
    } catch (const EDatabaseError&) {
    }
    return 0;
}
