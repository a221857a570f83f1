#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/url.h"

namespace zl::net {

// Header fields in the order they were set or received. Names compare without regard to case.
class HttpHeaderFields {
  public:
    // Replaces every field of that name.
    void Set(std::string_view name, std::string_view value);
    void Add(std::string_view name, std::string_view value);
    void Remove(std::string_view name);
    // The first field of that name.
    std::optional<std::string> Get(std::string_view name) const;
    // Every field of that name, in order.
    std::vector<std::string> GetAll(std::string_view name) const;
    bool Has(std::string_view name) const { return Get(name).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool ContainsIgnoringCase(std::string_view text, std::string_view part);
// False when the text holds CR, LF or NUL: such a value could end a header early.
bool IsSafeFieldText(std::string_view text);

struct HttpRequest {
    std::string method = "GET";
    ConnectionUrl url;
    HttpHeaderFields headers;
    std::string body;
};

enum class RequestTargetForm { kOrigin, kAbsolute };

// The request head and body as sent: "METHOD target HTTP/1.1", Host first, then the fields.
// nullopt when a method, a field name or a field value could break the message (CR, LF, NUL).
std::optional<std::string> SerializeRequest(const HttpRequest& request, RequestTargetForm form,
                                            const HttpHeaderFields& extraFields = {});

// The request head for the transfer log: credential and cookie values are masked.
std::string SerializeRequestForLog(const HttpRequest& request, RequestTargetForm form,
                                   const HttpHeaderFields& extraFields = {});

// The target of the request line in the given form.
std::string RequestTarget(const ConnectionUrl& url, RequestTargetForm form);

struct HttpResponseHead {
    int versionMajor = 1;
    int versionMinor = 1;
    int status = 0;
    std::string reason;
    HttpHeaderFields headers;

    // "HTTP/1.1 200 OK"
    std::string StatusLine() const;
    // Status line, fields, blank line: as sent on the wire.
    std::string Serialize() const;
    // The same for the transfer log, with credential and cookie values masked.
    std::string SerializeForLog() const;
};

struct HttpRequestHead {
    std::string method;
    std::string target;
    int versionMajor = 1;
    int versionMinor = 1;
    HttpHeaderFields headers;
};

struct HttpHeadLimits {
    std::size_t maxHeadBytes = 64 * 1024;
    std::size_t maxFields = 128;
};

// Reads one message head from bytes as they arrive. Stops at the blank line; bytes after it
// belong to the body and are not consumed.
class HttpHeadParser {
  public:
    enum class Kind { kResponse, kRequest };
    enum class Result { kIncomplete, kComplete, kBad };

    explicit HttpHeadParser(Kind kind, HttpHeadLimits limits = {});

    // Takes bytes; `consumed` says how many belong to the head (all of them unless complete).
    Result Feed(std::string_view bytes, std::size_t& consumed);
    Result State() const { return state_; }

    const HttpResponseHead& Response() const { return response_; }
    const HttpRequestHead& Request() const { return request_; }

  private:
    Result ParseHead();

    Kind kind_;
    HttpHeadLimits limits_;
    Result state_ = Result::kIncomplete;
    std::string raw_;
    HttpResponseHead response_;
    HttpRequestHead request_;
};

}  // namespace zl::net
