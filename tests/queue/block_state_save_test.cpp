#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <limits>
#include <mutex>

#include "queue/download_task.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kPiece = 64 * 1024;

// Piece k of the data file is all one letter, so a byte names the piece it belongs to.
char PieceByte(std::int64_t position) {
    return static_cast<char>('a' + position / kPiece);
}

// Collects what the task posts; nothing else is used here.
class PostedEvents final : public DownloadEnvironment {
  public:
    OSStatus OpenStream(DownloadTask&, DownloadStream&) override { return -1; }
    void ArmOneShotTimer(Duration, std::function<void()>) override {}
    void QuitTaskLoop() override {}
    void PostToMain(Event event, EventPriority) override { posted.push_back(std::move(event)); }
    long Random() override { return 0; }
    void ReleaseHostCount(const Url&) override {}

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        for (const Event& event : posted) {
            std::string line;
            if (event.Kind() == kDownloadEventLogLine &&
                event.GetParameter(kDownloadParamMessage, line) == noErr)
                lines.push_back(line);
        }
        return lines;
    }

    std::vector<Event> posted;
};

// A download's data file and "download Info" with the disk as a crash would leave them: the data
// file as of its last flush beside the state file as it stands.
class BlockStateSaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path folder = test::SandboxRoot() / "BlockStateSave" /
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        task.dataFile = folder / "data";
        task.infoFile = folder / std::string(kBlockStateFileName);
        task.dataFd.Reset(::open(task.dataFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(task.dataFd);
        task.environment = &environment;
    }

    // As a stream does: the bytes, then the map that names them.
    void WritePiece(std::int64_t index) {
        const std::string bytes(kPiece, PieceByte(index * kPiece));
        ASSERT_EQ(::pwrite(task.dataFd.Get(), bytes.data(), bytes.size(), index * kPiece), kPiece);
        AddFinishedRange({index * kPiece, kPiece}, task.ranges);
    }

    // What a crash now would leave on the disk: the durable bytes of the data file.
    void TakeDurableImage(int dataFd) {
        struct stat st {};
        ASSERT_EQ(::fstat(dataFd, &st), 0);
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        ASSERT_EQ(::pread(dataFd, bytes.data(), bytes.size(), 0), st.st_size);
        std::lock_guard lock(mutex);
        durable = std::move(bytes);
    }

    // Every range the state file names must be there in the durable bytes.
    void CheckStateFileAgainstDurableBytes() {
        const BlockMap named = ParseBlockState(test::ReadWholeFile(task.infoFile),
                                               std::numeric_limits<std::int64_t>::max());
        std::lock_guard lock(mutex);
        for (const LongRange& range : named) {
            bool held = range.location + range.length <= static_cast<std::int64_t>(durable.size());
            for (std::int64_t p = range.location; held && p < range.location + range.length; ++p)
                held = durable[static_cast<std::size_t>(p)] == PieceByte(p);
            if (!held)
                unflushedNamed.push_back(FormatBlockState({range}));
        }
    }

    DownloadTask task;
    PostedEvents environment;
    std::mutex mutex;
    std::string durable;
    std::vector<std::string> unflushedNamed;
};

// A crash at any flush finds a state file that names only bytes an earlier flush made durable;
// a save that waited behind the one being written gives way to a newer one, and the last word
// is the newest map.
TEST_F(BlockStateSaveTest, StateFileNeverNamesBytesBeyondTheLastFlush) {
    std::promise<void> firstFlushStarted;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int flushes = 0;
    task.flushDataFile = [&](int dataFd) {
        CheckStateFileAgainstDurableBytes();
        TakeDurableImage(dataFd);
        if (++flushes == 1) {
            firstFlushStarted.set_value();
            released.wait();
        }
        return noErr;
    };

    WritePiece(0);
    SaveBlockStateSoon(task);
    ASSERT_EQ(firstFlushStarted.get_future().wait_for(10s), std::future_status::ready);
    // The network goes on while the disk works.
    WritePiece(1);
    SaveBlockStateSoon(task);
    WritePiece(2);
    SaveBlockStateSoon(task);
    release.set_value();
    WritePiece(3);
    SaveBlockStateAndWait(task);

    CheckStateFileAgainstDurableBytes();
    EXPECT_EQ(unflushedNamed, std::vector<std::string>{});
    EXPECT_EQ(ReadBlockStateFile(task.infoFile, 4 * kPiece), (BlockMap{{0, 4 * kPiece}}));
    EXPECT_LE(flushes, 3);  // the save of piece 1 gave way to the one of piece 2
    EXPECT_TRUE(environment.LogLines().empty());
}

// A save that fails leaves the state file it would have replaced and says so, whether the task
// waited for it or not.
TEST_F(BlockStateSaveTest, AFailedSaveKeepsTheOldStateAndIsTold) {
    WritePiece(0);
    SaveBlockStateAndWait(task);
    task.flushDataFile = [](int) { return ioErr; };
    WritePiece(1);
    SaveBlockStateSoon(task);
    ASSERT_TRUE(RunLoop::Current().RunUntil([&] { return !environment.LogLines().empty(); }, 10s));
    SaveBlockStateAndWait(task);

    EXPECT_EQ(environment.LogLines(),
              (std::vector<std::string>(
                  2, "Could not save the download's state. Error " + std::to_string(ioErr) + ".")));
    EXPECT_EQ(ReadBlockStateFile(task.infoFile, 2 * kPiece), (BlockMap{{0, kPiece}}));
}

}  // namespace
}  // namespace zl
