#include "common/help_text.h"

namespace rdxtools {

std::string wrapWords(std::string line, const std::vector<std::string>& words, std::size_t indent,
                      std::size_t width) {
    std::string out;
    for (const std::string& word : words) {
        if (line.size() > indent && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.assign(indent, ' ');
        }
        if (line.size() < indent)
            line.resize(indent, ' ');
        else if (line.size() > indent)
            line += ' ';
        line += word;
    }
    return out + line + "\n";
}

} // namespace rdxtools
