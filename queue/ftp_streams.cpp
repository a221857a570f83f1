/*
 * Runs one download stream over FTP, from picking the log-in to sorting out how the stream ended.
 * OpenFTPStream builds the connection from the task and the stream's range and hooks in
 * FTPStreamCallback; the first data, or the end, then goes through HandleFirstFTPData once, before
 * bytes are read. FTPOffsetReasons and FTPErrorReasons turn the server's behaviour into the
 * reasons that CloseStream gets. The streams share their DownloadTask: a size learned by one and a
 * lowered maxStreams hold for the others too.
 */
#include "queue/ftp_streams.h"

#include "core/host_tables.h"
#include "core/saved_passwords.h"
#include "queue/http_response.h"
#include "queue/link_extraction.h"
#include "queue/stream_scheduling.h"

namespace zl {

namespace {

// A size of 2^31 - 1 is what some servers answer for "too large to say".
constexpr std::int64_t kSizeNotGiven = 2147483647;

// The first stream to learn a size fixes it for the task. An unusable size (negative or
// kSizeNotGiven) becomes -1 but still sets sizeKnown, so later streams neither ask again nor
// replace it.
void LearnSizeFromFirstData(DownloadStream& stream, const net::FtpStream& ftp) {
    DownloadTask& task = *stream.task;
    const auto size = ftp.ResourceSize();
    if (task.sizeKnown || !size)
        return;
    stream.expectedSize = *size < 0 || *size == kSizeNotGiven ? -1 : *size;
    task.sizeKnown = true;
    task.fileSize = stream.expectedSize;
    task.announcedEmpty = task.fileSize == 0;
    if (task.fileSize > 0 && task.openStreams < task.maxStreams) {
        task.maxStreams = LowerMaxStreamsForKnownSize(task.maxStreams, task.fileSize);
        SpawnMoreStreams(task);
    }
    Event event(kEventClassDownload, kDownloadEventValidated);
    event.SetParameter(kDownloadParamUID, kTypeUInt32, task.uid);
    event.SetParameter(kDownloadParamSize, kTypeSInt64, stream.expectedSize);
    task.environment->PostToMain(std::move(event), EventPriority::kStandard);
}

// 1 when the stream was closed.
int HandleFirstFTPData(DownloadStream& stream, const net::FtpStream& ftp) {
    // Set before the checks, so that the callback comes here once for a stream, whichever of data
    // or end arrives first.
    stream.responseSeen = true;
    const CloseReasons reasons = FTPOffsetReasons(ftp.TransferOffset(), stream.range.location);
    if (!reasons.IsEmpty() && CloseStream(stream, reasons))
        return 1;
    if (stream.validate) {
        LearnSizeFromFirstData(stream, ftp);
        stream.validate = false;
    }
    return 0;
}

void FTPStreamCallback(DownloadStream& stream, const net::FtpStream& ftp, net::StreamEvent event) {
    switch (event) {
        case net::StreamEvent::kOpenCompleted:
            break;
        case net::StreamEvent::kHasBytesAvailable:
            // 1 means that CloseStream has ended the stream, so nothing may be read from it any
            // more.
            if (!stream.responseSeen && HandleFirstFTPData(stream, ftp))
                return;
            ReadAvailableBytes(stream);
            break;
        case net::StreamEvent::kErrorOccurred:
            stream.error = ftp.Error();
            if (stream.error.domain == net::ErrorDomain::kFTP && stream.error.code > 0)
                stream.errorMessage = ftp.LastReply();
            CloseStream(stream, FTPErrorReasons(stream));
            break;
        case net::StreamEvent::kEndEncountered:
            // An empty file (or an empty rest) sends no data: its size is learned here.
            if (!stream.responseSeen && HandleFirstFTPData(stream, ftp))
                return;
            CloseStreamAtEnd(stream);
            break;
    }
}

}  // namespace

// `mirror` must be a valid index into task.mirrors. credentialOrigins may be shorter: a mirror
// past its end counts as another origin, so the task's own log-in is not sent to it.
net::Credentials ChooseFTPCredentials(const DownloadTask& task, std::size_t mirror) {
    const Url& url = task.mirrors[mirror].url;
    const bool sameOrigin =
        mirror < task.credentialOrigins.size() && SameOrigin(url, task.credentialOrigins[mirror]);
    if (task.user && task.password && sameOrigin)
        return {*task.user, *task.password};

    const auto connection = net::ParseUrl(url.Text());
    std::optional<std::string> user;
    std::optional<std::string> password;
    if (connection && connection->hasUserInfo && !connection->user.empty()) {
        // Decoded after parsing, so that an escaped "@" or ":" cannot shift the parts: "a%40b"
        // gives the user "a@b". An empty password leaves `password` unset, which sends the search
        // on to the saved log-ins.
        user = PercentDecode(connection->user);
        if (!connection->password.empty())
            password = PercentDecode(connection->password);
    }
    if (user && password)
        return {*user, *password};

    if (connection) {
        SavedPassword saved;
        const OSStatus found =
            FindSavedPassword(nullptr, SavedPasswordKey(*connection), &saved, nullptr, "ftp");
        // A saved log-in of another user is not this URL's password.
        if (found == noErr && !saved.User().empty() && (!user || saved.User() == *user)) {
            return {std::string(saved.User()), std::string(saved.Password())};
        }
    }
    if (user)
        return {*user, ""};
    return {"anonymous", task.anonFtpPassword};
}

// For a location of 5000: an accepted 5000 gives no reasons; 0, or no offset at all, adds
// kKeepFromZero, since the data then begins at byte 0; 300 gives kRangeNotHonoured alone. For a
// location of 0, no offset is as good as 0.
CloseReasons FTPOffsetReasons(std::optional<std::uint64_t> offsetUsed, std::int64_t location) {
    const CloseReasons fromZero = CloseReason::kKeepFromZero | CloseReason::kRangeNotHonoured;
    if (!offsetUsed)
        return location != 0 ? fromZero : CloseReasons();
    if (static_cast<std::int64_t>(*offsetUsed) == location)
        return {};
    return *offsetUsed == 0 ? fromZero : CloseReason::kRangeNotHonoured;
}

// Call it before the stream is closed: the 530 case counts this stream in openStreams, so "more
// than 1" means that there are others.
CloseReasons FTPErrorReasons(DownloadStream& stream) {
    DownloadTask& task = *stream.task;
    const net::StreamError& error = stream.error;
    switch (error.domain) {
        case net::ErrorDomain::kPOSIX:
            return net::IsNetworkTroubleError(error) ? CloseReason::kError | CloseReason::kLongRetry
                                                     : CloseReason::kError;
        case net::ErrorDomain::kNetDB: {
            const auto& reachable = task.isNetworkReachable;
            // A failed host lookup is fatal only for the validating stream, and only while the
            // reachability check says that the network is up.
            return stream.validate && reachable && reachable()
                       ? CloseReason::kError | CloseReason::kFatal
                       : CloseReason::kError;
        }
        case net::ErrorDomain::kFTP:
            break;
        default:
            return CloseReason::kError;
    }
    switch (error.code) {
        case 421:
        case 503:
            // openStreams stays the count of open streams: CloseStream takes this one away.
            task.maxStreams = 1;
            return CloseReason::kError | CloseReason::kLongRetry;
        case 530:
            // Refused while other connections are logged in: a limit on sessions, not a
            // wrong password.
            if (task.openStreams > 1) {
                task.maxStreams = 1;
                return CloseReason::kError | CloseReason::kLongRetry;
            }
            return CloseReason::kError | CloseReason::kFatal;
        case 451:
        case 500:
        case 504:
            return CloseReason::kError | CloseReason::kRangeNotHonoured;
        case 550:
            // On a resumed stream, 550 before any data may be about the offset, so only the range
            // is blamed; at byte 0, or once data has come, it is about the file itself.
            return stream.responseSeen || stream.range.location == 0
                       ? CloseReason::kError | CloseReason::kFatal
                       : CloseReason::kError | CloseReason::kRangeNotHonoured;
        default:
            return CloseReason::kError;
    }
}

// Returns paramErr for a mirror out of range, -1 for a URL that does not parse or a stream that
// fails to open, and noErr once the stream is open. stream.readStream is replaced only in the last
// case.
OSStatus OpenFTPStream(DownloadTask& task, DownloadStream& stream, RunLoop& loop) {
    if (stream.mirror >= task.mirrors.size())
        return paramErr;
    auto url = net::ParseUrl(task.mirrors[stream.mirror].url.Text());
    if (!url)
        return -1;
    net::FtpStreamOptions options;
    options.credentials = ChooseFTPCredentials(task, stream.mirror);
    if (stream.range.location > 0)
        options.transferOffset = static_cast<std::uint64_t>(stream.range.location);
    options.fetchResourceInfo = !task.sizeKnown;
    // A kept session serves the next download from the server; only worth it, and only
    // fair to the server, when this download is its only transfer there on one connection.
    options.persistentConnection = GetMaxHostCount(task.mirrors) == 1 && task.maxStreams == 1;
    if (task.copyProxies) {
        options.proxy = ProxyForHost(task.copyProxies(), "ftp", url->host);
    }
    // A relay that wants a log-in of its own gets the one saved for it, whenever both parts are
    // there: an FTP proxy has no challenge to wait for.
    if (options.proxy && task.ftpProxyCredentials) {
        const ProxyCredentials proxyLogin = task.ftpProxyCredentials();
        if (proxyLogin.user && proxyLogin.password)
            options.proxyCredentials = net::Credentials{*proxyLogin.user, *proxyLogin.password};
    }

    auto ftpStream = std::make_unique<net::FtpStream>(std::move(*url), std::move(options));
    // The callback holds `stream` by reference, so the stream must outlive its FtpStream, which it
    // owns through readStream.
    ftpStream->SetClient([&stream](net::FtpStream& self, net::StreamEvent event) {
        FTPStreamCallback(stream, self, event);
    });
    if (!ftpStream->Open(loop)) {
        stream.error = ftpStream->Error();
        return -1;
    }
    stream.readStream = std::move(ftpStream);
    ArmStreamTimeout(stream, loop);
    return noErr;
}

}  // namespace zl
