// rdx-bootrom's reading, classifying and writing threads: output in input order whatever the
// blocks, reads and classifying threads, inputs that fail mid-way, writes that fail while the
// reader waits for room.
#include "rdx-bootrom/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using rdxbootrom::Pipeline;

// Keeps what was written, each note as "<note:TEXT>" where it came; fails the write with
// number `failAt` (from 1) and every one after it.
class Recorder : public rdxbootrom::Sink {
public:
    explicit Recorder(int failAt = 0, int error = 0) : failAt_(failAt), error_(error) {}
    int write(const char* bytes, std::size_t size) override {
        ++writes;
        if (failAt_ != 0 && writes >= failAt_) return error_;
        text.append(bytes, size);
        return 0;
    }
    void note(std::string_view note) override { text += "<note:" + std::string(note) + ">"; }
    std::string text;
    int writes = 0;

private:
    int failAt_;
    int error_;
};

// An input in memory, at most `chunk` bytes a read, failing once `failAt` bytes were read.
struct Input {
    std::string bytes;
    std::size_t chunk = 0;
    std::size_t failAt = std::string::npos;
};

rdxbootrom::Reader readerOf(const Input& input, std::size_t& at) {
    return [&input, &at](char* to, std::size_t size) -> long {
        if (at >= input.failAt) return -1;
        std::size_t n = std::min(size, input.bytes.size() - at);
        if (input.chunk != 0) n = std::min(n, input.chunk);
        if (input.failAt != std::string::npos) n = std::min(n, input.failAt - at);
        std::copy_n(input.bytes.data() + at, n, to);
        at += n;
        return static_cast<long>(n);
    };
}

struct Written {
    std::string text;
    std::vector<bool> ok;
};

// Every input in turn, named when there are several; a note after each input that failed.
Written run(const std::vector<Input>& inputs, Pipeline::Limits limits) {
    const std::vector<std::string> names = {"a.txt", "b\xff.txt", "c.txt"};
    Recorder sink;
    Written out;
    {
        Pipeline pipeline(sink, limits);
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            std::size_t at = 0;
            const bool ok =
                pipeline.add(readerOf(inputs[k], at), inputs.size() > 1 ? &names[k % 3] : nullptr);
            out.ok.push_back(ok);
            if (!ok) pipeline.note("failed " + std::to_string(k));
        }
        EXPECT_EQ(pipeline.finish(), 0);
    }
    out.text = sink.text;
    return out;
}

const std::string kLog = "DLM,DEEPSLEEP IN\n"
                         "EXT,[fw.bin] OK\r\n"
                         "noise\n"
                         "\n"
                         "DLM,[BOOTROM] Writing... Don't cut power\n"
                         "EXT,[bad\xc3\x28 \x01name] error, Upgrading complete\n"
                         "ECODE,E12,345 engine stop\n"
                         "DLM,[" +
                         std::string(300, 'x') +
                         "] a line longer than the small blocks\n"
                         "EXT,[fw.bin /Upload] NG!\n"
                         "EXT,DEEPSLEEP OUT";

const Pipeline::Limits kWhole{std::size_t{1} << 20, 2};

TEST(BootromPipeline, OneInputGivesTheKnownLines) {
    const Written got = run({{"EXT,[fw.bin] OK\r\nDLM,DEEPSLEEP IN"}}, kWhole);
    EXPECT_EQ(got.text,
              "{\"line\":1,\"type\":\"MessageType_FileProgress\",\"parameters\":[\"fw.bin\",\"OK\"],"
              "\"ok\":true,\"failed\":false}\n"
              "{\"line\":2,\"type\":\"MessageType_DeepSleepEnter\",\"parameters\":[],"
              "\"ok\":false,\"failed\":false}\n");
}

TEST(BootromPipeline, OutputDoesNotDependOnBlocksOrReads) {
    const std::vector<std::vector<Input>> inputSets = {
        {{kLog}},
        {{kLog}, {""}, {"EXT,DEEPSLEEP OUT\nDLM,DEEPSLEEP IN\n"}},
        {{"\n\n\n"}, {kLog + "\n"}},
    };
    struct Case {
        std::size_t blockSize;
        std::size_t blocks;
        std::size_t chunk;
        std::size_t classifiers;
    };
    const Case cases[] = {
        {1, 2, 0, 0},       {3, 2, 1, 0},  {7, 3, 5, 0},    {16, 2, 0, 0},
        {64, 4, 17, 0},     {64, 1, 0, 0}, {511, 2, 0, 0},  {4096, 8, 1, 0},
        {1 << 16, 4, 0, 0}, {1, 2, 0, 2},  {3, 2, 1, 1},    {7, 3, 5, 3},
        {16, 2, 0, 2},      {64, 1, 0, 3}, {4096, 8, 1, 2}, {1 << 16, 4, 0, 3},
    };
    for (const std::vector<Input>& inputs : inputSets) {
        const Written expected = run(inputs, kWhole);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << inputs.size() << " inputs, block " << c.blockSize << " x" << c.blocks
                         << ", reads of " << c.chunk << ", " << c.classifiers << " classifying");
            std::vector<Input> chunked = inputs;
            for (Input& input : chunked)
                input.chunk = c.chunk;
            const Written got = run(chunked, {c.blockSize, c.blocks, c.classifiers});
            EXPECT_EQ(got.text, expected.text);
            EXPECT_EQ(got.ok, expected.ok);
        }
    }
}

TEST(BootromPipeline, AFailedReadKeepsWhatCameBeforeAndTheInputsAfter) {
    const std::string next = "EXT,DEEPSLEEP OUT\n";
    // Read up to the failure, including the unfinished line.
    struct Case {
        std::size_t failAt;
        std::size_t chunk;
    };
    const Case cases[] = {
        {0, 0},                      // the first read
        {5, 0},                      // inside the first line
        {17, 3},                     // right after a line feed
        {kLog.size() / 2, 7},        // after several blocks
        {kLog.find("ECODE") + 9, 0}, // an unfinished line that matches as far as it goes
        {kLog.size() - 4, 0},        // inside the last line
    };
    for (const Case& c : cases)
        for (const std::size_t classifiers : {0, 2}) {
            SCOPED_TRACE(testing::Message()
                         << "failing at " << c.failAt << ", " << classifiers << " classifying");
            const std::string before = kLog.substr(0, c.failAt);
            const Written expected = run({{before}, {next}}, kWhole);
            const Written got = run({{kLog, c.chunk, c.failAt}, {next}}, {16, 2, classifiers});
            EXPECT_EQ(got.ok, (std::vector<bool>{false, true}));
            // The note comes after all output of the failed input and before the next one's.
            const std::string firstOutput = expected.text.substr(0, expected.text.find("{\"file\":\"b"));
            const std::size_t note = got.text.find("<note:failed 0>");
            ASSERT_NE(note, std::string::npos) << got.text;
            EXPECT_EQ(got.text.substr(0, note), firstOutput);
            std::string withoutNote = got.text;
            withoutNote.erase(note, std::string("<note:failed 0>").size());
            EXPECT_EQ(withoutNote, expected.text);
        }
}

TEST(BootromPipeline, AFailedWriteStopsTheReaderAndIsReported) {
    // Much more input than the blocks hold: the reader waits for room when the write fails.
    std::string large;
    while (large.size() < 1000000)
        large += kLog + "\n";
    struct Case {
        int failAt;
        int error;
        std::size_t blocks;
        std::size_t classifiers;
    };
    const Case cases[] = {{1, EPIPE, 2, 0},  {1, ENOSPC, 4, 0}, {3, ENOSPC, 2, 0}, {5, EPIPE, 3, 0},
                          {1, ENOSPC, 2, 3}, {3, EPIPE, 2, 1},  {5, ENOSPC, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "write " << c.failAt << " fails with " << c.error << ", "
                                        << c.classifiers << " classifying");
        Recorder sink(c.failAt, c.error);
        const Input input{large, 1000};
        std::size_t at = 0;
        Pipeline pipeline(sink, {1024, c.blocks, c.classifiers});
        EXPECT_TRUE(pipeline.add(readerOf(input, at), nullptr));
        // Once the failure is known the rest of the input is left unread.
        EXPECT_TRUE(pipeline.failed());
        EXPECT_LT(at, large.size());
        std::size_t next = 0;
        const Input more{large};
        EXPECT_TRUE(pipeline.add(readerOf(more, next), nullptr));
        EXPECT_EQ(next, 0u);
        EXPECT_EQ(pipeline.finish(), c.error);
        // Nothing is written after the failed write.
        EXPECT_EQ(sink.writes, c.failAt);
        // What was written ends with a whole line.
        EXPECT_TRUE(sink.text.empty() || sink.text.back() == '\n');
    }
}

} // namespace

// The messages of `input` whose line `line` is cut to its first `limit` bytes, as a whole
// pipeline writes them: each then says that it was cut and the line's whole length.
std::string cutExpected(const std::string& input, long line, std::size_t limit) {
    std::size_t start = 0;
    for (long k = 1; k < line; ++k)
        start = input.find('\n', start) + 1;
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string cut = input.substr(0, start + limit) + input.substr(end);
    std::string expected = run({{cut}}, kWhole).text;
    const std::string mark = "{\"line\":" + std::to_string(line) + ",";
    for (std::size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at + 1)) {
        const std::size_t flags = expected.find(",\"ok\":", at);
        expected.insert(flags, ",\"cut\":true,\"length\":" + std::to_string(end - start));
    }
    return expected;
}

TEST(BootromPipeline, ALineOverTheLimitIsClassifiedOnItsFirstPartAndMarkedCut) {
    constexpr std::size_t kLimit = 40;
    const std::string progress = "EXT,[" + std::string(kLimit - 9, 'n') + "] OK";
    const std::string after = "\nDLM,DEEPSLEEP IN\n";
    struct Case {
        std::string input;
        long cutLine; // 0: none
    };
    const Case cases[] = {
        {progress + after, 0},       // at the limit: whole
        {progress + "K" + after, 1}, // one byte over
        {"DLM,DEEPSLEEP IN\n" + progress + std::string(5000, 'z') + after, 2},
        {"\n" + progress + std::string(5000, 'z'), 2}, // at the input's end, without an LF
        {progress + std::string(70000, 'z') + "\n" + progress, 1},
    };
    struct Shape {
        std::size_t blockSize;
        std::size_t chunk;
        std::size_t classifiers;
    };
    for (const Case& c : cases) {
        const std::string expected =
            c.cutLine == 0 ? run({{c.input}}, kWhole).text : cutExpected(c.input, c.cutLine, kLimit);
        if (c.cutLine != 0) {
            EXPECT_NE(expected.find("\"cut\":true"), std::string::npos);
        }
        for (const Shape shape : {Shape{1 << 16, 0, 0}, Shape{16, 3, 0}, Shape{7, 0, 2}, Shape{64, 41, 1}}) {
            SCOPED_TRACE(testing::Message() << c.input.size() << " bytes, block " << shape.blockSize
                                            << ", reads of " << shape.chunk);
            Pipeline::Limits limits{shape.blockSize, 2, shape.classifiers};
            limits.lineLimit = kLimit;
            EXPECT_EQ(run({{c.input, shape.chunk}}, limits).text, expected);
        }
    }
}
