#include "diagram.h"
namespace rdxhost {
std::string diagramPage(const std::vector<Event>&, const std::string&) {
    return {};
}
} // namespace rdxhost
