#include "queue/block_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/net/http_message.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

TEST(BlockMap, MergeJoinsTouchingAndOverlappingPieces) {
    struct Case {
        BlockMap map;
        LongRange piece;
        BlockMap expected;
    } cases[] = {
        {{{0, 100}}, {100, 50}, {{0, 150}}},  // touching
        {{{100, 50}}, {0, 300}, {{0, 300}}},  // covers it whole
        {{{0, 100}, {500, 10}}, {400, 0}, {{0, 100}, {400, 0}, {500, 10}}},
        {{{0, 100}, {400, 0}, {500, 10}}, {100, 300}, {{0, 400}, {500, 10}}},
        {{{0, 100}}, {10, 20}, {{0, 100}}},                           // already held
        {{{0, 100}, {200, 100}, {400, 100}}, {50, 400}, {{0, 500}}},  // bridges several
        {{{0, 10}}, {20, 5}, {{0, 10}, {20, 5}}},                     // behind
        {{{50, 10}}, {0, 10}, {{0, 10}, {50, 10}}},                   // in front
        {{}, {7, 3}, {{7, 3}}},
    };
    for (Case& c : cases) {
        AddFinishedRange(c.piece, c.map);
        EXPECT_EQ(c.map, c.expected) << c.piece.location << "+" << c.piece.length;
    }
}

TEST(BlockMap, StateTextRoundTripsAndDropsBadLines) {
    const BlockMap map{{0, 1048576}, {2097152, 4096}};
    EXPECT_EQ(FormatBlockState(map), "0,1048576\n2097152,4096\n");
    EXPECT_EQ(FormatBlockState({}), "");
    EXPECT_EQ(ParseBlockState("0,1048576\n2097152,4096\n", 1 << 30), map);

    struct Case {
        const char* text;
        std::int64_t dataLength;
        BlockMap expected;
    } cases[] = {
        {"0,1048576\n20x,4096\n", 1 << 30, {{0, 1048576}}},  // damaged second line
        {"garbage\n500,10\n", 1 << 30, {{500, 10}}},         // a bad line does not stop the rest
        {"-5,10\n0,-1\n10,5", 1 << 30, {{10, 5}}},           // negative values, no final LF
        {"100,50\n0,100\n", 1 << 30, {{0, 150}}},            // unsorted, touching: normalised
        {"0,1000\n5000,10\n", 600, {{0, 600}}},              // clipped to what was written
        {"99999999999999999999,1\n", 1 << 30, {}},           // overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseBlockState(c.text, c.dataLength), c.expected) << c.text;
}

TEST(BlockMap, FileIsReplacedWholeAndAbsentFileGivesEmptyMap) {
    const auto folder = test::SandboxRoot() / "blockstate";
    std::filesystem::create_directories(folder);
    const auto info = folder / std::string(kBlockStateFileName);
    EXPECT_TRUE(ReadBlockStateFile(info, 100).empty());

    const int data = ::open((folder / "data").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(data, 0);
    ASSERT_EQ(WriteBlockStateFile(info, {{0, 10}, {20, 30}, {100, 5}}, data), noErr);
    ASSERT_EQ(WriteBlockStateFile(info, {{0, 50}}, data), noErr);
    ::close(data);
    EXPECT_EQ(test::ReadWholeFile(info), "0,50\n");
    EXPECT_EQ(ReadBlockStateFile(info, 100), (BlockMap{{0, 50}}));
}

TEST(BlockMap, DataFileNeverTakesTheStateFileNameAndItsNameReadsBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"setup.dmg", "setup.dmg"},
        {"download Info", "download Info.data"},
        {"DOWNLOAD INFO", "DOWNLOAD INFO.data"},
        {"download Info.data", "download Info.data.data"},
        {"download Info.Data.data", "download Info.Data.data.data"},
        {"download Info.dat", "download Info.dat"},
        {"download Infos", "download Infos"},
        {"x.data", "x.data"},
    };
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(PartialDataFileName(name), file) << name;
        EXPECT_FALSE(net::EqualsIgnoringCase(file, kBlockStateFileName)) << name;
        EXPECT_EQ(NameOfPartialDataFile(file), name) << name;
    }
}

TEST(ProgressSampler, LeastSquaresSpeedAndRestart) {
    ProgressSampler sampler;
    EXPECT_EQ(sampler.AddSample(0, 10.0), 0.0f);
    // 71,680 bytes in 0.7 s is 100 KB/s; the report is the mean of both estimates.
    EXPECT_FLOAT_EQ(sampler.AddSample(71680, 10.7), 50.0f);
    EXPECT_FLOAT_EQ(sampler.AddSample(143360, 11.4), 200.0f / 3.0f);
    // A restart from byte 0: the history starts over.
    EXPECT_EQ(sampler.AddSample(1000, 12.1), 0.0f);
    EXPECT_EQ(sampler.Count(), 1);
    for (int i = 0; i < 20; ++i)
        sampler.AddSample(1000 + i * 1024, 12.8 + i);
    EXPECT_EQ(sampler.Count(), ProgressSampler::kSamples);
    EXPECT_FLOAT_EQ(sampler.AddSample(1000 + 20 * 1024, 32.8), 1.0f);
}

TEST(ProgressSampler, EstimateEdgeCases) {
    const double times[] = {2.0, 1.0, 0.0};
    const std::int64_t falling[] = {0, 1024, 2048};
    EXPECT_EQ(EstimateTransferSpeed(times, falling, 3), 0.0f);  // negative slope gives 0
    EXPECT_EQ(EstimateTransferSpeed(times, falling, 1), 0.0f);
    const double same[] = {5.0, 5.0};
    const std::int64_t totals[] = {10, 0};
    EXPECT_EQ(EstimateTransferSpeed(same, totals, 2), 0.0f);  // no time passed: no slope
}

}  // namespace
}  // namespace zl
