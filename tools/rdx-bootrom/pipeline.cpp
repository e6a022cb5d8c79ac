#include "rdx-bootrom/pipeline.h"

#include "harness/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rdxbootrom {

using zell::dvcprx::tuif::Bootrom;
using zell::dvcprx::tuif::MessageType;

// Whole lines read and the JSON lines of the messages found in them: classified and
// formatted as one, on whichever thread, and written in input order.
struct Pipeline::Block {
    std::vector<char> bytes;
    // The bytes of whole lines; at the end of an input also its last line, without LF.
    std::size_t size = 0;
    // Of its first line, within its input.
    long firstLine = 1;
    // Not 0: the first line was cut, and this was its length (without the LF).
    std::size_t cutLength = 0;
    // "{" up to "\"line\":", the same for each message of its input.
    std::string prefix;
    // Only the first jsonSize bytes are output: the rest is room kept for the next use.
    std::vector<char> json;
    std::size_t jsonSize = 0;
    bool done = false;
};

namespace {

char* put(char* to, std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

// A block's JSON lines, each message written straight into room made for it first: no
// check per byte.
class JsonLines {
public:
    explicit JsonLines(std::vector<char>& to) : mTo(to) {}
    // Where up to `size` bytes may be written.
    char* room(std::size_t size) {
        if (mTo.size() - mUsed < size) mTo.resize(std::max(mUsed + size, 2 * mTo.size()));
        return mTo.data() + mUsed;
    }
    // The bytes up to `end` (within the last room) are done.
    void commit(const char* end) { mUsed = static_cast<std::size_t>(end - mTo.data()); }
    std::size_t size() const { return mUsed; }

private:
    std::vector<char>& mTo;
    std::size_t mUsed = 0;
};

// Calls `found` with each LF in [p, end), in order. Lines are short: a search per line
// costs more than looking at 64 bytes at a time.
template <class Found> void forEachNewline(const char* p, const char* end, Found&& found) {
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const auto maskOf = [&](const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline))));
    };
    for (; end - p >= 64; p += 64) {
        std::uint64_t mask = maskOf(p) | maskOf(p + 16) << 16 | maskOf(p + 32) << 32 | maskOf(p + 48) << 48;
        for (; mask != 0; mask &= mask - 1)
            found(p + __builtin_ctzll(mask));
    }
#endif
    while (const void* at = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        found(static_cast<const char*>(at));
        p = static_cast<const char*>(at) + 1;
    }
}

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

void print(JsonLines& output, std::string_view prefix, const Bootrom::Found& found, long line,
           std::size_t cutLength) {
    static constexpr std::string_view kCut = ",\"cut\":true,\"length\":";
    static constexpr std::string_view kParametersHex = ",\"parametersHex\":{";
    static constexpr std::string_view kFlags[2][2] = {
        {",\"ok\":false,\"failed\":false}\n", ",\"ok\":false,\"failed\":true}\n"},
        {",\"ok\":true,\"failed\":false}\n", ",\"ok\":true,\"failed\":true}\n"}};
    const std::span<const std::string_view> parameters = found.parameters();
    // The most this message can take: each parameter escaped at its worst, and again in
    // hex with its index.
    const std::string_view head = typeField(found.type);
    std::size_t most =
        prefix.size() + 24 + head.size() + kParametersHex.size() + kFlags[0][0].size() + kCut.size() + 26;
    for (const std::string_view parameter : parameters)
        most += rdxtext::jsonStringBound(parameter.size()) + 2 * parameter.size() + 32;
    char* to = output.room(most);
    to = put(to, prefix);
    to = std::to_chars(to, to + 24, line).ptr;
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
    if (cutLength != 0) {
        to = put(to, kCut);
        to = std::to_chars(to, to + 24, cutLength).ptr;
    }
    to = put(to, kFlags[found.ok ? 1 : 0][found.failed ? 1 : 0]);
    output.commit(to);
}

// Classifies the block's lines and formats what they hold.
void classifyLines(Bootrom::LineClassifier& classifier, Pipeline::Block& block, std::size_t lineLimit) {
    JsonLines output(block.json);
    long number = block.firstLine;
    const char* start = block.bytes.data();
    const char* const end = start + block.size;
    const auto line = [&](const char* lineEnd) {
        std::size_t size = static_cast<std::size_t>(lineEnd - start);
        // Cut on reading (its first part alone is here), or a long line read in one go.
        std::size_t cutLength = number == block.firstLine ? block.cutLength : 0;
        if (size > lineLimit) {
            cutLength = size;
            size = lineLimit;
        }
        if (cutLength == 0 && size > 0 && start[size - 1] == '\r') --size;
        for (const Bootrom::Found& found : classifier.classify(std::string_view(start, size)))
            print(output, block.prefix, found, number, cutLength);
        ++number;
    };
    forEachNewline(start, end, [&](const char* newline) {
        line(newline);
        start = newline + 1;
    });
    if (start != end) line(end);
    block.jsonSize = output.size();
}

} // namespace

Pipeline::Pipeline(Sink& sink, Limits limits) : mSink(sink), mLimits(limits) {
    // The reader holds one block while it waits for the next.
    mLimits.blocks = std::max<std::size_t>(mLimits.blocks, 2) + 2 * mLimits.classifiers;
    mLimits.blockSize = std::max<std::size_t>(mLimits.blockSize, 1);
    for (std::size_t k = 0; k < mLimits.blocks; ++k) {
        auto block = std::make_unique<Block>();
        block->bytes.resize(mLimits.blockSize);
        block->json.resize(mLimits.blockSize);
        mFree.push_back(block.get());
        mBlocks.push_back(std::move(block));
    }
    if (mLimits.classifiers == 0) mClassifier.emplace();
    mWriter = std::thread([this] { write(); });
    for (std::size_t k = 0; k < mLimits.classifiers; ++k)
        mClassifiers.emplace_back([this] { classifyAll(); });
}

Pipeline::~Pipeline() {
    finish();
}

Pipeline::Block* Pipeline::takeBlock() {
    std::unique_lock<std::mutex> lock(mMutex);
    mRoom.wait(lock, [this] { return !mFree.empty() || mError != 0; });
    if (mError != 0) return nullptr;
    Block* block = mFree.back();
    mFree.pop_back();
    block->cutLength = 0;
    return block;
}

void Pipeline::hand(Item item) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(std::move(item));
    }
    mWork.notify_one();
}

void Pipeline::hand(Block* block, const std::string& prefix, long firstLine) {
    block->prefix = prefix;
    block->firstLine = firstLine;
    if (mClassifier) {
        classifyLines(*mClassifier, *block, mLimits.lineLimit);
        block->done = true;
        hand(Item{block, {}, false});
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        block->done = false;
        mQueue.push_back(Item{block, {}, false});
        mToClassify.push_back(block);
    }
    mUnclassified.notify_one();
}

void Pipeline::classifyAll() {
    Bootrom::LineClassifier classifier;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mUnclassified.wait(lock, [this] { return !mToClassify.empty() || mStopping; });
        if (mToClassify.empty()) return;
        Block* block = mToClassify.front();
        mToClassify.pop_front();
        // After a failed write nothing more is written: no need to classify it.
        const bool wanted = mError == 0;
        lock.unlock();
        if (wanted) classifyLines(classifier, *block, mLimits.lineLimit);
        lock.lock();
        block->done = true;
        // The writer waits for the blocks in order, whichever is done first.
        mWork.notify_one();
    }
}

namespace {

struct Room {
    std::size_t keep;      // the bytes of the line kept
    std::size_t blockSize; // the least room to read the rest into
};

// Keeps a long line's first part; skips the rest of it, reading into the room behind that
// part, up to its LF. Gives the bytes read past the line's end (its LF first), none when
// the input ended before it; `length` becomes the whole line's.
std::optional<std::size_t> skipLongLine(const Reader& read, std::vector<char>& buffer, Room room,
                                        const char* newline, std::size_t end, std::size_t lineSoFar,
                                        std::size_t& length, bool& ok) {
    const std::size_t keep = room.keep;
    length = lineSoFar;
    if (newline != nullptr) {
        const std::size_t tail = end - lineSoFar;
        std::memmove(buffer.data() + keep, newline, tail);
        return tail;
    }
    if (buffer.size() < keep + room.blockSize) buffer.resize(keep + room.blockSize);
    for (;;) {
        char* const into = buffer.data() + keep;
        const long m = read(into, buffer.size() - keep);
        if (m <= 0) {
            ok = m == 0;
            return std::nullopt;
        }
        const auto* found = static_cast<char*>(std::memchr(into, '\n', static_cast<std::size_t>(m)));
        const std::size_t before =
            found != nullptr ? static_cast<std::size_t>(found - into) : static_cast<std::size_t>(m);
        length += before;
        if (found == nullptr) continue;
        const std::size_t tail = static_cast<std::size_t>(m) - before;
        std::memmove(into, found, tail);
        return tail;
    }
}

// Just past the last LF in [from, end), `from` when there is none.
std::size_t wholeLinesEnd(const std::vector<char>& buffer, std::size_t from, std::size_t end) {
    std::size_t whole = end;
    while (whole > from && buffer[whole - 1] != '\n')
        --whole;
    return whole;
}

long countLines(const char* begin, const char* end) {
    long lines = 0;
    forEachNewline(begin, end, [&lines](const char*) { ++lines; });
    return lines;
}

} // namespace

bool Pipeline::add(const Reader& read, const std::string* file) {
    Block* block = takeBlock();
    if (block == nullptr) return true;
    const std::string prefix = prefixOf(file);
    long firstLine = 1;
    // No LF before `filled`: what is left of a line from the last block, or reads that
    // ended none.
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
        std::size_t end = filled + static_cast<std::size_t>(n);
        // No LF before `filled`: the unfinished line starts the block.
        const auto* newline =
            static_cast<const char*>(std::memchr(buffer.data() + filled, '\n', end - filled));
        const std::size_t lineSoFar =
            newline != nullptr ? static_cast<std::size_t>(newline - buffer.data()) : end;
        if (lineSoFar > mLimits.lineLimit) {
            const std::size_t keep = mLimits.lineLimit;
            const std::optional<std::size_t> tail = skipLongLine(
                read, buffer, {keep, mLimits.blockSize}, newline, end, lineSoFar, block->cutLength, ok);
            filled = keep;
            if (!tail) break;
            end = keep + *tail;
        }
        const std::size_t whole = wholeLinesEnd(buffer, filled, end);
        if (whole == filled) {
            filled = end;
            continue;
        }
        // The lines read so far go on before waiting for more input; the unfinished one
        // moves on to the next block.
        block->size = whole;
        const std::size_t rest = end - whole;
        Block* next = takeBlock();
        if (next == nullptr) {
            hand(block, prefix, firstLine);
            return true;
        }
        if (next->bytes.size() < rest + 1) next->bytes.resize(buffer.size());
        std::memcpy(next->bytes.data(), buffer.data() + whole, rest);
        const long lines = countLines(buffer.data(), buffer.data() + whole);
        hand(block, prefix, firstLine);
        firstLine += lines;
        block = next;
        filled = rest;
    }
    block->size = filled;
    hand(block, prefix, firstLine);
    return ok;
}

void Pipeline::note(std::string text) {
    hand(Item{nullptr, std::move(text), false});
}

int Pipeline::finish() {
    if (!mFinished) {
        mFinished = true;
        hand(Item{nullptr, {}, true});
        mWriter.join();
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mUnclassified.notify_all();
        for (std::thread& classifier : mClassifiers)
            classifier.join();
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    return mError;
}

bool Pipeline::failed() {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mError != 0;
}

void Pipeline::write() {
    // After the first failed write the writer goes on taking items (and giving back blocks)
    // until the end, so that no one waits for it; the reader stops.
    int error = 0;
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWork.wait(lock, [this] {
                return !mQueue.empty() && (mQueue.front().block == nullptr || mQueue.front().block->done);
            });
            item = std::move(mQueue.front());
            mQueue.pop_front();
        }
        if (item.block != nullptr) {
            Block& block = *item.block;
            if (error == 0 && block.jsonSize != 0) error = mSink.write(block.json.data(), block.jsonSize);
            {
                const std::lock_guard<std::mutex> lock(mMutex);
                mFree.push_back(&block);
                mError = error;
            }
            // A failure wakes the reader even while blocks are free.
            if (error != 0)
                mRoom.notify_all();
            else
                mRoom.notify_one();
        } else if (item.end) {
            return;
        } else {
            mSink.note(item.note);
        }
    }
}

} // namespace rdxbootrom
