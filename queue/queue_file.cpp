/*
 * Loads the download queue from its property list and saves it back. A save copies elements and
 * folders into plain records on the main thread, then a worker strips passwords from those
 * records, stores them in the keychain and replaces the file. A load turns each entry into an
 * element as it is read, fetches its passwords again, rebuilds the queue order, and then attaches
 * folders and orphans, which need the elements in place. Both directions share the key names and
 * the keychain account format, so a change to one side needs the matching change on the other.
 */
#include "queue/queue_file.h"

#include <malloc.h>
#include <algorithm>

#include "core/application.h"
#include "core/cookies.h"
#include "core/deferred_save.h"
#include "core/keychain_notice.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/string_url_helpers.h"
#include "platform/files/atomic_file.h"
#include "platform/files/standard_folders.h"
#include "platform/keychain/keychain.h"
#include "platform/values/property_list.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/shared_queue_view.h"

namespace zl {

namespace {

constexpr const char* kDefaultFileName = "temp1";

QueueFileWriter gWriter;

// Accounts and passwords the keychain keeps for the queue.
using ItemPasswords = std::vector<std::pair<std::string, std::string>>;

// Mode 0600 lets only the owner read the file, which can hold cookies and user names.
OSStatus WriteQueueBytes(const std::filesystem::path& file, std::string_view bytes) {
    return gWriter ? gWriter(file, bytes) : WriteFileAtomically(file, bytes, 0600);
}

// A queue file's tree is freed beneath memory that stays (the elements built from it, other
// threads' allocations): its pages go back to the system, or the process keeps that peak for
// as long as it runs.
void ReturnFreedPages() {
    ::malloc_trim(0);
}

// The log gets the message in either case; the alert appears only when the error log is switched
// off.
void ReportQueueFileError(OSStatus code) {
    const std::string text = std::string(kQueueFileOpenError) + " " + std::to_string(code);
    AddLogMessage(true, text);
    if (!gSettings.useErrorLog) {
        Service<Alerts>().ShowStandardAlert(text);
    }
}

std::string MirrorPasswordAccount(std::uint32_t uid, const Url& withoutPassword) {
    return std::to_string(uid) + " " + withoutPassword.Text();
}

// The URL with only the user name left of its user information; none when it has no password.
std::optional<Url> WithoutPassword(const Url& url) {
    if (url.Password().empty()) {
        return std::nullopt;
    }
    return url.WithUserInfo(url.User());
}

// Fields most queued downloads leave empty: copied only when one of them is set.
struct SavedRareFields {
    std::string completion;
    std::optional<std::string> cookies;
    std::optional<std::string> authUser;
    // Carried only as far as CollectItemPasswords, which hands it to the keychain; AddRareEntries
    // leaves it out of the file.
    std::optional<std::string> authPassword;
    std::optional<FileRef> fileAlias;
    std::optional<FileRef> destination;
    std::optional<FileRef> completeFile;  // a lost one too: the load looks for it again
    std::optional<FileStamp> completeStamp;
    std::optional<std::filesystem::path> completeURL;
};

// What the file keeps of an element: a plain copy, as small as it can be, is all the main
// thread pays for (fresh memory costs more than the copying); the worker makes the entry.
struct SavedItem {
    // The record holds values and no pointer to its element, so the worker can read it while the
    // main thread changes or deletes that element.
    std::uint32_t uid = 0;
    std::uint32_t hostID = 0;
    ElementStatus status{};
    ElementFlags flags;
    bool useAuth = false;
    std::int32_t priority = 0;
    std::int32_t connections = 0;
    std::int32_t downloadCount = 0;
    std::int32_t completionType = 0;
    std::int32_t historyPosition = 0;
    std::int32_t queuePosition = 0;
    std::int64_t fileSize = 0;
    std::int64_t progress = 0;
    double duration = 0;
    double startDate = 0;
    double endDate = 0;
    std::string name;
    MirrorList mirrors;
    std::vector<std::string> domains;
    std::shared_ptr<const SavedRareFields> rare;  // none: all empty

    const SavedRareFields& Rare() const {
        // One shared empty record stands in for a null pointer, so callers need no check. The
        // language makes the first initialisation of a function's static thread-safe, which
        // matters because the worker calls this too.
        static const SavedRareFields kNone;
        return rare ? *rare : kNone;
    }
};

std::shared_ptr<const SavedRareFields> CopyRareFields(const DownloadQueueElement& element) {
    // A field added to SavedRareFields has to be tested here as well as copied below; otherwise an
    // element with only that field set is saved without it. The stamp is not tested: on its own it
    // does not bring a record about.
    if (element.completion.empty() && !element.cookies && !element.authUser &&
        !element.authPassword && !element.fileAlias && !element.destination &&
        !element.completeFile && !element.lostFile && !element.completeURL) {
        return nullptr;
    }
    // A lost file takes the place of an unset completeFile and is written under the same key,
    // which is how the next load comes to search for it.
    return std::make_shared<const SavedRareFields>(SavedRareFields{
        .completion = element.completion,
        .cookies = element.cookies,
        .authUser = element.authUser,
        .authPassword = element.authPassword,
        .fileAlias = element.fileAlias,
        .destination = element.destination,
        .completeFile = element.completeFile ? element.completeFile : element.lostFile,
        .completeStamp = element.completeStamp,
        .completeURL = element.completeURL});
}

// The mirrors are copied with their passwords still in the URLs. Stripping waits for the worker,
// since CollectItemPasswords must see the passwords before MirrorsForSaving removes them.
SavedItem CopyForSaving(const DownloadQueueElement& element) {
    return {.uid = element.uid,
            .hostID = element.hostID,
            .status = element.status,
            .flags = element.flags,
            .useAuth = element.useAuth,
            .priority = element.priority,
            .connections = element.connections,
            .downloadCount = element.downloadCount,
            .completionType = element.completionType,
            .historyPosition = element.historyPosition,
            .queuePosition = element.queuePosition,
            .fileSize = element.fileSize,
            .progress = element.progress,
            .duration = element.duration,
            .startDate = element.startDate,
            .endDate = element.endDate,
            .name = element.name,
            .mirrors = element.mirrors,
            .domains = element.domains,
            .rare = CopyRareFields(element)};
}

// The browser's cookies stay in memory, and a referer never carries a log-in; the passwords
// of the URLs go to the keychain.
MirrorList MirrorsForSaving(MirrorList mirrors) {
    // The list came in by value, so stripping changes neither the SavedItem nor the live element,
    // which goes on using its log-ins and cookies.
    for (Mirror& mirror : mirrors) {
        if (auto stripped = WithoutPassword(mirror.url)) {
            mirror.url = std::move(*stripped);
        }
        for (const std::string_view key : {kMirrorCookieKey, std::string_view(kMirrorCookieHostKey),
                                           kMirrorJavaScriptPriorityKey}) {
            mirror.attributes.erase(std::string(key));
        }
        const std::string* referer = mirror.Referer();
        const auto page = referer ? Url::Parse(*referer) : std::nullopt;
        // A referer that is missing, does not parse or has no user information stays as it is. One
        // with a log-in is replaced by its cleaned text, or dropped altogether when RefererText
        // gives none.
        if (page && page->HasUserInfo()) {
            if (auto clean = RefererText(*page)) {
                mirror.attributes.insert_or_assign(std::string(kMirrorRefererKey),
                                                   Value::String(std::move(*clean)));
            } else {
                mirror.attributes.erase(std::string(kMirrorRefererKey));
            }
        }
    }
    return mirrors;
}

Value Int32(std::int64_t value) {
    return Value::Int32(static_cast<std::int32_t>(value));
}

std::optional<FileRef> ReadAlias(const Dictionary& dict, std::string_view key) {
    const Bytes* blob = FindData(dict, key);
    if (!blob) {
        return std::nullopt;
    }
    // The view carries the length of the blob, so zero bytes inside it do not cut it short.
    return FileRef::Deserialize(
        std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
}

void WriteAlias(Dictionary& dict, const char* key, const std::optional<FileRef>& alias) {
    // An unset alias leaves its key out, and ReadAlias takes a missing key as none, so unset
    // survives the round trip.
    if (alias) {
        const std::string blob = alias->Serialize();
        dict.emplace(key, Value::Data(Bytes(blob.begin(), blob.end())));
    }
}

std::optional<std::string> FindKeychainPassword(const std::string& account) {
    std::string password;
    // Any status but noErr reads as "no password": a locked or missing keyring lets the element
    // load without one instead of failing the load.
    if (FindGenericPassword(kQueuePasswordService, account, &password) == noErr) {
        return password;
    }
    return std::nullopt;
}

// Mirror URLs that carry a user name but no password get theirs back from the keychain.
void RestoreMirrorPasswords(DownloadQueueElement& element) {
    for (Mirror& mirror : element.mirrors) {
        // A URL that still has a password in the file keeps it, and one without a user name has
        // nothing stored to look for.
        if (!mirror.url.HasUserInfo() || !mirror.url.Password().empty()) {
            continue;
        }
        const auto password = FindKeychainPassword(MirrorPasswordAccount(element.uid, mirror.url));
        if (!password) {
            continue;
        }
        // User "ann" and password "pw" give "ann:pw". The password goes back exactly as
        // CollectItemPasswords took it from the URL, with no encoding or decoding on either way.
        const std::string userInfo = std::string(mirror.url.User()) + ":" + *password;
        if (auto url = mirror.url.WithUserInfo(userInfo)) {
            mirror.url = std::move(*url);
        }
    }
}

// A finished file is checked at once: followed when it moved, put aside as lost when it is not
// found.
void CheckFinishedFile(DownloadQueueElement& element) {
    if (element.completeFile) {
        ResolveItemAlias(element);
    }
}

// A separate entry, so that earlier builds still read "complete file".
std::optional<FileStamp> ReadStamp(const Dictionary& dict) {
    const Dictionary* stamp = FindDictionary(dict, "complete file stamp");
    const auto size = stamp ? FindInteger(*stamp, "size") : std::nullopt;
    const auto modified = stamp ? FindInteger(*stamp, "modified") : std::nullopt;
    // Size and modification time are needed together, and one without the other gives no stamp.
    // The birth time may be missing. Past this test the stamp pointer cannot be null, since both
    // values came through it.
    if (!size || !modified) {
        return std::nullopt;
    }
    return FileStamp{*size, *modified, FindInteger(*stamp, "born")};
}

void WriteStamp(Dictionary& dict, const std::optional<FileStamp>& stamp) {
    if (!stamp) {
        return;
    }
    Dictionary entry{{"size", Value::Int64(stamp->size)},
                     {"modified", Value::Int64(stamp->modified)}};
    if (stamp->born) {
        entry.emplace("born", Value::Int64(*stamp->born));
    }
    dict.emplace("complete file stamp", Value::MakeDictionary(std::move(entry)));
}

bool IsKeptFolderUID(std::uint32_t uid) {
    // Besides the six named containers, only UIDs from 1,048,576 (0xFFFFF + 1) up are kept.
    // LoadFolders skips a record with any other UID.
    return uid == kMyDownloadsContainer || uid == kHistoryContainer || uid == kMyFiltersContainer ||
           uid == kMyServersContainer || uid == kMyUploadsContainer ||
           uid == kReceivedFilesContainer || uid > 0xFFFFF;
}

// The file could not be read as a queue: keep it aside so the next save cannot lose it.
void SetDamagedFileAside(const std::filesystem::path& file, const std::string& why) {
    std::filesystem::path aside = file;
    // Appending with += extends the file name, so "x.plist" becomes "x.plist.damaged" beside the
    // original, where a rename moves no data. The / operator would have made a path below the file
    // instead.
    aside += kDamagedQueueSuffix;
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    AddLogMessage(true, "The queue file could not be read (" + why + "); it was kept as \"" +
                            aside.filename().string() + "\".\r");
}

void CollectItemPasswords(const SavedItem& element, ItemPasswords& passwords) {
    if (const auto& password = element.Rare().authPassword) {
        passwords.emplace_back(std::to_string(element.uid), *password);
    }
    for (const Mirror& mirror : element.mirrors) {
        if (const auto stripped = WithoutPassword(mirror.url)) {
            passwords.emplace_back(MirrorPasswordAccount(element.uid, *stripped),
                                   std::string(mirror.url.Password()));
        }
    }
}

// Every save stores them again: a keyring that is missing is logged once per run.
void StoreItemPasswords(const ItemPasswords& passwords) {
    // A status goes to NoteKeychainStatus and the loop carries on, so one password that cannot be
    // stored holds up neither the others nor the file.
    for (const auto& [account, password] : passwords) {
        NoteKeychainStatus(AddGenericPassword(kQueuePasswordService, account, password));
    }
}

void AddRareEntries(Dictionary& dict, const SavedRareFields& rare) {
    if (rare.completeURL) {
        dict.emplace("completeURL", Value::String(rare.completeURL->string()));
    }
    // Written even when empty, unlike the optional entries around it, whose keys are left out when
    // unset.
    dict.emplace("Completion", Value::String(rare.completion));
    if (rare.cookies) {
        dict.emplace("cookies", Value::String(*rare.cookies));
    }
    WriteAlias(dict, "file alias", rare.fileAlias);
    WriteAlias(dict, "destination", rare.destination);
    WriteAlias(dict, "complete file", rare.completeFile);
    WriteStamp(dict, rare.completeStamp);
    if (rare.authUser) {
        dict.emplace("authUser", Value::String(*rare.authUser));
    }
}

Value SavedItemToDictionary(const SavedItem& item) {
    Dictionary dict;
    AddRareEntries(dict, item.Rare());
    Array domains;
    for (const std::string& domain : item.domains) {
        domains.push_back(Value::String(domain));
    }
    dict.emplace("domains", Value::MakeArray(std::move(domains)));
    dict.emplace("url data",
                 Value::MakeArray(CopyMirrorListForSaving(MirrorsForSaving(item.mirrors))));
    dict.emplace("priority", Int32(item.priority));
    dict.emplace("Filename", Value::String(item.name));
    // UIDs are unsigned 32-bit numbers. As Int32, one above 2,147,483,647 would turn negative, so
    // they are stored in 64 bits.
    dict.emplace("UID", Value::Int64(item.uid));
    dict.emplace("hostID", Value::Int64(item.hostID));
    // Going through the unsigned type keeps a raw status with its top bit set positive in the
    // file: -2147483648 is stored as 2147483648. ItemFromDictionary makes the same two casts in
    // reverse.
    dict.emplace("status", Value::Int64(static_cast<std::uint32_t>(RawStatus(item.status))));
    dict.emplace("Connections", Int32(item.connections));
    dict.emplace("download count", Int32(item.downloadCount));
    dict.emplace("file size", Value::Int64(item.fileSize));
    dict.emplace("duration", Value::Real(item.duration));
    dict.emplace("completion type", Int32(item.completionType));
    dict.emplace("history position", Int32(item.historyPosition));
    dict.emplace("queue position", Int32(item.queuePosition));
    dict.emplace("start date", Value::Real(item.startDate));
    dict.emplace("end date", Value::Real(item.endDate));
    dict.emplace("flags", Value::Int16(item.flags.ToBits()));
    dict.emplace("progress", Value::Int64(item.progress));
    dict.emplace("useAuth", Value::Boolean(item.useAuth));
    return Value::MakeDictionary(std::move(dict));
}

std::vector<SavedFolder> CopyFoldersForSaving() {
    // The lock is held only while the records are copied; converting them to dictionaries is left
    // to the worker.
    const auto table = gFolders.Lock();
    std::vector<SavedFolder> folders;
    folders.reserve(table->size());
    for (const auto& [uid, folder] : *table) {
        folders.push_back(CopyFolderForSaving(*folder));
    }
    return folders;
}

// The file's bytes, each entry made and converted in turn; the passwords it leaves out are
// gathered for the keychain.
OSStatus QueueFileBytes(const std::vector<SavedItem>& items,
                        const std::vector<SavedFolder>& folders, ItemPasswords& passwords,
                        std::string& bytes) {
    PropertyListArrayWriter writer;
    writer.AddArray("Elements");
    writer.AddArray("Folders");
    OSStatus status = noErr;
    for (const SavedItem& item : items) {
        // Gathered even after an entry has failed, so every password still reaches the keychain
        // when no file can be written.
        CollectItemPasswords(item, passwords);
        // The first failure sticks: later entries are not converted, and nothing is serialised at
        // the end, so a queue with entries missing never replaces a complete one.
        if (status == noErr) {
            status = writer.Append("Elements", SavedItemToDictionary(item));
        }
    }
    for (const SavedFolder& folder : folders) {
        if (status == noErr) {
            status = writer.Append("Folders", FolderToDictionary(folder));
        }
    }
    return status == noErr ? writer.Serialize(PropertyListFormat::Xml, bytes) : status;
}

// Runs on the worker: the file is made and written here.
OSStatus WriteQueueFile(const std::vector<SavedItem>& items,
                        const std::vector<SavedFolder>& folders,
                        const std::filesystem::path& file) {
    ItemPasswords passwords;
    std::string bytes;
    OSStatus status = QueueFileBytes(items, folders, passwords, bytes);
    // The passwords are stored before the file is replaced. The old file may be the only place
    // that holds them, when it comes from an older build, and the new one leaves them out. In the
    // other order, a process that ended between the two steps would lose them.
    StoreItemPasswords(passwords);
    if (status == noErr) {
        std::error_code error;  // a folder removed under a running program comes back
        std::filesystem::create_directories(file.parent_path(), error);
        // A failure to create the folder is not checked above, because the write into it then
        // fails and its status is what gets reported.
        status = WriteQueueBytes(file, bytes);
    }
    return status;
}

// The queue as the file keeps it, copied on the main thread; the worker writes it.
DeferredSave::Write TakeQueueSnapshot() {
    std::vector<SavedItem> items;
    {
        // The block ends this lock before the folders are copied, so the two tables are not held
        // together here.
        const auto table = gDownloadElements.Lock();
        items.reserve(table->size());
        for (const auto& [uid, element] : *table) {
            items.push_back(CopyForSaving(*element));
        }
    }
    std::vector<SavedFolder> folders = CopyFoldersForSaving();
    // Changes from here on make the queue dirty again; a failed write does too.
    gQueueDirty = false;
    // The closure owns its records and has already resolved the path, so later changes to the
    // queue or to gQueueFileLocation do not affect a write that is still waiting.
    return [items = std::move(items), folders = std::move(folders), file = QueueFilePath()] {
        return WriteQueueFile(items, folders, file);
    };
}

void QueueSaveEnded(OSStatus status) {
    if (status != noErr) {
        ReportQueueFileError(status);
        gQueueDirty = true;  // the old file stays, and so does the mark
    }
}

DeferredSave& QueueSaver() {
    static DeferredSave& saver = *[] {
        // The inner static is the saver itself, and the lambda that initialises the outer
        // reference runs once, so the idle hook is in place before the first caller gets the saver
        // and is not set again on later calls.
        static DeferredSave made("queue save", TakeQueueSnapshot, QueueSaveEnded);
        // A write's tree and text are many times the queue's own size.
        made.SetIdleHook(kQueueSaveMemoryKept, ReturnFreedPages);
        return &made;
    }();
    return saver;
}

// Empty covers a file that does not exist and one with damaged content: the program starts with a
// fresh queue. Unreadable means the file is there but reading it failed for another reason; it
// stays where it is.
enum class ReadOutcome { Loaded, Empty, Unreadable };

using Elements = std::vector<std::unique_ptr<DownloadQueueElement>>;

// What the file holds; each element is made as its entry is read, so the whole file never
// exists as values.
struct QueueFileContents {
    Elements elements;
    Array folders;
};

bool ReadEntries(const PropertyListArrayReader& reader, QueueFileContents& contents,
                 std::string& why) {
    // An entry that is no dictionary, or from which ItemFromDictionary makes no element, is
    // skipped without failing the whole load.
    const auto addElement = [&](Value&& entry) {
        if (const Dictionary* dict = entry.AsDictionary()) {
            if (auto element = ItemFromDictionary(*dict)) {
                contents.elements.push_back(std::move(element));
            }
        }
    };
    // Folders stay as values for now, since their records can be built only once the elements are
    // in the table.
    const auto addFolder = [&](Value&& entry) { contents.folders.push_back(std::move(entry)); };
    // If the elements fail, the folders are not read. Whatever was gathered by then stays in
    // contents, and ReadQueue clears it.
    return reader.ForEach("Elements", addElement, &why) &&
           reader.ForEach("Folders", addFolder, &why);
}

ReadOutcome ReadQueue(const std::filesystem::path& file, QueueFileContents& contents,
                      OSStatus& code) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return ReadOutcome::Empty;
    }
    std::string why;
    PropertyListArrayReader reader;
    code = reader.Read(file, &why);
    if (code == noErr && ReadEntries(reader, contents, why)) {
        return ReadOutcome::Loaded;
    }
    // Only corruption, or entries that could not be walked after a good read, goes on to the steps
    // below. Any other error, such as a refused permission, may concern an intact file, which must
    // not be renamed.
    if (code != noErr && code != kCFPropertyListReadCorruptError) {
        return ReadOutcome::Unreadable;
    }
    // Drops the elements read before the damage was met, so that a partial queue is not taken for
    // the whole one.
    contents = {};
    // A file of zero length has nothing worth keeping, so it is not set aside.
    if (std::filesystem::file_size(file, error) > 0) {
        SetDamagedFileAside(file, why);
    }
    return ReadOutcome::Empty;
}

void LoadElements(Elements elements) {
    // Interrupted downloads go to the front of the queue, and waiting ones move back by their
    // number. With A and B active and C and D queued at 1 and 2, A and B get 1 and 2, C and D get
    // 3 and 4. The count is needed before the loop because a queued element can come ahead of an
    // active one in the file.
    const auto interrupted = static_cast<std::int32_t>(
        std::count_if(elements.begin(), elements.end(),
                      [](const auto& element) { return kActiveStatuses.HasAny(element->status); }));
    std::int32_t counter = 1;
    const auto table = gDownloadElements.Lock();
    for (auto& element : elements) {
        if (table->count(element->uid) != 0) {
            continue;  // a UID taken twice keeps its first element only
        }
        if (kActiveStatuses.HasAny(element->status)) {
            element->status = ElementStatus::kQueued;
            element->queuePosition = counter++;
        } else if (element->status == ElementStatus::kQueued) {
            element->queuePosition += interrupted;
        }
        // Tested afresh, not as a further else, so that it also catches the elements just changed
        // from active to queued.
        if (element->status == ElementStatus::kQueued) {
            gQueueOrder.push_back(element->uid);
            ++gQueuedCount;
        }
        // From here on the local pointer is null, so everything that needs the element comes
        // before this line.
        table->emplace(element->uid, std::move(element));
    }
    // The comparison receives only UIDs, so the sort has to wait until the elements are in the
    // table. Being stable, it leaves elements with equal positions in file order.
    std::stable_sort(gQueueOrder.begin(), gQueueOrder.end(), [](std::uint32_t a, std::uint32_t b) {
        return CompareItemQueuePositions(a, b) < 0;
    });
    RenumberQueuePositions(0, gQueueOrder.size());
}

void LoadFolders(const Array& entries) {
    // The records take their items from the elements.
    const auto elements = gDownloadElements.Lock();
    // Elements first, then folders: LoadQueueFile and ReattachOrphanItem take the two locks in
    // this order too. Reversing it in one place could deadlock two threads that each hold one.
    const auto folders = gFolders.Lock();
    for (const Value& entry : entries) {
        const Dictionary* dict = entry.AsDictionary();
        const auto uid = dict ? FindInteger(*dict, "UID") : std::nullopt;
        // Skips records without a UID, with one that is not kept, or with one already in the
        // table, so the first of two folders with the same UID wins.
        if (!uid || !IsKeptFolderUID(static_cast<std::uint32_t>(*uid)) ||
            FolderExists(static_cast<std::uint32_t>(*uid))) {
            continue;
        }
        if (auto folder = FolderFromDictionary(*dict)) {
            folders->emplace(folder->uid, std::move(folder));
        }
    }
}

}  // namespace

std::filesystem::path QueueFilePath() {
    // A location that is set is used as the full path, file name included; only the fallback adds
    // kQueueFileName.
    if (!gQueueFileLocation.empty()) {
        return gQueueFileLocation;
    }
    return StandardFolder(StandardFolderKind::Preferences) / kQueueFileName;
}

Value ItemToDictionary(const DownloadQueueElement& element) {
    // Takes the same two steps as a real save, so both give the same entry. The passwords are left
    // out of the result, and this call does not put them in the keychain.
    return SavedItemToDictionary(CopyForSaving(element));
}

std::unique_ptr<DownloadQueueElement> ItemFromDictionary(const Dictionary& dict) {
    auto element = std::make_unique<DownloadQueueElement>();
    const Array* saved = FindArray(dict, "url data");
    element->mirrors = saved ? CopyMirrorListFromSaved(*saved) : MirrorList{};
    if (element->mirrors.empty()) {
        return nullptr;  // no element without a mirror enters the queue
    }
    if (const std::string* path = FindString(dict, "completeURL")) {
        element->completeURL = std::filesystem::path(*path);
    }
    // A domain list in the file is used as it stands, even when empty. The host names are worked
    // out from the mirrors only when the entry has no list.
    if (const Array* domains = FindArray(dict, "domains")) {
        for (const Value& domain : *domains) {
            if (const std::string* text = domain.AsString()) {
                element->domains.push_back(*text);
            }
        }
    } else {
        CollectMirrorHostNames(element->mirrors, element->domains);
    }
    const auto priority = FindInteger(dict, "priority").value_or(kPriorityNormal);
    // A priority outside the range falls back to normal; it is not moved to the nearest limit as
    // the connection count is. The test is made on the 64-bit value, before the cast can wrap it.
    element->priority = (priority >= kPriorityNormal && priority <= kPriorityHigh)
                            ? static_cast<std::int32_t>(priority)
                            : kPriorityNormal;
    const std::string* completion = FindString(dict, "Completion");
    element->completion =
        completion ? CopyTruncatedString(*completion, kMaxCompletionBytes) : std::string();
    const std::string* name = FindString(dict, "Filename");
    SetElementName(*element, name ? *name : kDefaultFileName);
    const auto uid = FindInteger(dict, "UID");
    // Has to be settled before the keychain look-ups further down, since each account name begins
    // with the UID.
    element->uid = uid ? static_cast<std::uint32_t>(*uid) : NewItemUID();
    const auto status = FindInteger(dict, "status");
    // An entry without a status is held, so LoadElements does not put it in the queue order.
    element->status =
        status ? StatusFromRaw(static_cast<std::int32_t>(static_cast<std::uint32_t>(*status)))
               : ElementStatus::kHeld;
    const auto connections = FindInteger(dict, "Connections");
    element->connections =
        connections
            ? static_cast<std::int32_t>(std::clamp<std::int64_t>(*connections, 1, kMaxConnections))
            : gSettings.defaultPorts;
    element->downloadCount =
        static_cast<std::int32_t>(FindInteger(dict, "download count").value_or(0));
    element->fileSize = FindInteger(dict, "file size").value_or(0);
    element->duration = FindReal(dict, "duration").value_or(0);
    element->completionType =
        static_cast<std::int32_t>(FindInteger(dict, "completion type").value_or(0));
    if (const std::string* cookies = FindString(dict, "cookies")) {
        element->cookies = *cookies;
    }
    element->fileAlias = ReadAlias(dict, "file alias");
    element->destination = ReadAlias(dict, "destination");
    element->completeFile = ReadAlias(dict, "complete file");
    element->completeStamp = ReadStamp(dict);
    element->historyPosition =
        static_cast<std::int32_t>(FindInteger(dict, "history position").value_or(0));
    element->queuePosition =
        static_cast<std::int32_t>(FindInteger(dict, "queue position").value_or(0));
    element->startDate = FindReal(dict, "start date").value_or(0);
    element->endDate = FindReal(dict, "end date").value_or(0);
    element->flags =
        ElementFlags::FromBits(static_cast<std::int16_t>(FindInteger(dict, "flags").value_or(0)));
    element->progress = FindInteger(dict, "progress").value_or(0);
    element->useAuth = FindBoolean(dict, "useAuth").value_or(false);
    if (const std::string* user = FindString(dict, "authUser")) {
        element->authUser = *user;
    }
    if (const std::string* password = FindString(dict, "authPassword")) {
        element->authPassword = *password;  // an older file; the next save moves it
        // Marks the queue as changed although the user did nothing, so that a save follows and
        // moves the password to the keychain.
        MarkQueueDirty();
    } else if (element->authUser) {
        element->authPassword = FindKeychainPassword(std::to_string(element->uid));
    }
    // Needs the UID and the mirrors, both set above.
    RestoreMirrorPasswords(*element);
    CheckFinishedFile(*element);
    return element;
}

void ReattachOrphanItem(DownloadQueueElement& element) {
    // An element that sits in a container already, or that the history keeps, is not an orphan, so
    // a second call for the same element adds nothing.
    if (element.containerCount != 0 || IsKeptByHistory(element)) {
        return;
    }
    FolderItems* items = GetMainListItems();
    if (!items) {
        return;
    }
    const auto folders = gFolders.Lock();
    // The list stores a plain pointer; the element stays owned by gDownloadElements and must leave
    // this list before it is destroyed. The count set below records this one container.
    items->emplace(element.uid, &element);
    element.containerCount = 1;
}

void LoadQueueFile() {
    // The tables are emptied first because the load only adds: LoadElements and LoadFolders skip
    // UIDs already present, so leftovers would win over the file.
    ResetQueueTables();
    ResetFolderTables();
    gHistoryDays.clear();

    OSStatus code = noErr;
    QueueFileContents contents;
    switch (ReadQueue(QueueFilePath(), contents, code)) {
        case ReadOutcome::Unreadable:
            // The file stays in place under its own name, and the user is told.
            ReportQueueFileError(code);
            AddFallbackFolderRecords();
            break;
        case ReadOutcome::Empty:
            break;
        case ReadOutcome::Loaded:
            LoadElements(std::move(contents.elements));
            LoadFolders(contents.folders);
            AddMissingStandardFolders();  // My Downloads first, for the orphans
            gDownloadElements.With([](ElementTable& table) {
                for (auto& [uid, element] : table) {
                    ReattachOrphanItem(*element);
                }
            });
            break;
    }
    // Needed for the two outcomes that did not load a queue; after a load, the call in that branch
    // has already done this work.
    AddMissingStandardFolders();
    PublishQueueView();  // what a peer sees before the main loop first runs
    // Lets go of the folder values still held here first, since only freed memory can be given
    // back by the next call.
    contents = {};
    ReturnFreedPages();
}

void SaveQueueFile() {
    // This call and those below go through QueueSaver(), so whichever comes first creates the
    // saver, with its idle hook set.
    QueueSaver().SaveAndWait();
}

void SaveQueueFileSoon() {
    QueueSaver().SaveSoon();
}

void ScheduleQueueSave() {
    QueueSaver().Schedule();
}

void WaitForQueueFile() {
    QueueSaver().WaitUntilWritten();
}

void SetQueueSaveDelay(std::chrono::milliseconds delay) {
    QueueSaver().SetDelay(delay);
}

void SetQueueFileWriter(QueueFileWriter writer) {
    // The writer gets the finished bytes after the folder has been created, and the status it
    // returns becomes the result of WriteQueueFile. Any value but noErr therefore takes the same
    // path as a real disk failure.
    gWriter = std::move(writer);
}

}  // namespace zl
