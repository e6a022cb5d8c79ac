#pragma once
// The rebuilt trace as rdxhost's sequence-diagram page: each occurrence becomes the event
// rdxhost's transcript would have for it, with its time and its trace line. Only this file
// knows the page's code.

#include "rdx-trace/rebuild.h"

#include <memory>
#include <ostream>
#include <string>

namespace rdxtrace {

class DiagramPage {
public:
    // A trace may rebuild to more rows than a page can hold: beyond `limit` the beginning and
    // the end are kept, and a band says how many were left out between them.
    explicit DiagramPage(std::size_t limit = 1000000);
    ~DiagramPage();
    DiagramPage(const DiagramPage&) = delete;
    DiagramPage& operator=(const DiagramPage&) = delete;

    void add(const Occurrence& o);
    // Writes the page, giving up what it holds (a long trace's rows are many).
    void write(std::ostream& out, const Summary& summary, const std::string& title);

private:
    struct Events;
    std::unique_ptr<Events> mEvents;
    std::size_t mLimit;
};

} // namespace rdxtrace
