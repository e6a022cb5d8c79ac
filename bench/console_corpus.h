#pragma once
// The console corpus in bench/data, line by line (line feeds removed, as the engine link
// hands each line over on its own).
#include <fstream>
#include <string>
#include <vector>

#ifndef RDX_BENCH_DATA_DIR
#error "RDX_BENCH_DATA_DIR must name the folder of the console corpus"
#endif

namespace rdxbench {

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline const std::vector<std::string>& consoleLines() {
    static const std::vector<std::string> lines = readLines(RDX_BENCH_DATA_DIR "/console_download.txt");
    return lines;
}

} // namespace rdxbench
