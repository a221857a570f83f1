/*
 * File helpers for tests: whole-file reads and writes, reproducible random data, comparison, and a
 * shell script that records its arguments. Large files are generated and compared through
 * fixed-size buffers, so their size doesn't decide the memory used. The same seed and size give
 * the same bytes again.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace zl::test {

std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moving on by one character rather than by the length of the part is what counts overlaps:
    // "aa" in "aaa" is found at 0 and 1, giving 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<std::string> FileLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) {
        c = static_cast<char>(generator());
    }
    return bytes;
}

void WriteRandomFile(const std::filesystem::path& file, std::uint64_t size, unsigned seed) {
    constexpr std::uint64_t kPageWords = 4096 / sizeof(std::uint64_t);
    // Large writes, so that the page cache holds the file in large folios, as a file that was
    // downloaded or copied would be: a file written a page at a time makes every later
    // sendfile of it cost the reader several times the CPU.
    constexpr std::uint64_t kPiecePages = 2048;
    std::mt19937_64 generator(seed);
    std::vector<std::uint64_t> piece(kPiecePages * kPageWords);
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t offset = 0; offset < size;) {
        for (std::uint64_t page = 0; page < kPiecePages; ++page) {
            // The page's first word is its byte offset in the file. Page 3 of the second piece
            // gets 8388608 + 3 * 512 * 8 = 8400896.
            auto begin = piece.begin() + static_cast<std::ptrdiff_t>(page * kPageWords);
            *begin = offset + page * kPageWords * sizeof(std::uint64_t);
            // Passed by reference because the algorithm takes its generator by value: a copy would
            // leave the original unadvanced, and every page would repeat the same words.
            std::generate(begin + 1, begin + static_cast<std::ptrdiff_t>(kPageWords),
                          std::ref(generator));
        }
        // Only the last piece is cut short: for 10000000 bytes the writes are 8388608 and then
        // 1611392.
        const std::uint64_t count =
            std::min<std::uint64_t>(piece.size() * sizeof(std::uint64_t), size - offset);
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(count));
        offset += count;
    }
}

bool SameFileContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    constexpr std::size_t kPieceSize = 1 << 20;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(kPieceSize);
    std::vector<char> y(kPieceSize);
    // A short read sets both the end and fail flags, which ends the loop after that piece has been
    // compared. Files of exactly 1 MiB need a second pass that reads 0 bytes.
    while (first && second) {
        first.read(x.data(), kPieceSize);
        second.read(y.data(), kPieceSize);
        if (first.gcount() != second.gcount() ||
            !std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) {
            return false;
        }
    }
    // Files that could not be opened skip the loop without reaching their end, so they count as
    // different.
    return first.eof() && second.eof();
}

std::filesystem::path MakeArgumentWriter(const std::filesystem::path& script,
                                         const std::filesystem::path& output) {
    std::filesystem::create_directories(script.parent_path());
    // The arguments go to a ".tmp" file beside the output, and the rename puts it in place in one
    // step. Paths stand in single quotes in the script, so they must not contain one.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << output.string() << ".tmp'\nmv '" << output.string() << ".tmp' '"
                          << output.string() << "'\n";
    ::chmod(script.c_str(), 0700);
    return script;
}

}  // namespace zl::test
