/*
 * Checks how received files are stored, from the byte stream up to the finished file. A file
 * travels as one sequence, its resource part first and its data after it; the streams split it
 * between an extended attribute and the file's contents, and their offsets count both. Above them
 * the store keeps each upload in a ".partial" folder below the user's folder, with the bytes in
 * "data" and the progress in "fileInfo". An upload is created, written through a stream,
 * checkpointed, perhaps resumed, and then completed under its final name. The sandbox, the
 * preferences and gIncomingFolderAlias are shared, so the fixture resets what it uses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <limits>

#include "core/preferences.h"
#include "platform/files/file_ref.h"
#include "platform/prefs/preferences.h"
#include "platform/values/property_list.h"
#include "sharing/double_fork_streams.h"
#include "sharing/received_file_store.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// Empties the folder first, so what an earlier run left cannot affect a test. Two tests using one
// name would wipe each other's files.
fs::path FreshFolder(const std::string& name) {
    const fs::path folder = test::SandboxRoot() / "received" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string ResourceAttribute(const fs::path& file) {
    std::string value(kMaxResourceAttributeBytes, '\0');
    // A failed read gives -1 and becomes an empty string, so a missing attribute and an empty one
    // look the same to the caller. That also goes for a value longer than the buffer, which
    // getxattr refuses.
    const ssize_t size =
        ::getxattr(file.c_str(), kResourceAttributeName, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
}

// Support depends on the file system under the sandbox, so it is tried on a real file instead of
// assumed. The probe is removed again, which leaves the folder as it was.
bool FileSystemHasUserAttributes(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    test::WriteWholeFile(probe, "");
    const bool has = ::setxattr(probe.c_str(), "user.zephlow.probe", "x", 1, 0) == 0;
    fs::remove(probe);
    return has;
}

// Writes `bytes` through a new stream in pieces of at most `piece` bytes, as a server would.
void WriteAll(DoubleForkWriteStream& stream, const std::string& bytes, std::size_t piece) {
    // A write may take fewer bytes than offered, above all at the border between the two parts, so
    // the position moves by what was taken. The assertion also ends the loop: a result of 0 would
    // otherwise repeat for ever. It leaves only this helper; the calling test is marked failed but
    // goes on.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = stream.Write(bytes.data() + done, std::min(piece, bytes.size() - done));
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// Stops at the first 0 or negative result, so an error shows up as content cut short. `counts`,
// when given, gets each result including the last one.
std::string ReadAll(DoubleForkStream& stream, std::size_t piece, std::vector<ssize_t>* counts) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        const ssize_t n = stream.Read(buffer.data(), buffer.size());
        if (counts) {
            counts->push_back(n);
        }
        if (n <= 0) {
            return out;
        }
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

TEST(DoubleForkWriteStreamTest, SplitsTheSequenceAtTheResourceSize) {
    const fs::path folder = FreshFolder("split");
    if (!FileSystemHasUserAttributes(folder)) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    const std::string sequence = test::RandomBytes(4096);
    auto stream = CreateDoubleForkWriteStream(folder / "data", 100);
    ASSERT_TRUE(stream && stream->Open());
    EXPECT_EQ(stream->CurrentOffset(), 0);
    // All 4096 bytes are offered, but one write does not cross the border: it takes the 100 that
    // complete the resource part. The caller has to offer the other 3996 again, and they go to the
    // data fork.
    EXPECT_EQ(stream->Write(sequence.data(), sequence.size()), 100);
    EXPECT_TRUE(stream->UsingDataFork());
    EXPECT_EQ(stream->Write(sequence.data() + 100, 3996), 3996);
    EXPECT_EQ(stream->CurrentOffset(), 4096);
    stream->Close();
    EXPECT_EQ(ResourceAttribute(folder / "data"), sequence.substr(0, 100));
    EXPECT_EQ(test::ReadWholeFile(folder / "data"), sequence.substr(100));

    auto reader = DoubleForkStream::Create(folder / "data");
    ASSERT_TRUE(reader && reader->Open());
    // The reader is not told the size of the resource part; it finds the 100 bytes from the file
    // itself.
    EXPECT_EQ(reader->ResourceForkSize(), 100);
    EXPECT_EQ(ReadAll(*reader, 4096, nullptr), sequence);
}

TEST(DoubleForkWriteStreamTest, WithoutAResourcePartEveryByteGoesToTheDataFork) {
    const fs::path folder = FreshFolder("plain");
    // A resource size of 0 puts the stream in the data fork from the start, so this test needs no
    // extended attributes. The 11 bytes go in as 4, 4 and 3.
    auto stream = CreateDoubleForkWriteStream(folder / "data", 0);
    ASSERT_TRUE(stream && stream->Open());
    WriteAll(*stream, "hello world", 4);
    stream->Close();
    EXPECT_EQ(test::ReadWholeFile(folder / "data"), "hello world");
    EXPECT_EQ(ResourceAttribute(folder / "data"), "");
}

// A crash after bytes were written but before the checkpoint recorded them: the resume point
// is behind the file's end, and the bytes after it must not be kept twice.
TEST(DoubleForkWriteStreamTest, AResumeCutsWhatLiesBeyondTheResumePoint) {
    const fs::path folder = FreshFolder("resume");
    const std::string sequence = test::RandomBytes(3000);
    {
        // The stream goes out of scope without Close, as when a transfer breaks off; the 2000
        // bytes written must be in the file all the same.
        auto first = CreateDoubleForkWriteStream(folder / "data", 0);
        ASSERT_TRUE(first && first->Open());
        WriteAll(*first, sequence.substr(0, 2000), 512);
    }
    auto resumed = CreateDoubleForkWriteStream(folder / "data", 0);
    ASSERT_TRUE(resumed && resumed->Open());
    // The file holds 2000 bytes, so going on at 2500 would leave a gap of 500, and the offset is
    // refused.
    EXPECT_FALSE(resumed->SetCurrentOffset(2500)) << "bytes in between would be missing";
    // Going back to 1500 cuts the last 500 bytes. The 1500 still to come then bring the offset to
    // 3000, where appending without the cut would have made the file 3500 bytes long.
    ASSERT_TRUE(resumed->SetCurrentOffset(1500));
    WriteAll(*resumed, sequence.substr(1500), 700);
    EXPECT_EQ(resumed->CurrentOffset(), 3000);
    EXPECT_EQ(test::ReadWholeFile(folder / "data"), sequence);
}

TEST(DoubleForkWriteStreamTest, AResumePastTheResourcePartGoesOnInTheDataFork) {
    const fs::path folder = FreshFolder("resume-data");
    if (!FileSystemHasUserAttributes(folder)) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    const std::string sequence = test::RandomBytes(400);
    {
        auto first = CreateDoubleForkWriteStream(folder / "data", 100);
        ASSERT_TRUE(first && first->Open());
        // In pieces of 64 the stream takes 64 and then 36 up to the border, then 64 and 36 of
        // data: 100 bytes for each part.
        WriteAll(*first, sequence.substr(0, 200), 64);
    }
    auto resumed = CreateDoubleForkWriteStream(folder / "data", 100);
    ASSERT_TRUE(resumed && resumed->Open());
    // Offset 150 lies past the 100 bytes of the resource part, so it means 50 bytes into the data.
    // The data fork is cut from 100 bytes to 50 and grows to 300, while the attribute written by
    // the first stream has to survive untouched.
    ASSERT_TRUE(resumed->SetCurrentOffset(150));
    EXPECT_TRUE(resumed->UsingDataFork());
    WriteAll(*resumed, sequence.substr(150), 64);
    EXPECT_EQ(resumed->CurrentOffset(), 400);
    EXPECT_EQ(ResourceAttribute(folder / "data"), sequence.substr(0, 100));
    EXPECT_EQ(test::ReadWholeFile(folder / "data"), sequence.substr(100));
}

// A resource part the file system cannot hold is dropped whole; the data fork stays exact and
// the offsets still count it, so the sender's resume point stays right.
TEST(DoubleForkWriteStreamTest, AResourcePartThatDoesNotFitIsDropped) {
    const fs::path folder = FreshFolder("drop");
    // The first size is one byte above the limit for the attribute. The second may or may not fit,
    // depending on the file system.
    for (const std::int64_t resourceSize : {kMaxResourceAttributeBytes + 1, std::int64_t{20000}}) {
        const fs::path file = folder / ("data" + std::to_string(resourceSize));
        const std::string resource = test::RandomBytes(static_cast<std::size_t>(resourceSize), 1);
        auto stream = CreateDoubleForkWriteStream(file, resourceSize);
        ASSERT_TRUE(stream && stream->Open());
        WriteAll(*stream, resource + "the data fork", 4096);
        // The text is 13 bytes long, and the dropped resource bytes count as if they had been
        // stored.
        EXPECT_EQ(stream->CurrentOffset(), resourceSize + 13);
        stream->Close();
        EXPECT_EQ(test::ReadWholeFile(file), "the data fork");
        const std::string kept = ResourceAttribute(file);
        // Both outcomes are accepted, but nothing in between: either nothing is kept and the
        // stream says so, or the attribute is the exact resource part.
        EXPECT_TRUE(kept.empty() ? stream->ResourceDropped() : kept == resource) << resourceSize;
    }
}

TEST(DoubleForkWriteStreamTest, LinksAndSpecialFilesAreRefused) {
    const fs::path folder = FreshFolder("links");
    test::WriteWholeFile(folder / "outside", "untouched");
    // "data" leads to a file beside it: following the link would write to "outside", whose
    // contents are compared at the end. The fifo stands for files that are not regular, where a
    // plain open could block while waiting for the other end.
    fs::create_symlink(folder / "outside", folder / "data");
    ::mkfifo((folder / "fifo").c_str(), 0600);
    for (const char* name : {"data", "fifo"}) {
        auto writer = CreateDoubleForkWriteStream(folder / name, 0);
        // Creating the stream succeeds even for these names; the refusal comes from Open, which
        // also leaves the error status behind.
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->Open()) << name;
        EXPECT_EQ(writer->Status(), ForkStreamStatus::kError);
        auto reader = DoubleForkStream::Create(folder / name);
        EXPECT_FALSE(reader->Open()) << name;
    }
    EXPECT_EQ(test::ReadWholeFile(folder / "outside"), "untouched");
}

// The read of the resource part's end goes on into the data fork: a reader that stops at the
// first 0 gets the whole file, and a file without a resource part does not read as empty.
TEST(DoubleForkStreamTest, ReadsGoOnFromTheResourcePartIntoTheData) {
    const fs::path folder = FreshFolder("read");
    const std::string data = test::RandomBytes(600, 3);
    test::WriteWholeFile(folder / "plain", data);
    auto plain = DoubleForkStream::Create(folder / "plain");
    ASSERT_TRUE(plain && plain->Open());
    // Checked ahead of the skip below, since a file without a resource part needs no extended
    // attributes.
    EXPECT_EQ(ReadAll(*plain, 256, nullptr), data);

    if (!FileSystemHasUserAttributes(folder)) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    const std::string resource = test::RandomBytes(1000, 4);
    test::WriteWholeFile(folder / "both", data);
    ASSERT_EQ(::setxattr((folder / "both").c_str(), kResourceAttributeName, resource.data(),
                         resource.size(), 0),
              0);
    auto both = DoubleForkStream::Create(folder / "both");
    ASSERT_TRUE(both && both->Open());
    std::vector<ssize_t> counts;
    EXPECT_EQ(ReadAll(*both, 256, &counts), resource + data);
    // Three reads of 256 take 768 of the 1000 resource bytes. The fourth takes the remaining 232
    // and 24 from the data, so it is full as well.
    EXPECT_EQ(counts[3], 256) << "the fourth read ends the resource part and goes on";

    // Offsets count both parts: 1010 less the 1000 resource bytes is index 10 of the data.
    ASSERT_TRUE(both->SetCurrentOffset(1010));
    EXPECT_EQ(both->CurrentOffset(), 1010);
    char byte = 0;
    ASSERT_EQ(both->Read(&byte, 1), 1);
    EXPECT_EQ(byte, data[10]);
    // A reader may also move back across the border, after which it reads from the resource part
    // again.
    ASSERT_TRUE(both->SetCurrentOffset(5));
    EXPECT_FALSE(both->UsingDataFork());
    ASSERT_EQ(both->Read(&byte, 1), 1);
    EXPECT_EQ(byte, resource[5]);
}

class ReceivedFileStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        incoming_ = FreshFolder("incoming");
        // Cleared together with the preference, so that a folder remembered by an earlier test
        // does not take the place of this one.
        gIncomingFolderAlias.reset();
        Preferences().Set("last upload folder path", Value::String(incoming_.string()));
    }
    void TearDown() override {
        Preferences().Set("last upload folder path", Value());
        gIncomingFolderAlias.reset();
    }

    fs::path incoming_;
    // GoogleTest builds a new fixture object for each test, so no two tests share an upload.
    TransferUUID uuid_ = TransferUUID::Make();
};

TEST_F(ReceivedFileStoreTest, AnUploadIsStoredResumedAndCompleted) {
    // The mode carries the set-user-ID bit and write access for all, and "file size" clashes with
    // a key the store keeps for itself. Neither may get through.
    const Dictionary attributes{{"mode", Value::Int32(04777)},
                                {"modified", Value::Real(100.0)},
                                {"file size", Value::Int64(1)}};
    ASSERT_TRUE(CreatePartialFolder(uuid_, "alice", "report.pdf", 3000, 0, &attributes));
    // The same upload cannot be created twice; a second call would otherwise reset progress
    // already made.
    EXPECT_FALSE(CreatePartialFolder(uuid_, "alice", "report.pdf", 3000, 0, nullptr));
    const fs::path folder = incoming_ / "alice" / (uuid_.ToString() + ".partial");
    EXPECT_EQ(*CopyPartialFolderURL("alice", uuid_), folder);

    PartialFileInfo info;
    ASSERT_TRUE(ReadPartialFileInfo("alice", uuid_, info));
    EXPECT_EQ(info.fileSize, 3000) << "the sender's attributes never replace the store's keys";
    EXPECT_EQ(info.downloadedBytes, 0);
    EXPECT_EQ(info.name, "report.pdf");

    const std::string bytes = test::RandomBytes(3000, 7);
    std::optional<PartialDataStream> opened = OpenPartialDataStream("alice", uuid_, 0);
    ASSERT_TRUE(opened && opened->stream->Open());
    EXPECT_EQ(opened->data, folder / "data");
    WriteAll(*opened->stream, bytes.substr(0, 2000), 1000);
    opened->stream->Close();
    // The checkpoint says 2500 while "data" holds 2000, so reading it back has to give the smaller
    // number. Resuming at 2500 would be refused by the stream.
    ASSERT_TRUE(UpdatePartialFileInfo("alice", uuid_, 2500, 1.5));
    // The checkpoint claims more than "data" holds (lost in a crash): resume from what is held.
    ASSERT_TRUE(ReadPartialFileInfo("alice", uuid_, info));
    EXPECT_EQ(info.downloadedBytes, 2000);
    EXPECT_EQ(info.seconds, 1.5);

    opened = OpenPartialDataStream("alice", uuid_, 0);
    ASSERT_TRUE(opened && opened->stream->Open());
    // The position is set after Open and before the first write, so that the remaining 1000 bytes
    // land right behind the 2000 held.
    ASSERT_TRUE(opened->stream->SetCurrentOffset(info.downloadedBytes));
    WriteAll(*opened->stream, bytes.substr(2000), 1000);
    opened->stream->Close();

    fs::path completed;
    ASSERT_EQ(CompletePartialFile("alice", uuid_, completed), noErr);
    EXPECT_EQ(completed, incoming_ / "alice" / "report.pdf");
    EXPECT_EQ(test::ReadWholeFile(completed), bytes);
    // Completion moves the upload out under its real name and leaves no partial folder behind.
    EXPECT_FALSE(fs::exists(folder));
    struct stat st {};
    ASSERT_EQ(::stat(completed.c_str(), &st), 0);
    // 04777 ends as 0755: the set-user-ID bit and write access for group and others are taken off,
    // while reading and executing stay.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "never set-id, sticky or writable by others";
    // "modified" counts seconds from the start of 2001, which is 978307200 in Unix time; adding
    // 100 gives the expected value.
    EXPECT_EQ(st.st_mtime, 978307300) << "100 s after the start of 2001";
}

TEST_F(ReceivedFileStoreTest, HostileNumbersInFileInfoDoNoHarm) {
    ASSERT_TRUE(CreatePartialFolder(uuid_, "Guest", "a.bin", 3, 0, nullptr));
    const fs::path folder = incoming_ / "Guest" / (uuid_.ToString() + ".partial");
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    // Replaces the store's own record with extreme values. Adding the two sizes would overflow 64
    // bits, -1 as a mode sets every bit, and 1e300 seconds fits no file time. Reading and
    // completing must still succeed with the three real bytes, and the mode comes out as 0755.
    ASSERT_EQ(WritePropertyListFile(folder / "fileInfo",
                                    Value::MakeDictionary({{"name", Value::String("a.bin")},
                                                           {"file size", Value::Int64(huge)},
                                                           {"rfile size", Value::Int64(huge)},
                                                           {"downloaded bytes", Value::Int64(huge)},
                                                           {"mode", Value::Int64(-1)},
                                                           {"modified", Value::Real(1e300)}})),
              noErr);
    test::WriteWholeFile(folder / "data", "abc");
    PartialFileInfo info;
    ASSERT_TRUE(ReadPartialFileInfo("Guest", uuid_, info));
    fs::path completed;
    ASSERT_EQ(CompletePartialFile("Guest", uuid_, completed), noErr);
    struct stat st {};
    ASSERT_EQ(::stat(completed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(ReceivedFileStoreTest, HostileNamesStayInsideTheirFolder) {
    struct Case {
        std::string user, name, folder, file;
    };
    // Separators and leading dots are taken out, so "../x" becomes "x" and "a/b" becomes "ab". A
    // name with nothing left, such as ".", turns into "index". Line breaks are removed, but spaces
    // and quotes stay.
    const std::vector<Case> cases = {
        {"../x", "../x", "x", "x"},
        {"a/b", "a/b", "ab", "ab"},
        {".", ".", "index", "index"},
        {"Guest", "line\r\nbreak \"quoted\".txt", "Guest", "linebreak \"quoted\".txt"},
    };
    for (const Case& c : cases) {
        const TransferUUID uuid = TransferUUID::Make();
        ASSERT_TRUE(CreatePartialFolder(uuid, c.user, c.name, 0, 0, nullptr)) << c.user;
        // The upload is 0 bytes long, so opening and closing the stream is the whole transfer.
        auto opened = OpenPartialDataStream(c.user, uuid, 0);
        ASSERT_TRUE(opened && opened->stream->Open());
        opened->stream->Close();
        fs::path completed;
        ASSERT_EQ(CompletePartialFile(c.user, uuid, completed), noErr) << c.user;
        EXPECT_EQ(completed, incoming_ / c.folder / c.file) << c.user;
    }
    // The user name "../x" taken as it stands would have led to this path, one level above the
    // incoming folder.
    EXPECT_FALSE(fs::exists(incoming_.parent_path() / "x"));
}

TEST_F(ReceivedFileStoreTest, AnUploadWithoutDownloadedBytesIsUnknownAndNotMadeAgain) {
    ASSERT_TRUE(CreatePartialFolder(uuid_, "Guest", "a.txt", 10, 0, nullptr));
    const fs::path folder = incoming_ / "Guest" / (uuid_.ToString() + ".partial");
    // The record keeps its size but loses "downloaded bytes", so there is no resume point to trust
    // and reading it fails. The folder still exists, though, and that alone makes a second
    // creation fail instead of overwriting what is there.
    ASSERT_EQ(WritePropertyListFile(folder / "fileInfo",
                                    Value::MakeDictionary({{"file size", Value::Int64(10)}})),
              noErr);
    PartialFileInfo info;
    EXPECT_FALSE(ReadPartialFileInfo("Guest", uuid_, info));
    EXPECT_FALSE(CreatePartialFolder(uuid_, "Guest", "a.txt", 10, 0, nullptr));
}

TEST_F(ReceivedFileStoreTest, AStoreFolderThatIsALinkIsNotUsed) {
    const fs::path elsewhere = FreshFolder("elsewhere");
    // The user's folder is a link out of the incoming folder. Creation must fail and leave the
    // link's target empty, so nothing may be written before the check.
    fs::create_symlink(elsewhere, incoming_ / "mallory");
    EXPECT_FALSE(CreatePartialFolder(uuid_, "mallory", "a.txt", 10, 0, nullptr));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ReceivedFileStoreTest, TheIncomingFolderIsFoundMadeAndRemembered) {
    // With no stored path the default folder is used. It must not exist yet: the first call may
    // not create it and so fails, and the second, allowed to, makes it.
    Preferences().Set("last upload folder path", Value());
    fs::path folder;
    EXPECT_FALSE(GetIncomingFolder(folder, false));
    ASSERT_TRUE(GetIncomingFolder(folder, true));
    EXPECT_EQ(folder.filename(), "Received Files");
    // The reference is remembered in two places, the preferences and gSettings, and both must hold
    // the same bytes.
    const Value stored = Preferences().Copy("Default incoming folder alias");
    ASSERT_TRUE(stored.AsData());
    EXPECT_EQ(gSettings.defaultIncomingFolderAlias, *stored.AsData());

    // A renamed folder is still found through its reference, which is not written again.
    const fs::path renamed = folder.parent_path() / "Renamed Incoming";
    // A folder left under this name by an earlier run would make the rename fail if it had
    // anything in it.
    fs::remove_all(renamed);
    fs::rename(folder, renamed);
    fs::path found;
    // Creation is off, so success means that the folder was found through its reference under the
    // new name and not made afresh under the old one.
    ASSERT_TRUE(GetIncomingFolder(found, false));
    EXPECT_EQ(found, renamed);
    EXPECT_EQ(Preferences().Copy("Default incoming folder alias"), stored);
    fs::remove_all(renamed);
}

}  // namespace
}  // namespace zl
