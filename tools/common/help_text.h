#pragma once
// The --help texts' columns: words wrapped at a width onto lines indented to their text.

#include <cstddef>
#include <string>
#include <vector>

namespace rdxtools {

// `words` after `line` (which may already hold a usage), each line ending by `width` and
// each word at `indent` or after it; a word longer than the room has a line of its own.
// The lines, each with its LF.
std::string wrapWords(std::string line, const std::vector<std::string>& words, std::size_t indent,
                      std::size_t width);

} // namespace rdxtools
