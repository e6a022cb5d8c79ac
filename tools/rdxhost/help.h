#pragma once
// rdxhost's --help as it stands in help.txt beside this header, built in
// (cmake/embed_text.cmake); the requests and controls are put in at their markers.

#include <string_view>

namespace rdxhost {

extern const std::string_view kHelp;

} // namespace rdxhost
