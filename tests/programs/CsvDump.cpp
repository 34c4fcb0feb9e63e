// Prints the records CsvReader reads from a file, one JSON object to a
// line: {"line":N,"fields":[...]} or {"line":N,"problem":"..."}. Each byte
// of a field is written as the code point of the same value (Latin-1), so
// that a comparison sees bytes, not a decoding. For tests/csv/compare.py.

#include "platform/data/CsvReader.h"

#include <QFile>
#include <cstdio>
#include <string>

namespace {

std::string Json(QByteArrayView bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        char escape[8];
        if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += char(byte);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: csv-dump FILE.csv\n");
        return 2;
    }
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "csv-dump: cannot read %s\n", argv[1]);
        return 1;
    }
    CsvReader reader(file);
    while (reader.Next()) {
        std::string line = "{\"line\":" + std::to_string(reader.Line());
        if (!reader.Problem().isEmpty()) {
            line += ",\"problem\":" + Json(reader.Problem().toUtf8()) + "}";
        } else {
            line += ",\"fields\":[";
            for (size_t i = 0; i < reader.Fields().size(); ++i)
                line += (i ? "," : "") + Json(reader.Fields()[i].text);
            line += "]}";
        }
        std::puts(line.c_str());
    }
    return 0;
}
