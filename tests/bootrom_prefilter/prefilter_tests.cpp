// The classifier skips patterns whose fixed opening, or a fixed text further on, a line
// lacks. It must report exactly, through parse and line by line,
// what trying every pattern on every line reports: checked over the console corpus, the
// fuzz corpus, and lines made from both by cutting, re-heading and flipping bytes.
#include "bench/console_corpus.h"
#include "bench/reference_classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

namespace {

using rdxbench::Bootrom;

std::string describe(const std::vector<Bootrom::Message>& messages) {
    std::ostringstream out;
    for (const auto& m : messages) {
        out << Bootrom::typeName(m.type) << "(";
        for (const auto& p : m.parameters)
            out << "[" << p << "]";
        out << (m.ok ? " ok" : "") << (m.failed ? " failed" : "") << ") ";
    }
    return out.str();
}

bool same(const std::vector<Bootrom::Message>& a, const std::vector<Bootrom::Message>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].parameters != b[i].parameters || a[i].ok != b[i].ok ||
            a[i].failed != b[i].failed)
            return false;
    }
    return true;
}

// The text split at each line feed and handed to a line classifier line by line, as the
// command-line tool does.
std::vector<Bootrom::Message> classifiedByLine(Bootrom::LineClassifier& classifier, std::string_view text) {
    std::vector<Bootrom::Message> out;
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        for (const Bootrom::Found& found : classifier.classify(text.substr(start, end - start)))
            out.push_back(
                {{found.parameters().begin(), found.parameters().end()}, found.type, found.ok, found.failed});
        if (end == text.size()) return out;
        start = end + 1;
    }
}

// Returns how many messages the texts gave, so a test can show it was not vacuous.
std::size_t expectSameAsPlainMatching(const std::vector<std::string>& texts, const char* source) {
    std::size_t messages = 0;
    Bootrom::LineClassifier classifier;
    for (const std::string& text : texts) {
        const auto plain = rdxbench::parseWithoutPrefilter(text);
        const auto got = Bootrom::parse(text);
        EXPECT_TRUE(same(got, plain))
            << source << ": [" << text << "]\n  parse: " << describe(got) << "\n  plain: " << describe(plain);
        const auto byLine = classifiedByLine(classifier, text);
        EXPECT_TRUE(same(byLine, plain)) << source << ": [" << text << "]\n  by line: " << describe(byLine)
                                         << "\n  plain: " << describe(plain);
        messages += plain.size();
    }
    return messages;
}

std::vector<std::string> fuzzInputs() {
    std::vector<std::string> out;
    const std::filesystem::path folder(RDX_FUZZ_CORPUS_DIR);
    if (!std::filesystem::is_directory(folder)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.push_back(bytes);
        // The same bytes past the fuzz target's selector byte and length field.
        if (bytes.size() > 5) out.push_back(bytes.substr(5));
    }
    return out;
}

std::vector<std::string> linesOf(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
    }
    return out;
}

// Lines near every boundary the prefilter looks at: cut short anywhere (through the head,
// the lead and the fixed texts after it), put under another head (or a near miss of one),
// and with bytes flipped.
std::vector<std::string> variants(const std::vector<std::string>& lines) {
    const char* heads[] = {"DLM,", "EXT,", "ECODE,", "DLM", "dlm,", "EXT;", "ECODE", "XDLM,", ""};
    std::mt19937 rng(20261222);
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        // Every boundary lies in a line's first few hundred bytes; cutting a 60 kB corpus line
        // at every byte would take gigabytes.
        constexpr std::size_t kLongestCut = 512;
        for (std::size_t cut = 0; cut <= std::min(line.size(), kLongestCut); ++cut)
            out.push_back(line.substr(0, cut));
        if (line.size() > kLongestCut) out.push_back(line);
        const std::size_t comma = line.find(',');
        const std::string body = comma == std::string::npos ? line : line.substr(comma + 1);
        for (const char* head : heads)
            out.push_back(head + body);
        for (int flip = 0; flip < 8 && !line.empty(); ++flip) {
            std::string changed = line;
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, changed.size() - 1)(rng);
            changed[at] = static_cast<char>(std::uniform_int_distribution<int>(32, 126)(rng));
            out.push_back(changed);
        }
    }
    return out;
}

TEST(BootromPrefilter, ConsoleCorpusGivesWhatPlainMatchingGives) {
    const auto& lines = rdxbench::consoleLines();
    ASSERT_GT(lines.size(), 500u) << "console corpus missing: " RDX_BENCH_DATA_DIR;
    EXPECT_GT(expectSameAsPlainMatching(lines, "console line"), 100u);
    // And as one text of many lines.
    std::string whole;
    for (const auto& line : lines)
        whole += line + "\n";
    expectSameAsPlainMatching({whole}, "console text");
}

TEST(BootromPrefilter, FuzzCorpusGivesWhatPlainMatchingGives) {
    const auto inputs = fuzzInputs();
    if (inputs.empty()) GTEST_SKIP() << "no fuzz corpus at " RDX_FUZZ_CORPUS_DIR;
    expectSameAsPlainMatching(inputs, "fuzz input");
    expectSameAsPlainMatching(linesOf(inputs), "fuzz line");
}

TEST(BootromPrefilter, LinesAtThePrefilterBoundariesGiveWhatPlainMatchingGives) {
    std::vector<std::string> seeds = linesOf(fuzzInputs());
    const auto& lines = rdxbench::consoleLines();
    seeds.insert(seeds.end(), lines.begin(), lines.end());
    // Fewest repeats each pattern allows, and one short of them.
    for (const char* edge : {"DLM,--- Download Mode ---",
                             "DLM,-- Download Mode ---",
                             "EXT,<<<<<<<<<< download-shell >>>>>>>>>>",
                             "EXT,<<<<<<<<< download-shell >>>>>>>>>>",
                             "DLM,///Upload 'a'. Do not cut power.///",
                             "DLM,//Upload 'a'. Do not cut power.///",
                             "DLM,+++ REBOOT +++",
                             "DLM,++ REBOOT +++",
                             "EXT,[BOOTROM] WritingXYZ Don't cut power",
                             "EXT,[BOOTROM] WritingXYZDon't cut power",
                             "ECODE,E1,2",
                             "ECODE,1,2",
                             "DLM,[] x",
                             "DLM,[]x",
                             "EXT,[ /Upload] NG!",
                             "EXT,[ /Upload] NG",
                             "DLM,--- Please hit Reset Key to start shutdown. ---",
                             "DLM,--- Please hit Reset Key to start shutdown ---",
                             "EXT,+++ Switch OFF the power then ON. +++",
                             "EXT,+++ Switch OFF the power then ON +++",
                             "DLM,---Download Mode ---",
                             "DLM,+++REBOOT +++",
                             "DLM,///Upload 'a'.Do not cut power.///"})
        seeds.emplace_back(edge);
    EXPECT_GT(expectSameAsPlainMatching(variants(seeds), "variant"), 1000u);
}

} // namespace
