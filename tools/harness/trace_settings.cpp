#include "harness/trace_settings.h"

#include "harness/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace rdxtext {

int warnAboutTraceSettings(const char* tool, bool levelGiven, std::ostream& out) {
    int warnings = 0;
    const char* level = std::getenv("DUS_TRACE_LEVEL");
    if (!levelGiven && level != nullptr && *level != '\0' && std::string(level) != "0" &&
        std::string(level) != "1" && std::string(level) != "2") {
        out << tool << ": DUS_TRACE_LEVEL \"" << printable(level, 40)
            << "\" is not 0, 1 or 2; tracing at the platform's fallback\n";
        ++warnings;
    }
    const char* path = std::getenv("DUS_TRACE_FILE");
    if (path != nullptr && *path != '\0') {
        // Appending creates the file as the platform would; nothing is written to it here.
        std::FILE* file = std::fopen(path, "a");
        if (file == nullptr) {
            out << tool << ": cannot append to DUS_TRACE_FILE " << printable(path) << " ("
                << std::strerror(errno) << "); trace lines go to stderr\n";
            ++warnings;
        } else {
            std::fclose(file);
        }
    }
    return warnings;
}

} // namespace rdxtext
