/*
 * Turns each message from the browser into one checked request, acts on it through
 * BrowserExtension and answers in JSON through send_. ReadHostRequest does the checking without
 * side effects, and NativeHost::Handle then branches on the kind it found. Cookies take a side
 * path: those a message reports are placed in cookies_, which the extension reads during the
 * decision and the hand-over, and are cleared before the answer goes out. Menus are sent on
 * request, after a toggle and whenever the application announces changed settings.
 */
#include "browser/webextension/native_host.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/net/http_message.h"

namespace zl {

namespace {

using Json = nlohmann::json;

// How Zephlow posts a form's body again.
constexpr const char* kPostedFormType = "application/x-www-form-urlencoded";

// The extension asks for the items once for every web link; it shows the download item only
// on the schemes that have it (http, https, ftp).
constexpr const char* kAnyWebLink = "http://link/";

std::string Dump(const Json& json) {
    // An indent of -1 puts everything on one line. The replace handler writes U+FFFD for invalid
    // UTF-8, where the default handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// With the request's "id" when it named one.
Json ErrorAnswer(const std::string& message, const Json& id) {
    Json answer = {{"type", "error"}, {"message", message}};
    // Without an id the key is left out altogether, so the browser never sees "id": null in an
    // error.
    if (!id.is_null()) {
        answer["id"] = id;
    }
    return answer;
}

const char* KindName(ContextMenuItemKind kind) {
    switch (kind) {
        case ContextMenuItemKind::kSeparator:
            return "separator";
        case ContextMenuItemKind::kToggle:
            return "toggle";
        case ContextMenuItemKind::kDownload:
            return "download";
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets a
    // compiler warn when a new kind is not handled.
    return "separator";
}

// Reads the fields of one request; the first field that is missing or of the wrong type is
// remembered as the request's fault.
class Fields {
  public:
    // Only a reference is kept, so the parsed object must outlive this reader.
    explicit Fields(const Json& object) : object_(object) {}

    const std::string& Fault() const { return fault_; }

    // None when absent, null or empty (a browser says "" for "no referrer").
    std::optional<std::string> Optional(const char* key) {
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) {
            return std::nullopt;
        }
        if (!found->is_string()) {
            // A wrong type is a fault even in an optional field. The caller still gets nullopt and
            // may put a default in its place, but the recorded fault keeps the request from being
            // carried out.
            Fail(key);
            return std::nullopt;
        }
        std::string text = found->get<std::string>();
        return text.empty() ? std::nullopt : std::optional(std::move(text));
    }

    // Present and not empty.
    std::string Required(const char* key) {
        const auto found = object_.find(key);
        // The type test must precede get_ref, which throws when the value is not a string.
        if (found == object_.end() || !found->is_string() ||
            found->get_ref<const std::string&>().empty()) {
            Fail(key);
            return {};
        }
        return found->get<std::string>();
    }

    // {"url": [{"name","value"}, ...], ...}; absent means no cookies.
    ReportedCookies::Table Cookies() {
        ReportedCookies::Table table;
        const auto found = object_.find("cookies");
        if (found == object_.end() || found->is_null()) {
            return table;
        }
        if (!found->is_object()) {
            Fail("cookies");
            return table;
        }
        for (const auto& [url, cookies] : found->items()) {
            if (!cookies.is_array()) {
                Fail("cookies");
                // An empty table is returned instead of the entries read so far, so a partly read
                // cookie list is never passed on.
                return {};
            }
            auto& pairs = table[url];
            for (const Json& cookie : cookies) {
                // On a value that is not an object find returns end(), so these lookups may run
                // before is_object is tested.
                const auto name = cookie.find("name");
                const auto value = cookie.find("value");
                if (!cookie.is_object() || name == cookie.end() || !name->is_string() ||
                    value == cookie.end() || !value->is_string()) {
                    Fail("cookies");
                    return {};
                }
                pairs.emplace_back(name->get<std::string>(), value->get<std::string>());
            }
        }
        return table;
    }

  private:
    void Fail(const char* key) {
        // The first fault stays, so the order in which ReadHostRequest reads the fields decides
        // which one is reported.
        if (fault_.empty()) {
            fault_ = std::string("\"") + key + "\" is missing or not of its type";
        }
    }

    const Json& object_;
    std::string fault_;
};

// The top-level "type" and integer "id" of the first bytes of a message, as far as they go.
class HeadFields : public nlohmann::json_sax<Json> {
  public:
    static HeadFields Of(const std::string& head) {
        HeadFields fields;
        // The last argument lets the parse stop before the end of the input. A message cut in the
        // middle ends in parse_error, and what was stored until then remains:
        // {"type":"download","id":7,"body":"aa gives "download" and 7. A field that lies behind
        // the cut is lost, so the sender has to put these two early.
        Json::sax_parse(head, &fields, Json::input_format_t::json, false);
        return fields;
    }

    std::string type;
    Json id;

    bool null() override { return Seen(); }
    bool boolean(bool) override { return Seen(); }
    bool number_integer(number_integer_t value) override { return Seen(value); }
    // The parser reports non-negative integers here and negative ones through number_integer, so
    // both must pass their value on. Floats and strings pass none and cannot become the id.
    bool number_unsigned(number_unsigned_t value) override { return Seen(value); }
    bool number_float(number_float_t, const string_t&) override { return Seen(); }
    bool string(string_t& value) override {
        // Depth 1 is the inside of the outermost object or array; a "type" nested deeper is
        // ignored.
        if (depth_ == 1 && key_ == "type") {
            type = value;
        }
        return Seen();
    }
    bool binary(binary_t&) override { return Seen(); }
    bool start_object(std::size_t) override { return Enter(); }
    bool end_object() override { return Leave(); }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override { return Leave(); }
    bool key(string_t& value) override {
        // Deeper keys are stored as empty, so {"a":{"id":3},"id":7} gives 7.
        key_ = depth_ == 1 ? value : std::string();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Returning false ends the parse without an exception; for a message cut short this is the
        // expected end.
        return false;
    }

  private:
    bool Seen(const Json& value = nullptr) {
        // is_number_integer holds for unsigned values too. The key is cleared afterwards because
        // it belongs to this one value.
        if (depth_ == 1 && key_ == "id" && value.is_number_integer()) {
            id = value;
        }
        key_.clear();
        return true;
    }
    bool Enter() {
        ++depth_;
        key_.clear();
        return true;
    }
    bool Leave() {
        --depth_;
        key_.clear();
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> ReportedCookies::CookiesFor(
    const std::string& url) {
    // The URL must match a key of the table character for character, so cookies have to be
    // reported under the same spelling as the link and the referrer. An unknown URL simply has no
    // cookies.
    const auto found = cookies_.find(url);
    return found == cookies_.end() ? std::vector<std::pair<std::string, std::string>>()
                                   : found->second;
}

// The extension works on cookies_ itself, so filling that table before a call is enough for it to
// find a request's cookies. The callback makes a menu go out unasked when the settings change.
NativeHost::NativeHost(RunLoop& loop, Send send)
    : send_(std::move(send)), extension_(loop, cookies_, [this] { SendMenu(); }) {}

void NativeHost::SendMenu() {
    Json items = Json::array();
    // The links of these items are not sent, as the address is only a sample. A link the user
    // chooses comes back in a "link" message and is put through ContextMenuItems again with its
    // real URL.
    for (const ContextMenuItem& item : extension_.ContextMenuItems(kAnyWebLink, std::nullopt)) {
        Json entry = {{"kind", KindName(item.kind)}};
        if (item.kind != ContextMenuItemKind::kSeparator) {
            entry["title"] = item.title;
        }
        items.push_back(std::move(entry));
    }
    send_(Dump({{"type", "menu"}, {"items", std::move(items)}}));
}

namespace {

// What the browser does with a download: keep it, or cancel it after the hand-over. Zephlow
// posts a form again as application/x-www-form-urlencoded, so a form encoded otherwise stays; so
// does one handed over without its body, which would be fetched again as a plain GET. A
// multipart form's files the browser gives only by name.
const char* DownloadAction(BrowserExtension& extension, const ResponseRequest& request,
                           const std::optional<std::string>& bodyType) {
    const bool get = net::EqualsIgnoringCase(request.method, "GET");
    const bool post = net::EqualsIgnoringCase(request.method, "POST");
    // Tested apart from other encodings to give its own reason on standard error; the outcome is
    // the same.
    if (post && bodyType && net::EqualsIgnoringCase(*bodyType, "multipart/form-data")) {
        std::cerr << "Zephlow extension: a form sent as multipart/form-data may hold files, which "
                     "the browser does not pass on; the browser keeps it\n";
        return "keep";
    }
    // A missing body type fails here as well, so any POST that gets past this point is
    // URL-encoded.
    if (post && !(bodyType && net::EqualsIgnoringCase(*bodyType, kPostedFormType))) {
        std::cerr << "Zephlow extension: a form sent as " << bodyType.value_or("an unknown type")
                  << " would be posted again as " << kPostedFormType << "; the browser keeps it\n";
        return "keep";
    }
    // Fields::Optional reads "" as absent, so a form posted with an empty body also stays with the
    // browser.
    if (post && !request.body) {
        std::cerr << "Zephlow extension: a form came without its body; the browser keeps it\n";
        return "keep";
    }
    // "cancel" must follow only a hand-over that succeeded, or the file would be lost.
    // DecidePolicy turns a failed one into kDownload, which ends in "keep".
    switch (extension.DecidePolicy(request)) {
        case BrowserExtension::Answer::kIgnore:
            return "cancel";
        case BrowserExtension::Answer::kDownload:
            return "keep";
        case BrowserExtension::Answer::kDefault:
            break;
    }
    // The browser's own handling gave a listed type to the plug-in, which handed it over; no
    // browser loads the plug-in any more, so that hand-over is made here.
    if (!get || !extension.Settings().pluginTypes.contains(request.mimeType)) {
        return "keep";
    }
    // One such case is a GET of a listed type from a host outside handOverHosts, for which
    // DecidePolicy answers kDefault. The link leaves here without cookies, so DispatchToZL looks
    // them up while the table is still filled.
    return extension.DispatchToZL({request.url, request.refererHeader, std::nullopt, std::nullopt})
               ? "cancel"
               : "keep";
}

}  // namespace

// The kind is set once a request has proved usable; the paths that give up early fill in the fault
// and leave the kind as constructed.
HostRequest ReadHostRequest(const ReceivedMessage& message) {
    HostRequest read;
    if (message.oversized) {
        // Its first bytes still say which download it was, so that the browser need not wait.
        HeadFields head = HeadFields::Of(message.json);
        read.id = std::move(head.id);
        read.fault = "the message is longer than " + std::to_string(kMaxMessageBytes) + " bytes";
        // An answer has to name the download it belongs to, so an oversized message whose type or
        // id was not found is reported only as a fault.
        if (head.type == "download" && !read.id.is_null()) {
            read.kind = HostRequest::Kind::kOversizedDownload;
        }
        return read;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test catches.
    const Json request = Json::parse(message.json, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        read.fault = "the message is not a JSON object";
        return read;
    }
    // Read before the other fields so that an error about any of them can carry the id. A value
    // that is not an integer is treated as absent.
    if (const auto id = request.find("id"); id != request.end() && id->is_number_integer()) {
        read.id = *id;
    }
    Fields fields(request);
    const std::string type = fields.Required("type");
    if (type == "menu") {
        read.kind = HostRequest::Kind::kMenu;
        return read;
    }
    if (type == "toggle") {
        read.kind = HostRequest::Kind::kToggle;
        return read;
    }
    if (type == "download") {
        ResponseRequest& response = read.download;
        // All the fields are read before the fault is looked at; a bad "url" is reported ahead of
        // a bad "body" because it is read first.
        response.url = fields.Required("url");
        response.mimeType = fields.Optional("mime").value_or("");
        response.refererHeader = fields.Optional("referrer");
        response.method = fields.Optional("method").value_or("GET");
        response.body = fields.Optional("body");
        read.bodyType = fields.Optional("bodyType");
        read.cookies = fields.Cookies();
        // Unlike the other types, a download must have an id. A fault in another field is reported
        // in preference to the missing id.
        if (read.id.is_null() || !fields.Fault().empty()) {
            read.fault =
                fields.Fault().empty() ? "\"id\" is missing or not of its type" : fields.Fault();
            return read;
        }
        read.kind = HostRequest::Kind::kDownload;
        return read;
    }
    if (type == "link") {
        read.url = fields.Required("url");
        read.pageUrl = fields.Optional("pageUrl");
        read.cookies = fields.Cookies();
        read.fault = fields.Fault();
        // A link needs no id, so only a fault in its fields turns it down.
        read.kind = read.fault.empty() ? HostRequest::Kind::kLink : HostRequest::Kind::kFault;
        return read;
    }
    // Required has already recorded a fault when "type" is missing, empty or not a string; the
    // other wording is for a type that was read but is not known.
    read.fault = fields.Fault().empty() ? "unknown message type \"" + type + "\"" : fields.Fault();
    return read;
}

// Each branch sends a reply, so the browser is not left waiting for one.
void NativeHost::Handle(const ReceivedMessage& message) {
    HostRequest request = ReadHostRequest(message);
    switch (request.kind) {
        case HostRequest::Kind::kFault:
            send_(Dump(ErrorAnswer(request.fault, request.id)));
            return;
        case HostRequest::Kind::kOversizedDownload:
            std::cerr << "Zephlow extension: a download's report is longer than the "
                      << kMaxMessageBytes << " bytes the host reads; the browser keeps it\n";
            // The answer is "keep" because the request was never read whole and nothing was handed
            // over.
            send_(Dump({{"type", "answer"}, {"id", request.id}, {"action", "keep"}}));
            return;
        case HostRequest::Kind::kMenu:
            SendMenu();
            return;
        case HostRequest::Kind::kToggle:
            extension_.ToggleEnabledStatus();
            // The extension has updated its own settings by now, so the new title can go out at
            // once without waiting for an announcement.
            SendMenu();
            return;
        case HostRequest::Kind::kDownload: {
            // The cookies must be in place before DownloadAction, which may look them up in
            // DecidePolicy or in DispatchToZL. They are cleared afterwards so that the next
            // request cannot pick them up.
            cookies_.Replace(std::move(request.cookies));
            const char* action = DownloadAction(extension_, request.download, request.bodyType);
            cookies_.Replace({});
            send_(Dump({{"type", "answer"}, {"id", request.id}, {"action", action}}));
            return;
        }
        case HostRequest::Kind::kLink:
            break;
    }
    // Only a link whose menu has the download item is handed over.
    for (const ContextMenuItem& item : extension_.ContextMenuItems(request.url, request.pageUrl)) {
        // Separators and the toggle have no link. A "mailto:" address therefore finds none and
        // falls through to the error after the loop.
        if (item.link) {
            cookies_.Replace(std::move(request.cookies));
            // The item's cookies are unset, so DispatchToZL builds them from the table filled just
            // above, using the page as referer.
            const bool sent = extension_.DispatchToZL(*item.link);
            cookies_.Replace({});
            send_(Dump(sent ? Json{{"type", "sent"}}
                            : ErrorAnswer("Zephlow did not take the link", request.id)));
            return;
        }
    }
    send_(Dump(ErrorAnswer("no download item for \"" + request.url + "\"", request.id)));
}

}  // namespace zl
