#pragma once
// rdx-bootrom's work on two threads: the caller's reads and classifies its inputs, a writer
// formats the messages as JSON lines and writes them, in input order. The classifier's
// trace lines stay on the caller's thread, so they keep their order.
#include "factory/bootrom.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rdxbootrom {

// Where the writer puts what it made.
class Sink {
public:
    virtual ~Sink() = default;
    // Writes all `size` bytes: 0, or the error number when they could not be written.
    virtual int write(const char* bytes, std::size_t size) = 0;
    // A message of the tool (stderr), after all output that came before it.
    virtual void note(std::string_view text) = 0;
};

// Reads up to `size` bytes of one input into `to`: the count, 0 at its end, negative when
// the read failed.
using Reader = std::function<long(char* to, std::size_t size)>;

class Pipeline {
public:
    struct Limits {
        std::size_t blockSize = std::size_t{1} << 16;
        // Blocks read but not yet written: the bound on memory (a line longer than a
        // block makes that block grow).
        std::size_t blocks = 4;
    };

    explicit Pipeline(Sink& sink) : Pipeline(sink, Limits{}) {}
    Pipeline(Sink& sink, Limits limits);
    // Waits for the writer, as finish does.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Reads one input to its end (split at LF, a trailing CR dropped, the last line also
    // without LF) and classifies each line on this thread; lines are numbered from 1 and,
    // with a `file`, each object starts with its name (which must live until finish).
    // False when a read failed: the lines before it, the unfinished one too, are written.
    // Stops early, true, once a write has failed.
    bool add(const Reader& read, const std::string* file);
    // `text` goes to the sink's note once everything added before it is written.
    void note(std::string text);
    // Writes what is left and stops the writer: 0, or the error number of the first write
    // that failed (nothing is written after it).
    int finish();
    // A write has failed: the caller may stop reading.
    bool failed();

    struct Block;

private:
    struct Item {
        Block* block = nullptr;
        std::string note;
        bool end = false;
    };

    Block* takeBlock();
    void hand(Item item);
    void classify(Block& block, const char* begin, std::size_t size, long number);
    void write();

    // Only the caller's thread classifies.
    zell::dvcprx::tuif::Bootrom::LineClassifier classifier_;

    Sink& sink_;
    Limits limits_;
    std::vector<std::unique_ptr<Block>> blocks_;
    std::mutex mutex_;
    // The writer waits for work, the reader for a free block.
    std::condition_variable work_;
    std::condition_variable room_;
    std::vector<Block*> free_;
    std::deque<Item> queue_;
    int error_ = 0;
    bool finished_ = false;
    std::thread writer_;
};

} // namespace rdxbootrom
