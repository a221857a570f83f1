#pragma once

#include <cstdint>
#include <optional>

#include "platform/net/http_auth.h"
#include "queue/download_task.h"

namespace zl {

// The log-in of a stream on an "ftp" mirror: the download's own credentials when they were
// given for this mirror's origin, else the URL's, else the saved password of the mirror's
// "host:port" (of the URL's user when it names one without a password), else "anonymous"
// with the "anon ftp password".
net::Credentials ChooseFTPCredentials(const DownloadTask& task, std::size_t mirror);

// What the first data says of the resume: 0 when the server started where it was asked;
// the reasons for CloseStream otherwise. `offsetUsed` is the offset the server accepted, if any.
CloseReasons FTPOffsetReasons(std::optional<std::uint64_t> offsetUsed, std::int64_t location);

// The CloseStream reasons of the stream's `error`. A busy server (421, 503) also leaves the
// download one connection; so does a refused log-in (530) beside connections that are logged
// in, while on the only connection it is fatal for the mirror.
CloseReasons FTPErrorReasons(DownloadStream& stream);

}  // namespace zl
