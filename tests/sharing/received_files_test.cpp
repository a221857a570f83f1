/*
 * Runs the received files table through its life: transfer calls that make and finish entries, an
 * archive that brings them back, and a rescan that enters files found on disk. The tests share
 * global state, namely the table, the installed services, the incoming folder preference and its
 * alias, so SetUp puts all of it in a known state first. A transfer goes in a fixed order: partial
 * folder, data stream, BeginReceivedFile, the bytes, CompletePartialFile for the move and
 * CompleteReceivedFile for the entry. What the main list would show is gathered from change
 * notices by a recorder, not read from the table.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <set>

#include "core/row_ids.h"
#include "tests/support/null_services.h"
#include "platform/prefs/preferences.h"
#include "platform/values/keyed_archive.h"
#include "sharing/double_fork_streams.h"
#include "sharing/received_file_store.h"
#include "sharing/received_files.h"
#include "sharing/received_files_rescan.h"
#include "sharing/received_files_service.h"
#include "tests/support/files.h"
#include "tests/support/main_list_changes_recorder.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// Received Files is shown; the rows it gains and loses and the archive's dirty flag are kept.
class ReceivedFilesShown : public NullQueue {
  public:
    // Container 22 alone counts as shown, and the row checks in these tests run with this answer
    // installed.
    bool IsContainerShown(std::uint32_t container) const override { return container == 22; }
};
class RecordedRows {
  public:
    // Holds the net result of the changes. As a set it hides order and repeated adds, and erasing
    // a row it never held does nothing.
    std::set<std::uintptr_t> shown;
    // The callback captures this object and writes to `shown`, so the object must not be moved,
    // and `shown` is declared first to be built before the recorder and destroyed after it.
    test::MainListChangesRecorder changes{[this](const MainListChange& change) {
        if (change.what == MainListChange::What::kRowsAdded) {
            shown.insert(change.rows.begin(), change.rows.end());
        } else if (change.what == MainListChange::What::kRowsRemoved) {
            for (std::uintptr_t row : change.rows) {
                shown.erase(row);
            }
        }
    }};
};
class RecordedUploadsChanged : public NullSharing {
  public:
    // The flag goes up and is not lowered again, so it tells that a call came but not how many.
    void MarkUploadsChanged() override { changed = true; }
    bool changed = false;
};

class ReceivedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(std::make_shared<ReceivedFilesShown>());
        services.Install(uploads_);
        InstallServices(services);
        incoming_ = test::SandboxRoot() / "Incoming";
        // A file left by an earlier test would be picked up by a rescan and spoil the counts.
        fs::remove_all(incoming_);
        fs::create_directories(incoming_);
        Preferences().Set("last upload folder path", Value::String(incoming_.string()));
        // The alias is a global that outlives a test, so it is cleared once the preference names
        // this test's folder.
        gIncomingFolderAlias.reset();
        SetReceivedFiles(Value::MakeDictionary());
    }
    // Services are global as well; the null set keeps this test's objects from answering later
    // calls.
    void TearDown() override { InstallServices(NullServices()); }

    // An upload through the store up to its move into place, as the transfer server runs it.
    fs::path Receive(const TransferUUID& uuid, const std::string& name, const std::string& bytes) {
        // The partial folder must exist before its stream is opened, and the stream is closed
        // before the move. The entry is not complete when this returns: the caller still passes
        // the returned path to CompleteReceivedFile.
        EXPECT_TRUE(CreatePartialFolder(uuid, "alice", name, bytes.size(), 0, nullptr));
        auto opened = OpenPartialDataStream("alice", uuid, 0);
        EXPECT_TRUE(opened && opened->stream->Open());
        BeginReceivedFile(opened->data, name, "alice", "10.0.0.2", uuid.ToString(), bytes.size(),
                          bytes.size(), RunLoopSource::Create([] {}));
        EXPECT_EQ(opened->stream->Write(bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        opened->stream->Close();
        fs::path completed;
        EXPECT_EQ(CompletePartialFile("alice", uuid, completed), noErr);
        return completed;
    }

    // Equal names fall together here, so tests that expect two files of one name also check
    // CountReceivedFiles.
    std::set<std::string> Names() {
        std::set<std::string> names;
        for (const ReceivedFileCopy& file : CopyReceivedFilesTable()) {
            names.insert(file.name);
        }
        return names;
    }

    RecordedRows rows_;
    std::shared_ptr<RecordedUploadsChanged> uploads_ = std::make_shared<RecordedUploadsChanged>();
    fs::path incoming_;
};

// Follows a single entry of 5 bytes from receiving to partial, back to receiving and on to
// complete. The same pointer is used throughout, which shows that resuming and completing change
// the entry in place.
TEST_F(ReceivedFilesTest, AReceiveRunsFromPartialToComplete) {
    const TransferUUID uuid = TransferUUID::Make();
    const std::string uid = uuid.ToString();
    ASSERT_TRUE(CreatePartialFolder(uuid, "alice", "movie.mov", 5, 0, nullptr));
    const fs::path data = OpenPartialDataStream("alice", uuid, 0)->data;
    // Two of the five bytes are on disk, matching the progress of 2 set further down.
    test::WriteWholeFile(data, "12");
    BeginReceivedFile(data, "movie.mov", "alice", "10.0.0.2", uid, 5, 5,
                      RunLoopSource::Create([] {}));
    // What HoldReceivedFile returns is gone after this statement, so the pointer relies on the
    // table keeping the entry; nothing here removes it.
    ZLReceivedFile* file = HoldReceivedFile(uid).get();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Status(), ReceivedFileStatus::kReceiving);
    EXPECT_TRUE(rows_.shown.contains(file->RowID()));
    EXPECT_EQ(ReceivedFileOfKey(KeyOfRowID(file->RowID())).get(), file);
    EXPECT_TRUE(uploads_->changed);
    SetReceivedFileBytesTransferred(file, 2);

    // The connection ends; a second one resumes: only the cancel source changes.
    SetReceivedFileCancelSource(file, nullptr);
    EXPECT_EQ(file->Status(), ReceivedFileStatus::kPartial);
    // Clearing a source that is already cleared must leave the status alone, and so must the
    // cancel below, which has no source to reach.
    SetReceivedFileCancelSource(file, nullptr);
    EXPECT_EQ(file->Status(), ReceivedFileStatus::kPartial);
    CancelReceivedFile(file);
    BeginReceivedFile(data, "other.txt", "bob", "10.0.0.9", uid, 1, 1,
                      RunLoopSource::Create([] {}));
    EXPECT_EQ(file->Status(), ReceivedFileStatus::kReceiving);
    EXPECT_EQ(file->Name(), "movie.mov");
    EXPECT_EQ(CopyReceivedFileSender(*file), "alice@10.0.0.2");
    EXPECT_EQ(file->BytesTransferred(), 2);
    EXPECT_EQ(file->FileSize(), 5);
    EXPECT_EQ(ReceivedWholeSize("alice", uid), std::nullopt) << "still arriving";

    test::WriteWholeFile(data, "12345");
    fs::path completed;
    ASSERT_EQ(CompletePartialFile("alice", uuid, completed), noErr);
    SetReceivedFileCancelSource(file, nullptr);
    CompleteReceivedFile(completed, "alice", "10.0.0.3", uid);
    EXPECT_EQ(file->Status(), ReceivedFileStatus::kComplete);
    EXPECT_EQ(file->Path(), completed.string());
    EXPECT_EQ(file->Name(), "movie.mov");
    EXPECT_EQ(CopyReceivedFileSender(*file), "alice@10.0.0.3");
    EXPECT_TRUE(file->DateReceived());
    EXPECT_EQ(ReceivedWholeSize("alice", uid), 5);
    EXPECT_EQ(ReceivedWholeSize("bob", uid), std::nullopt) << "another account's upload";

    const std::vector<ReceivedFileRow> rows = CopyReceivedFileRows();
    ASSERT_EQ(rows.size(), 1u);
    // The row carries the canonical path while the entry keeps the path it was given, so the two
    // differ if the sandbox lies behind a symbolic link.
    EXPECT_EQ(rows[0].path, fs::canonical(completed).string());
    EXPECT_TRUE(rows[0].complete);
    const SessionAccount alice{"alice", "", {kReceivedFilesFolderUID}, {}, false};
    EXPECT_TRUE(ReceivedFileIsVisible(rows[0], CanonicalIncomingFolder(), alice));
}

TEST_F(ReceivedFilesTest, AFileNotInTheTableIsEnteredCompleteWithBothParts) {
    const fs::path file = incoming_ / "Guest" / "notes.txt";
    test::WriteWholeFile(file, "0123456789");
    // Not every file system takes extended attributes, so the outcome picks the expected size: 10
    // data bytes plus 4 of the attribute make 14, or 10 without it.
    const bool attributes = ::setxattr(file.c_str(), kResourceAttributeName, "rsrc", 4, 0) == 0;
    CompleteReceivedFile(file, "Guest", "localhost", "UID-1");
    ZLReceivedFile* entered = HoldReceivedFile("UID-1").get();
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->Status(), ReceivedFileStatus::kComplete);
    EXPECT_EQ(entered->DataForkSize(), 10);
    EXPECT_EQ(entered->FileSize(), attributes ? 14 : 10);
    EXPECT_EQ(CountReceivedFiles(), 1);
}

TEST_F(ReceivedFilesTest, TheTableSurvivesARestartThroughItsArchive) {
    const fs::path completed = Receive(TransferUUID::Make(), "report.pdf", "pdf bytes");
    // Receive makes its UUID inside the call and does not return it; with a single entry in the
    // table, the front one must be it.
    const std::string whole = CopyReceivedFilesTable().front().uidString;
    CompleteReceivedFile(completed, "alice", "10.0.0.2", whole);
    const TransferUUID running = TransferUUID::Make();
    // This transfer is left with its cancel source set and none of its 100 bytes written, so the
    // archive catches it while receiving.
    ASSERT_TRUE(CreatePartialFolder(running, "alice", "big.iso", 100, 0, nullptr));
    BeginReceivedFile(OpenPartialDataStream("alice", running, 0)->data, "big.iso", "alice",
                      "10.0.0.2", running.ToString(), 100, 100, RunLoopSource::Create([] {}));

    const fs::path archive = test::SandboxRoot() / "Zephlow 3 Uploads";
    ASSERT_EQ(WriteKeyedArchiveFile(
                  archive, Value::MakeDictionary({{"received files", EncodeReceivedFiles()}})),
              noErr);
    // The archive is already written, so whatever comes back below can only have come from disk.
    RemoveAllReceivedFiles(false);
    EXPECT_EQ(CountReceivedFiles(), 0);
    EXPECT_TRUE(CopyAllReceivedFileRows().empty());
    EXPECT_TRUE(fs::exists(completed)) << "removing entries leaves the files";
    // Renamed after archiving, so the stored path no longer leads anywhere.
    const fs::path renamed = completed.parent_path() / "renamed.pdf";
    fs::rename(completed, renamed);

    Value root;
    ASSERT_EQ(ReadKeyedArchiveFile(archive, root), noErr);
    ASSERT_TRUE(root.AsDictionary());
    const Dictionary* stored = FindDictionary(*root.AsDictionary(), "received files");
    ASSERT_TRUE(stored);
    // `stored` points into `root`, which must therefore outlive this call.
    SetReceivedFiles(Value::MakeDictionary(*stored));
    ASSERT_EQ(CountReceivedFiles(), 2);
    ZLReceivedFile* partial = HoldReceivedFile(running.ToString()).get();
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->Status(), ReceivedFileStatus::kPartial) << "no transfer survives";
    EXPECT_FALSE(partial->CancelSource());
    EXPECT_EQ(partial->FileSize(), 100);
    EXPECT_EQ(ReceivedWholeSize("alice", running.ToString()), std::nullopt);
    EXPECT_EQ(ReceivedWholeSize("alice", whole), 9) << "received whole, known after a restart";
    std::vector<fs::path> files;
    CollectReceivedFileURLs(files);
    EXPECT_TRUE(std::find(files.begin(), files.end(), renamed) != files.end())
        << "the renamed file is found through its alias";
}

// The incoming folder after some hand work: what the rescan must add and what it must pass.
TEST_F(ReceivedFilesTest, TheRescanAddsUnknownVisibleFilesOnly) {
    const fs::path known = Receive(TransferUUID::Make(), "known.txt", "known");
    CompleteReceivedFile(known, "alice", "10.0.0.2", CopyReceivedFilesTable().front().uidString);
    fs::create_directories(incoming_ / "elsewhere");
    const fs::path moved = incoming_ / "elsewhere" / "known.txt";
    // The entry still names the old place. The rescan has to recognise the file in its new folder,
    // or it would be entered twice.
    fs::rename(known, moved);
    test::WriteWholeFile(incoming_ / "Guest" / "known.txt", "same name, other file");
    test::WriteWholeFile(incoming_ / "Guest" / "by hand.txt", "copied in");
    test::WriteWholeFile(incoming_ / "Guest" / "Cafe\xCC\x81.txt", "decomposed");
    test::WriteWholeFile(incoming_ / "Guest" / ".hidden", "x");
    // The file's own name is plain; the dot on its folder is enough to keep it out.
    test::WriteWholeFile(incoming_ / ".secret" / "inside.txt", "x");
    const TransferUUID inStore = TransferUUID::Make();
    ASSERT_TRUE(CreatePartialFolder(inStore, "Guest", "pending.bin", 3, 0, nullptr));
    // Bytes of a transfer still in the store lie inside the incoming folder, and must not be taken
    // for a file copied in by hand.
    test::WriteWholeFile(incoming_ / "Guest" / (inStore.ToString() + ".partial") / "data", "abc");
    const fs::path outside = test::SandboxRoot() / "outside.txt";
    test::WriteWholeFile(outside, "not to be offered");
    fs::create_symlink(outside, incoming_ / "Guest" / "link.txt");
    // This link leads to the folder that holds Incoming itself, so a rescan that followed it would
    // come round to its own start.
    fs::create_symlink(test::SandboxRoot(), incoming_ / "Guest" / "linked folder");

    RescanReceivedFilesFolder();
    EXPECT_EQ(Names(), (std::set<std::string>{"known.txt", "by hand.txt", "Cafe\xCC\x81.txt"}));
    // Four entries for three names: the moved known.txt, the other known.txt, by hand.txt and the
    // decomposed one.
    EXPECT_EQ(CountReceivedFiles(), 4) << "the known file moved away is not added again";
    for (const ReceivedFileCopy& file : CopyReceivedFilesTable()) {
        EXPECT_EQ(file.status, ReceivedFileStatus::kComplete);
        if (file.path == (incoming_ / "Guest" / "by hand.txt").string()) {
            EXPECT_EQ(file.user + "@" + file.host, "Guest@localhost");
            EXPECT_TRUE(CanonicalUUIDString(file.uidString));
        }
    }
    // A second pass must find that its own additions are known and add nothing.
    RescanReceivedFilesFolder();
    EXPECT_EQ(CountReceivedFiles(), 4);
}

// The event hub reaches the table by UUID string; a file removed while it arrives is entered
// again when it completes.
TEST_F(ReceivedFilesTest, TheTransferServersEventsReachTheTableByUUID) {
    ReceivedFilesService service;
    const std::string uid = TransferUUID::Make().ToString();
    bool cancelled = false;
    // The flag would go up if the source fired; removing the entry and clearing the source must
    // not do that.
    const auto source = RunLoopSource::Create([&] { cancelled = true; });
    const fs::path data = incoming_ / "Guest" / "data";
    test::WriteWholeFile(data, "abc");
    service.BeginReceivedFile({data.string(), "song.mp3", "Guest", "10.0.0.5", uid, 3, 3, source});
    const std::optional<std::uintptr_t> row = service.SetReceivedFileProgress(uid, 2, 1.5);
    ASSERT_TRUE(row);
    EXPECT_EQ(row, service.RowOfReceivedFile(uid));
    EXPECT_EQ(ReceivedFileOfKey(KeyOfRowID(*row))->BytesTransferred(), 2);
    EXPECT_FLOAT_EQ(ReceivedFileOfKey(KeyOfRowID(*row))->Speed(), 1.5f);

    RemoveReceivedFile(ReceivedFileOfKey(KeyOfRowID(*row)).get());
    EXPECT_FALSE(rows_.shown.contains(*row));
    // With the entry gone, progress has no row to return, and clearing the source of an unknown
    // UUID is passed over.
    EXPECT_FALSE(service.SetReceivedFileProgress(uid, 3, std::nullopt));
    service.ClearReceivedFileCancelSource(uid);
    service.CompleteReceivedFile(data.string(), "Guest", "10.0.0.5", uid);
    ASSERT_TRUE(HoldReceivedFile(uid));
    EXPECT_EQ(HoldReceivedFile(uid)->Status(), ReceivedFileStatus::kComplete);
    EXPECT_FALSE(cancelled);
}

TEST_F(ReceivedFilesTest, ComposedAndDecomposedNamesMeet) {
    // The first name holds the accented letter as one character, bytes C3 A9; the second holds a
    // plain e followed by the combining accent CC 81.
    EXPECT_EQ(NormalizedFileName("Caf\xC3\xA9"), NormalizedFileName("Cafe\xCC\x81"));
    const fs::path file = incoming_ / "Guest" / "Caf\xC3\xA9.txt";
    test::WriteWholeFile(file, "x");
    CompleteReceivedFile(file, "Guest", "localhost", "UID-2");
    // The rescan meets the file that was just entered, and must match it by normalized name
    // instead of adding a second entry.
    RescanReceivedFilesFolder();
    EXPECT_EQ(CountReceivedFiles(), 1);
}

}  // namespace
}  // namespace zl
