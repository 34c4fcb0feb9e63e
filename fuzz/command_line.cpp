// The command line on any arguments: the input's NUL bytes separate them.

#include "app/CommandLine.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0');
    std::vector<char*> argv{const_cast<char*>("customer-tree")};
    for (size_t start = 0; start < size + 1;) {
        argv.push_back(bytes.data() + start);
        while (bytes[start] != '\0')
            ++start;
        ++start;
    }
    const CommandLine line = CommandLine::Parse(int(argv.size()), argv.data());
    // What is shown of it holds no terminal control but its line ends.
    for (const QChar c : line.Error()) {
        if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t') || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            __builtin_trap();
    }
    return 0;
}
