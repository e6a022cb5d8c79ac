#pragma once
// The rebuilt run as rdxhost's sequence-diagram page: each occurrence becomes the event
// rdxhost's transcript would have for it. Only this file knows the page's code.

#include "rdx-trace/rebuild.h"

#include <memory>
#include <string>

namespace rdxtrace {

class DiagramPage {
public:
    // At most `limit` arrows: a rebuild may run to millions (a band says how many more).
    explicit DiagramPage(std::size_t limit = 20000);
    ~DiagramPage();
    DiagramPage(const DiagramPage&) = delete;
    DiagramPage& operator=(const DiagramPage&) = delete;

    void add(const Occurrence& o);
    std::string page(const Summary& summary, const std::string& title) const;

private:
    struct Events;
    std::unique_ptr<Events> mEvents;
    std::size_t mLimit;
    long long mLeftOut = 0;
};

} // namespace rdxtrace
