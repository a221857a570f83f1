/*
 * Makes large files with repeatable contents and compares two files byte by byte. Both work in
 * pieces of 8 MiB, so memory use does not grow with the size of the file.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/child_process.h"

namespace zl::bench {

// `size` bytes of reproducible random data, written 8 MiB at a time.
inline void WriteRandomFile(const std::filesystem::path& file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;
    // 20 MiB are written as 8, 8 and 4 MiB with the seeds 0, 1 and 2; a size of 0 leaves an empty
    // file.
    for (std::uint64_t done = 0; done < size; done += kPiece) {
        out << zl::test::RandomBytes(std::min(kPiece, size - done),
                                     static_cast<unsigned>(done / kPiece));
    }
}

inline bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(std::size_t{8} << 20), q(p.size());
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
            return false;
        }
    }
    // A read that comes up short sets eof and ends the loop. A file that could not be opened has
    // failed without eof, so the answer is false, even when neither could be opened.
    return x.eof() && y.eof();
}

}  // namespace zl::bench
