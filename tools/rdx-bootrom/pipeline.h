#pragma once
// rdx-bootrom's work on several threads: the caller's reads its inputs in blocks of whole
// lines; each block is classified and formatted as JSON lines, on the caller's thread or a
// classifying one; a writer writes them in input order. Classified on the caller's thread
// alone, the classifier's trace lines keep their order.
#include "factory/bootrom.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
        // block makes that block grow). Each classifying thread adds two.
        std::size_t blocks = 4;
        // Threads that classify while the caller reads on; 0: the caller classifies.
        std::size_t classifiers = 0;
        // A longer line is classified on its first lineLimit bytes, the rest skipped
        // unread into memory; its messages say "cut" and give its whole length.
        std::size_t lineLimit = kLineLimit;
    };
    static constexpr std::size_t kLineLimit = std::size_t{1} << 20;

    explicit Pipeline(Sink& sink) : Pipeline(sink, Limits{}) {}
    Pipeline(Sink& sink, Limits limits);
    // Waits for the other threads, as finish does.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Reads one input to its end (split at LF, a trailing CR dropped, the last line also
    // without LF) and classifies each line; lines are numbered from 1 and, with a `file`,
    // each object starts with its name.
    // False when a read failed: the lines before it, the unfinished one too, are written.
    // Stops early, true, once a write has failed.
    bool add(const Reader& read, const std::string* file);
    // `text` goes to the sink's note once everything added before it is written.
    void note(std::string text);
    // Writes what is left and stops the other threads: 0, or the error number of the first write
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
    // Classifies `block` here or hands it to a classifying thread, and queues it for the writer.
    void hand(Block* block, const std::string& prefix, long firstLine);
    void hand(Item item);
    void classifyAll();
    void write();

    // The caller's, made only when it classifies (each compiles the patterns).
    std::optional<zell::dvcprx::tuif::Bootrom::LineClassifier> mClassifier;

    Sink& mSink;
    Limits mLimits;
    std::vector<std::unique_ptr<Block>> mBlocks;
    std::mutex mMutex;
    // The writer waits for work (and for its next block to be done), the reader for a
    // free block, the classifying threads for blocks to classify.
    std::condition_variable mWork;
    std::condition_variable mRoom;
    std::condition_variable mUnclassified;
    std::vector<Block*> mFree;
    std::deque<Item> mQueue;
    std::deque<Block*> mToClassify;
    int mError = 0;
    bool mFinished = false;
    bool mStopping = false;
    std::thread mWriter;
    std::vector<std::thread> mClassifiers;
};

} // namespace rdxbootrom
