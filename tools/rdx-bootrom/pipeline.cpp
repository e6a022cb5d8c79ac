#include "rdx-bootrom/pipeline.h"

#include "rdxhost/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <span>
#include <utility>

namespace rdxbootrom {

using zell::dvcprx::tuif::Bootrom;
using zell::dvcprx::tuif::MessageType;

namespace {

// One message as the writer needs it: its parameters still point into the block.
struct Record {
    Bootrom::Found found;
    long line = 0;
};

} // namespace

// Bytes read and the messages found in their complete lines, handed to the writer whole
// and back once written.
struct Pipeline::Block {
    std::vector<char> bytes;
    std::vector<Record> records;
    const std::string* file = nullptr;
};

namespace {

char* put(char* to, std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

// JSON lines gathered here and written a block at a time. Each message is written
// straight into the block, which is made room for first: no check per byte. After a
// failed write nothing more is written.
class Output {
public:
    explicit Output(Sink& sink) : sink_(sink), block_(kBlock) {}
    // Where up to `size` bytes may be written; what came before is written out first if
    // the block has no room left.
    char* room(std::size_t size) {
        if (block_.size() - used_ < size) {
            flush();
            if (block_.size() < size) block_.resize(size);
        }
        return block_.data() + used_;
    }
    // The bytes up to `end` (within the last room) are done.
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - block_.data()); }
    // 0, or the error number of the write that failed.
    int flush() {
        if (used_ != 0 && error_ == 0) error_ = sink_.write(block_.data(), used_);
        used_ = 0;
        return error_;
    }
    int error() const { return error_; }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    Sink& sink_;
    std::vector<char> block_;
    std::size_t used_ = 0;
    int error_ = 0;
};

// ",\"type\":\"NAME\",\"parameters\":[", built once for each type.
constexpr int kTypes = zell::dvcprx::tuif::MessageType_Other + 2; // the last: "UNKNOWN"

std::string_view typeField(MessageType type) {
    static const auto fields = [] {
        std::array<std::string, kTypes> out;
        for (int k = 0; k < kTypes; ++k) {
            std::string& field = out[static_cast<std::size_t>(k)];
            field = ",\"type\":";
            rdxtext::appendJsonString(field, Bootrom::typeName(static_cast<MessageType>(k)));
            field += ",\"parameters\":[";
        }
        return out;
    }();
    return fields[static_cast<std::size_t>(type) < fields.size() ? static_cast<std::size_t>(type)
                                                                 : fields.size() - 1];
}

// "{" and the file's name, if any, up to "\"line\":": the same for every message of an input.
std::string prefixOf(const std::string* file) {
    std::string prefix = "{";
    if (file != nullptr) {
        prefix += "\"file\":";
        if (!rdxtext::appendJsonString(prefix, *file)) {
            prefix += ",\"fileHex\":\"";
            prefix += rdxtext::hexOf(*file);
            prefix += '"';
        }
        prefix += ',';
    }
    prefix += "\"line\":";
    return prefix;
}

void print(Output& output, std::string_view prefix, const Record& record) {
    static constexpr std::string_view kParametersHex = ",\"parametersHex\":{";
    static constexpr std::string_view kFlags[2][2] = {
        {",\"ok\":false,\"failed\":false}\n", ",\"ok\":false,\"failed\":true}\n"},
        {",\"ok\":true,\"failed\":false}\n", ",\"ok\":true,\"failed\":true}\n"}};
    const Bootrom::Found& found = record.found;
    const std::span<const std::string_view> parameters = found.parameters();
    // The most this message can take: each parameter escaped at its worst, and again in
    // hex with its index.
    const std::string_view head = typeField(found.type);
    std::size_t most = prefix.size() + 24 + head.size() + kParametersHex.size() + kFlags[0][0].size() + 2;
    for (const std::string_view parameter : parameters)
        most += rdxtext::jsonStringBound(parameter.size()) + 2 * parameter.size() + 32;
    char* to = output.room(most);
    to = put(to, prefix);
    to = std::to_chars(to, to + 24, record.line).ptr;
    to = put(to, head);
    std::array<bool, 2> lossy{};
    bool anyLossy = false;
    for (std::size_t k = 0; k < parameters.size(); ++k) {
        if (k != 0) *to++ = ',';
        bool valid = true;
        to = rdxtext::writeJsonString(to, parameters[k], valid);
        lossy[k] = !valid;
        anyLossy = anyLossy || !valid;
    }
    *to++ = ']';
    if (anyLossy) {
        to = put(to, kParametersHex);
        bool first = true;
        for (std::size_t k = 0; k < parameters.size(); ++k) {
            if (!lossy[k]) continue;
            if (!first) *to++ = ',';
            first = false;
            *to++ = '"';
            to = std::to_chars(to, to + 24, k).ptr;
            to = put(to, "\":\"");
            to = rdxtext::writeHex(to, parameters[k]);
            *to++ = '"';
        }
        *to++ = '}';
    }
    to = put(to, kFlags[found.ok ? 1 : 0][found.failed ? 1 : 0]);
    output.commit(to);
}

} // namespace

Pipeline::Pipeline(Sink& sink, Limits limits) : sink_(sink), limits_(limits) {
    // The reader holds one block while it waits for the next.
    limits_.blocks = std::max<std::size_t>(limits_.blocks, 2);
    limits_.blockSize = std::max<std::size_t>(limits_.blockSize, 1);
    for (std::size_t k = 0; k < limits_.blocks; ++k) {
        auto block = std::make_unique<Block>();
        block->bytes.resize(limits_.blockSize);
        free_.push_back(block.get());
        blocks_.push_back(std::move(block));
    }
    writer_ = std::thread([this] { write(); });
}

Pipeline::~Pipeline() {
    finish();
}

Pipeline::Block* Pipeline::takeBlock() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return !free_.empty() || error_ != 0; });
    if (error_ != 0) return nullptr;
    Block* block = free_.back();
    free_.pop_back();
    block->records.clear();
    return block;
}

void Pipeline::hand(Item item) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(item));
    }
    work_.notify_one();
}

void Pipeline::classify(Block& block, const char* begin, std::size_t size, long number) {
    if (size > 0 && begin[size - 1] == '\r') --size;
    for (const Bootrom::Found& found : classifier_.classify(std::string_view(begin, size)))
        block.records.push_back(Record{found, number});
}

bool Pipeline::add(const Reader& read, const std::string* file) {
    Block* block = takeBlock();
    if (block == nullptr) return true;
    block->file = file;
    long number = 0;
    std::size_t filled = 0;
    bool ok = true;
    for (;;) {
        std::vector<char>& buffer = block->bytes;
        // A line longer than the block makes it grow.
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
        const long n = read(buffer.data() + filled, buffer.size() - filled);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        const std::size_t end = filled + static_cast<std::size_t>(n);
        std::size_t start = 0;
        for (std::size_t from = filled;;) {
            const void* newline = std::memchr(buffer.data() + from, '\n', end - from);
            if (newline == nullptr) break;
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data());
            classify(*block, buffer.data() + start, at - start, ++number);
            start = from = at + 1;
        }
        const std::size_t rest = end - start;
        if (block->records.empty()) {
            std::memmove(buffer.data(), buffer.data() + start, rest);
            filled = rest;
            continue;
        }
        // What came so far goes to the writer before waiting for more input; the
        // unfinished line moves on to the next block.
        Block* next = takeBlock();
        if (next == nullptr) {
            hand(Item{block, {}, false});
            return true;
        }
        next->file = file;
        if (next->bytes.size() < rest + 1) next->bytes.resize(buffer.size());
        std::memcpy(next->bytes.data(), buffer.data() + start, rest);
        hand(Item{block, {}, false});
        block = next;
        filled = rest;
    }
    if (filled > 0) classify(*block, block->bytes.data(), filled, ++number);
    hand(Item{block, {}, false});
    return ok;
}

void Pipeline::note(std::string text) {
    hand(Item{nullptr, std::move(text), false});
}

int Pipeline::finish() {
    if (!finished_) {
        finished_ = true;
        hand(Item{nullptr, {}, true});
        writer_.join();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool Pipeline::failed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_ != 0;
}

void Pipeline::write() {
    Output output(sink_);
    const std::string* prefixFile = nullptr;
    std::string prefix = prefixOf(nullptr);
    // The first failed write stops the reader; the writer goes on taking items (and giving
    // back blocks) until the end, so that no one waits for it.
    bool reported = false;
    const auto report = [&] {
        if (reported || output.error() == 0) return;
        reported = true;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            error_ = output.error();
        }
        room_.notify_all();
    };
    const auto flush = [&] {
        output.flush();
        report();
    };
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                lock.unlock();
                flush();
                lock.lock();
                work_.wait(lock, [this] { return !queue_.empty(); });
            }
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (item.block != nullptr) {
            Block& block = *item.block;
            if (output.error() == 0) {
                if (block.file != prefixFile) {
                    prefixFile = block.file;
                    prefix = prefixOf(block.file);
                }
                for (const Record& record : block.records)
                    print(output, prefix, record);
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                free_.push_back(&block);
            }
            room_.notify_one();
            // A write that failed while formatting is reported at once.
            report();
        } else if (item.end) {
            flush();
            return;
        } else {
            flush();
            sink_.note(item.note);
        }
    }
}

} // namespace rdxbootrom
