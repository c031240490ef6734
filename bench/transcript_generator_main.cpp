// Writes the synthetic transcript to standard output: transcript_generator MEGABYTES
#include "transcript_generator.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Text that is not a number parses to 0 and gets the usage message.
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: transcript_generator MEGABYTES\n");
        return 2;
    }
    // Megabytes are decimal: 2 asks for 2,000,000 bytes, all held in memory before the first
    // write.
    for (const auto& line :
         torvan_bench::generate_transcript(static_cast<std::size_t>(megabytes) * 1000 * 1000)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
