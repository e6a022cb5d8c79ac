#pragma once
// The diagram page's script and style as they stand in page.js and page.css beside this
// header, built in (cmake/embed_text.cmake) so that the page stays one file.

#include <string_view>

namespace rdxhost::diagrampage {

extern const std::string_view kScript;
extern const std::string_view kStyle;

} // namespace rdxhost::diagrampage
