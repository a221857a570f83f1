/*
 * Runs a client session with another computer's sharing server: connect, read the greeting, log
 * in, then list its name, folders, items and received files. Each session runs in a detached task
 * and fills a ConnectedHost, which goes into the shared table once the session is over, even if a
 * listing failed after the login. Progress and the final result travel to the main thread as
 * events. Helpers return an empty optional to go on, or a SessionEnd that stops the session. The
 * set of running cancels lets quit end the sessions and wait for them.
 */
#include "sharing/sharing_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "core/host_tables.h"
#include "core/string_url_helpers.h"
#include "core/toolbox_helpers.h"
#include "events/sharing_client_events.h"
#include "platform/files/file_names.h"
#include "platform/net/blocking_socket.h"
#include "platform/net/url.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/event_target.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/task.h"
#include "sharing/sharing_protocol.h"

namespace zl {

namespace {

using net::UniqueFd;

// Code that runs in a session has just 32 KB of stack, so large buffers belong on the heap.
constexpr std::size_t kSessionStackBytes = 32 * 1024;
constexpr std::size_t kReadBytes = 8 * 1024;
constexpr std::size_t kMaxAccountBytes = 127;
constexpr std::size_t kMaxAddressBytes = 249;
// A greeting, login reply or name line longer than this is no reply of the protocol.
constexpr std::size_t kMaxReplyLineBytes = 1024;
// Compared with a line that still has its CR LF, so those two bytes count.
constexpr std::size_t kMinimumGreetingBytes = 40;
constexpr std::int32_t kSharedItemConnections = 6;

std::mutex gLimitsMutex;
SharingClientLimits gLimits;

// Returns a copy made under the lock, so a session works with the same limits from start to end.
SharingClientLimits Limits() {
    const std::lock_guard lock(gLimitsMutex);
    return gLimits;
}

// The running sessions' cancels, so quit can end them.
struct RunningSessions {
    std::mutex mutex;
    std::condition_variable ended;
    std::set<std::shared_ptr<ClientSessionCancel>> cancels;
};
// Never destroyed, because detached tasks may still use it while the process exits.
RunningSessions& Running() {
    static RunningSessions* running = new RunningSessions;
    return *running;
}

// Counts bytes, not characters.
std::string CutToBytes(const std::string& text, std::size_t bytes) {
    return text.size() <= bytes ? text : text.substr(0, bytes);
}

// The session's end: a result code and, where the code alone does not say it, why.
struct SessionEnd {
    std::int32_t code;
    std::string reason = {};
};

// Positive codes are errno values and fall back to the system's own text. Other codes without a
// case here are shown as a number.
std::string DescribeFailure(std::int32_t code) {
    switch (code) {
        case kClientSessionMalformed:
            return "its reply could not be read";
        case ECONNREFUSED:
            return "nothing answers on its sharing port (Zephlow is not running there, or does "
                   "not share folders)";
        case ETIMEDOUT:
            return "it stopped answering";
        case ECONNRESET:
        case EPIPE:
            return "it closed the connection";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "it cannot be reached";
        case EMSGSIZE:
            return "its listing is too large";
        default:
            return code > 0 ? std::strerror(code) : "error " + std::to_string(code);
    }
}

// The blocking line and listing reader on top of the socket. Bytes that arrive beyond the
// requested line wait in pending_, and the next read must start with them.
class Connection {
  public:
    Connection(UniqueFd socket, const ClientSessionCancel& cancel, SharingClientLimits limits)
        : socket_(std::move(socket), cancel.ForSocket()), limits_(limits) {
        socket_.SetIdleTimeout(limits_.stallTimeout);
    }

    std::optional<SessionEnd> Send(std::string_view bytes) { return Ended(socket_.SendAll(bytes)); }

    // Some bytes into `into`; the peer's end is an error, as it cuts a reply short.
    std::optional<SessionEnd> Receive(std::string& into) {
        return Ended(socket_.ReceiveSome(into, kReadBytes));
    }

    // One line with its CR LF, from what was read ahead and new bytes.
    std::optional<SessionEnd> ReadLine(std::string& line) {
        // With "+OK\r\nabc" in pending_, the line becomes "+OK\r\n" and "abc" stays for the next
        // call. A line split over several receives is put together the same way.
        for (;;) {
            const std::size_t end = pending_.find("\r\n");
            if (end != std::string::npos) {
                line = pending_.substr(0, end + 2);
                pending_.erase(0, end + 2);
                return std::nullopt;
            }
            // Stops a peer that sends no line end from making pending_ grow without bound.
            if (pending_.size() > kMaxReplyLineBytes) {
                return SessionEnd{kClientSessionMalformed};
            }
            if (const auto failed = Receive(pending_)) {
                return failed;
            }
        }
    }

    // A whole listing reply through `reader`, cut off at the size cap.
    std::optional<SessionEnd> ReadListing(ListingReader& reader, std::string_view peer) {
        // The start of the listing may have come in with the previous line. Those bytes count
        // towards the size and are fed first; otherwise the listing would lose its beginning.
        std::size_t total = pending_.size();
        ListingState state = reader.Feed(std::exchange(pending_, {}));
        for (;;) {
            // Small records cost far more held than sent.
            if (reader.RecordCount() > limits_.maxListingRecords) {
                PostLogMessage("The listing of " + std::string(peer) +
                               " was cut off: it holds more than " +
                               std::to_string(limits_.maxListingRecords) + " records\r");
                return SessionEnd{EMSGSIZE};
            }
            if (state != ListingState::Reading) {
                break;
            }
            if (total > limits_.maxListingBytes) {
                PostLogMessage("The listing of " + std::string(peer) +
                               " was cut off: it is larger than " +
                               std::to_string(limits_.maxListingBytes) + " bytes\r");
                return SessionEnd{EMSGSIZE};
            }
            std::string bytes;
            if (const auto failed = Receive(bytes)) {
                return failed;
            }
            total += bytes.size();
            state = reader.Feed(bytes);
        }
        // A refused listing is no error here; the caller has to ask the reader for its state.
        return state == ListingState::Malformed ? std::optional(SessionEnd{kClientSessionMalformed})
                                                : std::nullopt;
    }

  private:
    // Turns a socket status into the session's terms. A wake without a cancel counts as a timeout,
    // and a plain failure takes the socket's own error code.
    std::optional<SessionEnd> Ended(net::SocketStatus status) const {
        switch (status) {
            case net::SocketStatus::kDone:
                return std::nullopt;
            case net::SocketStatus::kCancelled:
                return SessionEnd{kClientSessionCancelled};
            case net::SocketStatus::kTimedOut:
            case net::SocketStatus::kWoken:
                return SessionEnd{ETIMEDOUT};
            case net::SocketStatus::kEnded:
                return SessionEnd{ECONNRESET};
            case net::SocketStatus::kFailed:
                break;
        }
        return SessionEnd{socket_.Error()};
    }

    net::BlockingSocket socket_;
    SharingClientLimits limits_;
    std::string pending_;
};

// Can be called from a session's thread, as it just posts to the main queue. The event holds a
// share of the first parameter, which keeps that object alive until the event is gone.
void PostProgress(std::shared_ptr<void> first, std::int32_t step, std::int32_t value) {
    Event event(kEventClassSharingClient, kSharingClientSessionReport);
    event.SetPostTarget(MainEventTarget());
    event.SetParameter(kSharingClientParam1, kTypeVoidPtr, std::move(first));
    event.SetParameter(kSharingClientParam2, kTypeSInt32, step);
    event.SetParameter(kSharingClientParam3, kTypeSInt32, value);
    MainEventQueue()->Post(std::move(event), EventPriority::kStandard);
}

// Steps 1 to 4 stand for connecting, logging in, listing folders and listing items. The task's
// closing reports use step 0 and pass the request in place of the progress window.
void ReportStep(const ClientSessionRequest& request, std::int32_t step) {
    PostProgress(request.progressWindow, step, 1);
}

// Connects to "host:port", resolved by name; the socket stays non-blocking.
std::variant<UniqueFd, SessionEnd> Connect(const std::string& host, std::uint16_t port,
                                           const ClientSessionCancel& cancel,
                                           const SharingClientLimits& limits) {
    const auto resolved = net::ResolveNow(host, port);
    if (const auto* error = std::get_if<net::StreamError>(&resolved)) {
        // A POSIX code can be described later from its number. Other resolver errors cannot, so
        // they get a reason in words.
        if (error->domain == net::ErrorDomain::kPOSIX) {
            return SessionEnd{error->code};
        }
        return SessionEnd{EHOSTUNREACH, "no computer named \"" + host + "\" was found"};
    }
    // The result if the name resolves to no address at all.
    std::int32_t lastError = EHOSTUNREACH;
    // Addresses are tried in order until one connects. If none does, the error of the last attempt
    // is reported.
    for (const net::SocketAddress& address : std::get<std::vector<net::SocketAddress>>(resolved)) {
        auto started = net::StartConnect(address);
        if (const auto* error = std::get_if<net::StreamError>(&started)) {
            lastError = error->code;
            continue;
        }
        UniqueFd socket = std::move(std::get<UniqueFd>(started));
        // Waits for the connection and for a cancel at once, so a cancel does not have to sit out
        // the timeout.
        pollfd entries[2] = {{socket.Get(), POLLOUT, 0}, {cancel.Fd(), POLLIN, 0}};
        int ready;
        do {
            // The timeout applies per address: a host with two silent addresses takes twice the
            // stall timeout. A signal starts the wait again in full.
            ready = ::poll(entries, 2, static_cast<int>(limits.stallTimeout.count()));
        } while (ready < 0 && errno == EINTR);
        // Comes before the other outcomes, because the socket and the cancel can be ready together
        // and the cancel must win.
        if (cancel.Cancelled()) {
            return SessionEnd{kClientSessionCancelled};
        }
        if (ready == 0) {
            lastError = ETIMEDOUT;
            continue;
        }
        // A writable socket just means the attempt is over; whether it worked has to be asked for.
        const net::StreamError outcome = net::ConnectResult(socket.Get());
        if (!outcome) {
            return socket;
        }
        lastError = outcome.code;
    }
    return SessionEnd{lastError};
}

struct Address {
    std::string host;
    std::uint16_t port = kDefaultSharePort;
};

// "studio:5000" gives host "studio" and port 5000. Without a colon the whole text is the host and
// the default port stays.
Address SplitAddress(const std::string& withPort) {
    const std::size_t colon = withPort.find(':');
    Address address{withPort.substr(0, colon), kDefaultSharePort};
    if (colon != std::string::npos) {
        address.port = static_cast<std::uint16_t>(std::atoi(withPort.c_str() + colon + 1));
    }
    return address;
}

// A request with a host id refreshes that host: it is marked busy and keeps its stored account. It
// gives null if the host has left the table. A request with id 0 gets a new host with the next
// number, which is also written back to the request. The new host is not in the table yet; PutHost
// enters it.
std::shared_ptr<ConnectedHost> TakeHostForSession(ClientSessionRequest& request,
                                                  const Address& address, std::uint32_t rights) {
    static std::uint32_t nextHostID = 64;
    // Guards the id counter as well as the table, so two sessions cannot take the same number.
    const auto hosts = gConnectedHosts.Lock();
    if (request.hostID != 0) {
        const auto found = hosts->find(request.hostID);
        if (found == hosts->end() || !found->second) {
            return nullptr;
        }
        found->second->busy = true;
        return found->second;
    }
    auto host = std::make_shared<ConnectedHost>();
    host->hostName = address.host;
    host->port = address.port;
    host->user = request.user;
    host->password = request.password;
    host->serviceName = request.serviceName;
    host->favouriteName = request.favouriteName;
    host->rights = rights;
    host->hostID = nextHostID++;
    request.hostID = host->hostID;
    return host;
}

// Every end after the login puts the host back, unless it was taken out meanwhile.
void PutHost(const std::shared_ptr<ConnectedHost>& host) {
    // Null means the session ended before it had a host. For a refreshed host this assigns the
    // same record again; a new one is inserted here for the first time.
    if (host && !host->detached) {
        gConnectedHosts.Lock()->insert_or_assign(host->hostID, host);
    }
}

}  // namespace

// Copies the listed fields and drops URLs that do not parse, which may leave the item without any.
// KeepItem later turns such an item away.
RemoteItem RemoteItemFromListing(const ListedItem& listed) {
    RemoteItem item;
    item.uid = listed.uid;
    item.folder = listed.folder;
    item.name = listed.name;
    item.referer = listed.referer;
    item.downloadCount = listed.downloadCount;
    item.fileSize = listed.size;
    item.flags = static_cast<std::uint16_t>(listed.flags);
    item.startDate = listed.startDate;
    item.endDate = listed.endDate;
    item.connections = kSharedItemConnections;
    for (const std::string& text : listed.urls) {
        if (Url::Parse(text)) {
            item.urls.push_back(text);
        }
    }
    // An item without a name takes the file name from its first URL. That URL has passed the parse
    // above, so parsing it again yields a value.
    if (item.name.empty() && !item.urls.empty()) {
        item.name = SanitizeFileName(CopyFileNameForURL(*Url::Parse(item.urls.front())));
    }
    return item;
}

namespace {

// Puts the item into its folder when it is kept; under the host's lock.
void KeepItem(ConnectedHost& host, RemoteItem item) {
    // An item needs an id, a folder and at least one usable URL; anything else is dropped
    // silently.
    if (item.uid == 0 || item.urls.empty() || item.folder == 0) {
        return;
    }
    const RegionGuard guard(host.lock);
    // Items of a folder the host did not list are dropped, so the folders have to be added before
    // any item.
    const auto folder = host.folders.find(item.folder);
    if (folder == host.folders.end()) {
        return;
    }
    // The item must be complete and its folder must allow fetching; one of the two is not enough.
    if ((item.flags & kRemoteItemCompleteFlag) && (folder->second.flags & kMayFetchFlag)) {
        item.flags |= kRemoteItemFetchableFlag;
    }
    // An item listed again under the same id replaces the earlier one.
    folder->second.items.insert_or_assign(item.uid, std::move(item));
}

void AddFolders(ConnectedHost& host, const std::vector<ListedFolder>& listed) {
    const RegionGuard guard(host.lock);
    for (const ListedFolder& folder : listed) {
        // The folder starts without items and replaces any of the same id. On a refresh this
        // clears items the host no longer lists; the item listings then fill it again.
        RemoteFolder remote{folder.uid, folder.name, folder.flags, {}};
        if (folder.uid == kReceivedFilesFolderUID) {
            remote.name = "Received Files";
        }
        host.folders.insert_or_assign(folder.uid, std::move(remote));
    }
}

// A received file's one URL is the peer's transfer server; never with a login in it.
std::string ReceivedFileURL(const ConnectedHost& host, const std::string& path) {
    return "http://" + host.hostName + ":" + std::to_string(host.port + 1) + "/" +
           (path.starts_with("/") ? path.substr(1) : path);
}

void AddReceivedFiles(ConnectedHost& host, const std::vector<ListedItem>& listed) {
    std::uint32_t number = 0;
    for (const ListedItem& file : listed) {
        // Counts before the URL test, so an id is the file's place in the listing: if the second
        // of three has no URL, the others get 1 and 3. Starting at 1 matters, as KeepItem drops id
        // 0.
        ++number;
        if (file.urls.empty()) {
            continue;
        }
        ListedItem own = file;
        own.uid = number;
        own.folder = kReceivedFilesFolderUID;
        own.urls = {ReceivedFileURL(host, file.urls.front())};
        RemoteItem item = RemoteItemFromListing(own);
        // Set after the conversion and before KeepItem, which looks at the complete flag to decide
        // whether the item can be fetched.
        item.flags |= 1 | kRemoteItemCompleteFlag | kRemoteItemOwnURLFlag;
        item.connections = 1;
        KeepItem(host, std::move(item));
    }
}

// Reads the reply to the NAME command that RunSession has already sent. The second line is read
// just after "+OK", as waiting for it after a refusal could stall. A refused, unreadable or empty
// name is no failure: the host name is shown instead.
std::optional<SessionEnd> ReadHostName(Connection& connection, ConnectedHost& host) {
    std::string status;
    if (const auto failed = connection.ReadLine(status)) {
        return failed;
    }
    std::optional<std::string> name;
    if (status.starts_with("+OK")) {
        std::string line;
        if (const auto failed = connection.ReadLine(line)) {
            return failed;
        }
        name = ComputerNameFromReply(status + line);
    }
    // Taken after the network reads, so a slow peer does not hold up others who need the host.
    const RegionGuard guard(host.lock);
    host.displayName = name && !name->empty() ? *name : host.hostName;
    return std::nullopt;
}

// Sends a listing command and reads its whole reply.
std::optional<SessionEnd> ReadListingOf(Connection& connection, std::string_view command,
                                        ListingReader& reader, const ConnectedHost& host) {
    if (auto failed = connection.Send(command)) {
        return failed;
    }
    return connection.ReadListing(reader, host.hostName);
}

// The order is fixed: the name reply is already on its way, and folders must exist before items
// and received files can be put into them. A failure part way leaves what was added so far in the
// host.
std::optional<SessionEnd> ListHost(Connection& connection, ConnectedHost& host,
                                   const ClientSessionRequest& request) {
    if (const auto failed = ReadHostName(connection, host)) {
        return failed;
    }
    ReportStep(request, 3);
    ListingReader folders(ListingKind::Folders);
    if (auto failed = ReadListingOf(connection, "FOLDERS\r\n", folders, host)) {
        return failed;
    }
    // A refused folder list ends the session. For the two later listings no refusal is tested, and
    // the session goes on with the items the reader holds.
    if (folders.state() == ListingState::Refused) {
        return SessionEnd{kClientSessionMalformed};
    }
    AddFolders(host, folders.folders());

    ReportStep(request, 4);
    ListingReader items(ListingKind::Items);
    if (auto failed = ReadListingOf(connection, "ITEMS\r\n", items, host)) {
        return failed;
    }
    for (const ListedItem& listed : items.items()) {
        KeepItem(host, RemoteItemFromListing(listed));
    }

    ListingReader received(ListingKind::ReceivedFiles);
    if (auto failed = ReadListingOf(connection, "RECV\r\n", received, host)) {
        return failed;
    }
    AddReceivedFiles(host, received.items());
    return std::nullopt;
}

// Takes the session from the address to the last listing. The host stays null until the login has
// succeeded, which tells the caller whether there is one to put back.
SessionEnd RunSession(ClientSessionRequest& request, std::shared_ptr<ConnectedHost>& host) {
    const std::string user = LoginAccountName(CutToBytes(request.user, kMaxAccountBytes));
    const std::string password = CutToBytes(request.password, kMaxAccountBytes);
    const std::string address = AddressWithSharePort(CutToBytes(request.address, kMaxAddressBytes));
    // A favourite named by the caller is kept. Otherwise one is looked up by the service name, or
    // by the address with its port if there is none.
    if (!request.favouriteName) {
        request.favouriteName =
            FindFavouriteByLogin(request.serviceName.value_or(address), request.user, password);
    }
    ReportStep(request, 1);
    const SharingClientLimits limits = Limits();
    const Address split = SplitAddress(address);
    auto connected = Connect(split.host, split.port, *request.cancel, limits);
    if (auto* end = std::get_if<SessionEnd>(&connected)) {
        return std::move(*end);
    }
    Connection connection(std::move(std::get<UniqueFd>(connected)), *request.cancel, limits);

    std::string greeting;
    if (const auto failed = connection.ReadLine(greeting)) {
        return *failed;
    }
    const auto challenge = ChallengeFromGreeting(greeting);
    // The greeting must be long enough and carry a challenge, since the login line is made from
    // it.
    if (greeting.size() < kMinimumGreetingBytes || !challenge) {
        return SessionEnd{kClientSessionRefused, "it does not answer as Zephlow does"};
    }
    ReportStep(request, 2);
    if (const auto failed = connection.Send(FormatLoginLine(user, *challenge, password))) {
        return *failed;
    }
    std::string reply;
    if (const auto failed = connection.ReadLine(reply)) {
        return *failed;
    }
    const auto rights = RightsFromLoginReply(reply);
    if (!rights) {
        return SessionEnd{
            request.silent ? kClientSessionRefused : kClientSessionLoginRetry,
            "it refused the login as \"" + user + "\" (unknown user or wrong password)"};
    }
    host = TakeHostForSession(request, split, *rights);
    if (!host) {
        return SessionEnd{kClientSessionMalformed, "it was disconnected meanwhile"};
    }
    // The reply is read at the start of ListHost, so nothing else may be read from the connection
    // in between.
    if (const auto failed = connection.Send("NAME\r\n")) {
        return *failed;
    }
    if (const auto failed = ListHost(connection, *host, request)) {
        return *failed;
    }
    return SessionEnd{kClientSessionSucceeded};
}

}  // namespace

// Applies to sessions that read their limits afterwards; those past that point keep their copy.
void SetSharingClientLimits(const SharingClientLimits& limits) {
    const std::lock_guard lock(gLimitsMutex);
    gLimits = limits;
}

// Runs the whole session on the calling thread and blocks until it ends. request.failure is set
// for ends other than success and cancel: the specific reason if there is one, else a text for the
// code.
std::int32_t SharingClientSession(ClientSessionRequest& request) {
    std::shared_ptr<ConnectedHost> host;
    SessionEnd end = RunSession(request, host);
    // Done before the result is returned, so the table already has the host when the main thread
    // hears of the end.
    PutHost(host);
    if (end.code != kClientSessionSucceeded && end.code != kClientSessionCancelled) {
        request.failure = end.reason.empty() ? DescribeFailure(end.code) : std::move(end.reason);
    }
    return end.code;
}

void StartSharingClientTask(std::shared_ptr<ClientSessionRequest> request) {
    RunningSessions& running = Running();
    {
        const std::lock_guard lock(running.mutex);
        // Entered before the task starts. A quick task could otherwise finish and erase its cancel
        // before it was added, and the leftover entry would make quit wait in vain.
        running.cancels.insert(request->cancel);
    }
    const OSStatus started =
        Task::StartDetached("sharing client", kSessionStackBytes, [request, &running] {
            std::int32_t result = SharingClientSession(*request);
            // Success sends two closing reports, first one with value 0 and then the result; other
            // ends send just the result.
            if (result == kClientSessionSucceeded) {
                PostProgress(request, 0, 0);
            }
            const auto cancel = request->cancel;
            PostProgress(request, 0, result);
            const std::lock_guard lock(running.mutex);
            // Erased after the last report is posted, so once quit sees the set empty, these
            // sessions have no more events to send.
            running.cancels.erase(cancel);
            running.ended.notify_all();
        });
    if (started != noErr) {
        {
            const std::lock_guard lock(running.mutex);
            running.cancels.erase(request->cancel);
        }
        // No task will run to report the end, so the start's error is sent in its place.
        PostProgress(request, 0, started);
    }
}

// Cancels the running sessions and waits for their entries to go. The wait releases the mutex,
// which the tasks need to erase themselves. Returns true at once when none is running, and false
// if some are left when the time is up.
bool EndSharingClientSessions(std::chrono::milliseconds wait) {
    RunningSessions& running = Running();
    std::unique_lock lock(running.mutex);
    for (const auto& cancel : running.cancels) {
        cancel->Cancel();
    }
    return running.ended.wait_for(lock, wait, [&] { return running.cancels.empty(); });
}

}  // namespace zl
