#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zl::test {

// The text of a file, "" when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);

// How many times `part` occurs in `text`, overlaps included.
std::size_t Occurrences(const std::string& text, const std::string& part);

// Writes `bytes` as `file`, making its folders.
void WriteWholeFile(const std::filesystem::path& file, const std::string& bytes);

// The lines of a text file such as a server's log, without their ends.
std::vector<std::string> FileLines(const std::filesystem::path& file);

// `size` reproducible pseudo-random bytes.
std::string RandomBytes(std::size_t size, unsigned seed = 42);

// A file of `size` reproducible pseudo-random bytes in which every 4 KiB page begins with its
// own offset, so that a piece written at the wrong place never matches by chance. Written
// 8 MiB at a time: it never sits in memory whole.
void WriteRandomFile(const std::filesystem::path& file, std::uint64_t size, unsigned seed = 42);

// True when both files hold the same bytes; compared a piece at a time.
bool SameFileContents(const std::filesystem::path& a, const std::filesystem::path& b);

// An executable script that writes each of its arguments on a line of `output` (replaced whole,
// so a reader never sees half of it); the script's path.
std::filesystem::path MakeArgumentWriter(const std::filesystem::path& script,
                                         const std::filesystem::path& output);

}  // namespace zl::test
