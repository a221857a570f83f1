#include "queue/queue_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/log.h"
#include "platform/values/property_list.h"
#include "queue_fixture.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// The fields the queue file keeps, side by side.
void ExpectSameStoredFields(const DownloadQueueElement& a, const DownloadQueueElement& b) {
    EXPECT_EQ(a.uid, b.uid);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.completion, b.completion);
    EXPECT_EQ(a.mirrors, b.mirrors);
    EXPECT_EQ(a.fileSize, b.fileSize);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.completionType, b.completionType);
    EXPECT_EQ(a.cookies, b.cookies);
    EXPECT_EQ(a.fileAlias, b.fileAlias);
    EXPECT_EQ(a.destination, b.destination);
    EXPECT_EQ(a.completeFile, b.completeFile);
    EXPECT_EQ(a.completeStamp, b.completeStamp);
    EXPECT_EQ(a.completeURL, b.completeURL);
    EXPECT_EQ(a.downloadCount, b.downloadCount);
    EXPECT_EQ(a.connections, b.connections);
    EXPECT_EQ(a.historyPosition, b.historyPosition);
    EXPECT_EQ(a.priority, b.priority);
    EXPECT_EQ(a.startDate, b.startDate);
    EXPECT_EQ(a.endDate, b.endDate);
    EXPECT_EQ(a.progress, b.progress);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.domains, b.domains);
    EXPECT_EQ(a.useAuth, b.useAuth);
    EXPECT_EQ(a.authUser, b.authUser);
    EXPECT_EQ(a.containerCount, b.containerCount);
    EXPECT_EQ(a.hostID, 0u);
}

class QueueFileTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        fs::create_directories(QueueFilePath().parent_path());
    }
    void TearDown() override {
        SetQueueFileWriter(nullptr);
        QueueTest::TearDown();
    }

    static void WriteQueue(const Array& elements, const Array& folders = {}) {
        ASSERT_EQ(
            WritePropertyListFile(QueueFilePath(),
                                  Value::MakeDictionary({{"Elements", Value::MakeArray(elements)},
                                                         {"Folders", Value::MakeArray(folders)}})),
            noErr);
    }

    static Value Entry(std::uint32_t uid, Dictionary extra = {}) {
        extra.emplace("UID", Value::Int64(uid));
        extra.emplace("url data",
                      Value::MakeArray({Value::MakeDictionary(
                          {{"url", Value::String("http://a.example/" + std::to_string(uid))}})}));
        return Value::MakeDictionary(std::move(extra));
    }

    // The saved elements, copied, by UID.
    static std::map<std::uint32_t, DownloadQueueElement> Snapshot() {
        std::map<std::uint32_t, DownloadQueueElement> copy;
        const auto elements = gDownloadElements.Lock();
        for (const auto& [uid, element] : *elements) {
            copy.emplace(uid, *element);
        }
        return copy;
    }
};

TEST_F(QueueFileTest, AQueueWithFoldersAndHistoryComesBackFieldForField) {
    const fs::path files = test::SandboxRoot() / "files";
    fs::create_directories(files);
    std::ofstream(files / "done.zip") << "done";
    std::ofstream(files / "part.data") << "part";

    const ElementStatus statuses[] = {ElementStatus::kQueued,    ElementStatus::kHeld,
                                      ElementStatus::kCancelled, ElementStatus::kFailed,
                                      ElementStatus::kFinished,  ElementStatus::kQueued};
    std::vector<DownloadQueueElement*> elements;
    for (ElementStatus status : statuses) {
        DownloadQueueElement& element =
            Add("http://a.example/f" + std::to_string(elements.size()) + ".zip");
        if (status != ElementStatus::kQueued) {
            element.status = status;
            RemoveFromQueueOrder(element);
        }
        elements.push_back(&element);
    }
    DownloadQueueElement& rich = *elements[4];
    AddMirrorsToItem(*CreateMirrorListFromText("ftp://m.example/f4.zip", std::string("http://r/")),
                     rich);
    rich.mirrors[0].attributes.emplace("ETag", Value::String("\"x\""));
    rich.mirrors[0].attributes.emplace("formdata", Value::Data({1, 2, 3}));
    rich.fileSize = 5'000'000'000;
    rich.progress = 4'999'999'999;
    rich.duration = 12.5;
    rich.completionType = 3;
    rich.completion = "script";
    rich.cookies = "a=b; c=d";
    rich.downloadCount = 2;
    rich.flags = ElementFlag::kNameChosen | ElementFlag::kNoPreemptiveBasic;
    rich.priority = kPriorityLow;
    rich.endDate = 123456.25;
    RecordFinishedFile(rich, files / "done.zip");
    rich.destination = FileRef::Create(files);
    rich.useAuth = true;
    rich.authUser = "ann";
    elements[1]->fileAlias = FileRef::Create(files / "part.data");
    elements[1]->hostID = 99;
    AddItemToHistory(rich);
    CreateFolder(kFirstUserFolder + 5, "Music");
    AddItemToFolder(*elements[2], kFirstUserFolder + 5);
    FindFolder(kFirstUserFolder + 5)->predicate = "kind == music";
    FindFolder(kFirstUserFolder + 5)->sortOrder = 2;

    const std::uint32_t richUID = rich.uid;
    const std::uint32_t musicUID = elements[2]->uid;
    const auto before = Snapshot();
    const std::vector<std::uint32_t> orderBefore = gQueueOrder;
    SaveQueueFile();
    EXPECT_FALSE(gQueueDirty);

    LoadQueueFile();
    BuildHistory();
    ASSERT_EQ(gDownloadElements.Lock()->size(), before.size());
    for (const auto& [uid, saved] : before) {
        SCOPED_TRACE(uid);
        const DownloadQueueElement* loaded = FindElement(uid);
        ASSERT_TRUE(loaded);
        ExpectSameStoredFields(*loaded, saved);
        EXPECT_EQ(loaded->status, saved.status);
        EXPECT_EQ(loaded->queuePosition, saved.queuePosition);
    }
    EXPECT_EQ(gQueueOrder, orderBefore);
    EXPECT_EQ(gQueuedCount, 2);
    const QueueFolder& music = *FindFolder(kFirstUserFolder + 5);
    EXPECT_EQ(music.name, "Music");
    EXPECT_EQ(music.predicate, "kind == music");
    EXPECT_EQ(music.sortOrder, 2);
    EXPECT_EQ(music.items->count(musicUID), 1u);
    EXPECT_EQ(HistoryEntryCount(), 1u);
    EXPECT_EQ(FindElement(richUID)->historyDay, DayKeyForAbsoluteTime(123456.25));
    for (std::uint32_t id : {1u, 2u, 4u, 7u, 20u, 21u, 22u}) {
        EXPECT_TRUE(FolderExists(id)) << id;
    }

    // Only the queue file is left, readable by its owner alone.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(QueueFilePath().parent_path())) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<fs::path>{"Zephlow 3 Queue.plist"});
    struct stat info {};
    ASSERT_EQ(::stat(QueueFilePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(QueueFileTest, InterruptedDownloadsComeFirstThenTheQueuedByPosition) {
    WriteQueue({Entry(1, {{"status", Value::Int64(4)}, {"queue position", Value::Int32(0)}}),
                Entry(2, {{"status", Value::Int64(16)}, {"queue position", Value::Int32(1)}}),
                Entry(3, {{"status", Value::Int64(8)}, {"queue position", Value::Int32(0)}}),
                Entry(4, {{"status", Value::Int64(16)}, {"queue position", Value::Int32(2)}}),
                Entry(5, {{"status", Value::Int64(16)}, {"queue position", Value::Int32(9)}})});
    LoadQueueFile();
    EXPECT_EQ(gQueueOrder, (std::vector<std::uint32_t>{1, 3, 2, 4, 5}));
    for (std::uint32_t uid = 1; uid <= 5; ++uid) {
        EXPECT_EQ(FindElement(uid)->status, ElementStatus::kQueued);
    }
    EXPECT_EQ(FindElement(5)->queuePosition, 5);
    EXPECT_EQ(gQueuedCount, 5);
}

TEST_F(QueueFileTest, MissingAndOddValuesTakeTheirDefaults) {
    gSettings.defaultPorts = 5;
    WriteQueue(
        {Entry(10),
         Entry(11, {{"priority", Value::Int32(7)},
                    {"Connections", Value::Int32(0)},
                    {"Filename", Value::String("../../etc/x")}}),
         Entry(12, {{"Connections", Value::Int32(99)}}),
         Entry(10, {{"status", Value::Int64(16)}}),  // a UID taken twice
         Value::MakeDictionary({{"url data", Value::MakeArray()}}),
         Value::MakeDictionary({{"url data", Value::MakeArray({Value::MakeDictionary(
                                                 {{"url", Value::String("http://n/x")}})})}})},
        {Value::MakeDictionary({{"UID", Value::Int64(21)}, {"Sort", Value::Int64(5)}}),
         Value::MakeDictionary({{"UID", Value::Int64(3)}}),
         Value::MakeDictionary({{"UID", Value::Int64(0x100000)}, {"Name", Value::String("a")}}),
         Value::MakeDictionary({{"UID", Value::Int64(0x100000)}, {"Name", Value::String("b")}})});
    LoadQueueFile();
    const DownloadQueueElement& plain = *FindElement(10);
    EXPECT_EQ(plain.status, ElementStatus::kHeld);
    EXPECT_EQ(plain.name, "temp1");
    EXPECT_EQ(plain.connections, 5);
    EXPECT_EQ(plain.domains, std::vector<std::string>{"a.example"});
    EXPECT_EQ(plain.historyPosition, 0);
    EXPECT_EQ(plain.containerCount, 1);  // an orphan joins My Downloads
    EXPECT_EQ(FindElement(11)->priority, 0);
    EXPECT_EQ(FindElement(11)->connections, 1);
    EXPECT_EQ(FindElement(11)->name.find('/'), std::string::npos);
    EXPECT_EQ(FindElement(12)->connections, 32);
    EXPECT_TRUE(gQueueOrder.empty());
    const auto elements = gDownloadElements.Lock();
    EXPECT_EQ(elements->size(), 4u);  // the entry without mirrors is left out
    for (const auto& [uid, element] : *elements) {
        if (uid > 12) {
            EXPECT_EQ(element->mirrors.front().url.Text(), "http://n/x");  // a fresh UID
        }
    }
    EXPECT_EQ(FindFolder(21)->sortColumn, 1u);  // never taken from the file
    EXPECT_FALSE(FolderExists(3));
    EXPECT_EQ(FindFolder(0x100000)->name, "a");
}

TEST_F(QueueFileTest, AFinishedFileThatMovedIsFoundAgain) {
    const fs::path files = test::SandboxRoot() / "files";
    fs::create_directories(files);
    std::ofstream(files / "song.mp3") << "tune";
    const std::string blob = FileRef::Create(files / "song.mp3")->Serialize();
    const Bytes alias(blob.begin(), blob.end());
    // As an earlier build stored them: no stamp, so the download's size proves the file.
    WriteQueue(
        {Entry(20, {{"complete file", Value::Data(alias)},
                    {"file size", Value::Int64(4)},
                    {"completeURL", Value::String((files / "song.mp3").string())}}),
         Entry(21, {{"complete file", Value::Data(alias)}, {"file size", Value::Int64(4)}}),
         Entry(22, {{"complete file", Value::Data(alias)}, {"file size", Value::Int64(5)}})});
    fs::rename(files / "song.mp3", files / "renamed.mp3");
    LoadQueueFile();
    EXPECT_EQ(FindElement(20)->completeURL, files / "renamed.mp3");
    EXPECT_EQ(FindElement(21)->completeURL, files / "renamed.mp3");
    EXPECT_FALSE(FindElement(22)->completeURL) << "a file of another size is another file";

    fs::remove(files / "renamed.mp3");
    LoadQueueFile();
    EXPECT_FALSE(FindElement(21)->completeFile);
    EXPECT_FALSE(FindElement(21)->completeURL);
}

// A finished file moved out of its folder is lost, not forgotten: moved back while the program
// was not running, it is found at the next start.
TEST_F(QueueFileTest, AFileLostWhenSavedIsFoundAtItsOldPathAtTheLoad) {
    const fs::path files = test::SandboxRoot() / "lost";
    fs::create_directories(files / "out");
    std::ofstream(files / "film.bin") << "film";
    DownloadQueueElement& element = Add("http://a.example/film.bin");
    RecordFinishedFile(element, files / "film.bin");
    const std::uint32_t uid = element.uid;
    fs::rename(files / "film.bin", files / "out/film.bin");
    EXPECT_EQ(ResolveItemAlias(element), nullptr);
    SaveQueueFile();

    fs::rename(files / "out/film.bin", files / "film.bin");
    LoadQueueFile();
    EXPECT_EQ(FindElement(uid)->completeURL, files / "film.bin");
}

TEST_F(QueueFileTest, AFailedWriteKeepsTheOldFileAndTheDirtyMark) {
    Add("http://a.example/kept.zip");
    SaveQueueFile();
    const std::string old = test::ReadWholeFile(QueueFilePath());
    Add("http://a.example/new.zip");
    SetQueueFileWriter([](const fs::path&, std::string_view) { return OSStatus{ioErr}; });
    gSettings.useErrorLog = true;
    SaveQueueFile();
    EXPECT_TRUE(gQueueDirty);
    EXPECT_EQ(test::ReadWholeFile(QueueFilePath()), old);
    EXPECT_TRUE(windows_->alerts.empty());

    gSettings.useErrorLog = false;
    SaveQueueFile();
    ASSERT_EQ(windows_->alerts.size(), 1u);
    EXPECT_EQ(windows_->alerts[0], "Couldn't open the queue file. -36");
}

TEST_F(QueueFileTest, ADamagedFileIsKeptAsideAndAnEmptyOneIsQuiet) {
    const std::string entry =
        "<dict><key>UID</key><integer>7</integer><key>url data</key><array>"
        "<dict><key>url</key><string>http://a.example/7</string></dict>"
        "</array></dict>";
    const std::string cases[] = {
        "<plist><dict><key>Elements</key>",
        "<plist><array>" + entry + "</array></plist>",
        // A good entry, then one that cannot be read: nothing of the file is taken.
        "<plist><dict><key>Elements</key><array>" + entry + "<string>a" + std::string(1, '\0') +
            "b</string></array></dict></plist>",
    };
    fs::path aside = QueueFilePath();
    aside += ".damaged";
    for (const std::string& damaged : cases) {
        SCOPED_TRACE(damaged);
        std::ofstream(QueueFilePath(), std::ios::trunc) << damaged;
        LoadQueueFile();
        EXPECT_TRUE(gDownloadElements.Lock()->empty());
        EXPECT_TRUE(gQueueOrder.empty());
        EXPECT_TRUE(FolderExists(1) && FolderExists(7));
        EXPECT_EQ(test::ReadWholeFile(aside), damaged);
        EXPECT_TRUE(windows_->alerts.empty());
    }

    std::ofstream(QueueFilePath(), std::ios::trunc).close();
    fs::remove(aside);
    LoadQueueFile();
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(FolderExists(2));
}

TEST_F(QueueFileTest, AnUnreadableFileIsReportedAndLeavesTheBuiltInFolders) {
    fs::create_directories(QueueFilePath());  // a folder where the file should be
    LoadQueueFile();
    ASSERT_EQ(windows_->alerts.size(), 1u);
    EXPECT_EQ(windows_->alerts[0].rfind("Couldn't open the queue file.", 0), 0u);
    EXPECT_EQ(FindFolder(1)->layout.widths[7], 0);
    EXPECT_EQ(FindFolder(1)->layout.widths[10], 120);
    EXPECT_TRUE(FolderExists(22));
}

class QueueFilePasswordTest : public QueueFileTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        QueueFileTest::SetUp();
    }
    test::SecretService keychain_;
};

TEST_F(QueueFilePasswordTest, PasswordsLiveInTheKeychainNeverInTheFile) {
    AddURLOptions options;
    options.useAuth = true;
    options.user = "ann";
    options.password = "element-secret";
    const std::uint32_t uid = Add("ftp://bob:mirror-secret@ftp.example/file.zip", options).uid;
    SaveQueueFile();
    const std::string text = test::ReadWholeFile(QueueFilePath());
    EXPECT_EQ(text.find("element-secret"), std::string::npos);
    EXPECT_EQ(text.find("mirror-secret"), std::string::npos);
    EXPECT_EQ(text.find("bob:"), std::string::npos);
    EXPECT_NE(text.find("ftp://bob@ftp.example/file.zip"), std::string::npos);

    LoadQueueFile();
    const DownloadQueueElement& loaded = *FindElement(uid);
    EXPECT_EQ(loaded.authPassword, "element-secret");
    EXPECT_EQ(loaded.mirrors.front().url.Text(), "ftp://bob:mirror-secret@ftp.example/file.zip");
}

TEST_F(QueueFilePasswordTest, AnOlderFileWithAClearPasswordIsReadAndMoved) {
    WriteQueue({Entry(77, {{"authUser", Value::String("ann")},
                           {"authPassword", Value::String("old-clear-secret")}})});
    LoadQueueFile();
    EXPECT_EQ(FindElement(77)->authPassword, "old-clear-secret");
    EXPECT_TRUE(gQueueDirty);
    SaveQueueFile();
    EXPECT_EQ(test::ReadWholeFile(QueueFilePath()).find("old-clear-secret"), std::string::npos);
    LoadQueueFile();
    EXPECT_EQ(FindElement(77)->authPassword, "old-clear-secret");
}

TEST_F(QueueFileTest, AQueueSavedOftenWithoutAKeyringLogsThatOncePerRun) {
    SetLogFile(test::SandboxRoot() / "log.txt");  // no bus in the sandbox
    AddURLOptions options;
    options.useAuth = true;
    options.user = "ann";
    options.password = "unkept-secret";
    Add("http://a.example/file.zip", options);
    for (int save = 0; save < 3; ++save) {
        gQueueDirty = true;
        SaveQueueFile();
    }
    FlushLog();
    const std::string log = test::ReadWholeFile(test::SandboxRoot() / "log.txt");
    const auto first = log.find("The keyring is not available");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("The keyring is not available", first + 1), std::string::npos);
    EXPECT_FALSE(test::SandboxFilesContain("unkept-secret"));
}

}  // namespace
}  // namespace zl
