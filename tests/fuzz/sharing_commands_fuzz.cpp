// What a sharing server reads from a connection: the login line, then command lines, however
// the peer splits them across reads.
#include <string>
#include <vector>

#include "sharing/sharing_protocol.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using zl::CommandLineReader;
using zl::ReceivedLine;
using zl::SessionAccount;
using zl::SharingCommand;

constexpr std::string_view kChallenge = "0123456789ABCDEF0123456789ABCDEF";
constexpr std::string_view kPassword = "secret";

std::vector<ReceivedLine> FeedInPieces(std::string_view bytes, std::size_t piece) {
    CommandLineReader reader;
    std::vector<ReceivedLine> lines;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        for (ReceivedLine& line : reader.Feed(bytes.substr(at, piece))) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// The lines as the protocol defines them: cut at every CR LF, too long past the limit.
std::vector<ReceivedLine> ExpectedLines(std::string_view bytes) {
    std::vector<ReceivedLine> lines;
    std::size_t end;
    while ((end = bytes.find("\r\n")) != std::string_view::npos) {
        if (end > zl::kMaxCommandLineBytes) {
            lines.push_back({{}, true});
        } else {
            lines.push_back({std::string(bytes.substr(0, end)), false});
        }
        bytes.remove_prefix(end + 2);
    }
    return lines;
}

bool SameLines(const std::vector<ReceivedLine>& a, const std::vector<ReceivedLine>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].overlong != b[i].overlong) {
            return false;
        }
    }
    return true;
}

void CheckCommand(const ReceivedLine& line) {
    static constexpr std::pair<std::string_view, SharingCommand> kWords[] = {
        {"NAME", SharingCommand::Name},
        {"FOLDERS", SharingCommand::Folders},
        {"ITEMS", SharingCommand::Items},
        {"RECV", SharingCommand::Recv},
        {"QUIT", SharingCommand::Quit}};
    SharingCommand expected = SharingCommand::Unknown;
    for (const auto& [word, command] : kWords) {
        if (!line.overlong && line.text == word) {
            expected = command;
        }
    }
    FUZZ_CHECK(zl::ParseCommand(line) == expected);
}

// Every name is an account whose password is kPassword; the names asked for are kept.
struct Directory {
    std::vector<std::string> asked;

    zl::AccountDirectory Lookup() {
        return [this](std::string_view name) -> std::optional<SessionAccount> {
            asked.emplace_back(name);
            return SessionAccount{std::string(name), std::string(kPassword), {}, {}, false};
        };
    }
};

void CheckLoginLine(std::string_view line, bool guestEnabled) {
    Directory directory;
    const auto account = zl::CheckLogin(line, kChallenge, directory.Lookup(), guestEnabled);
    if (!account) {
        return;
    }
    // Only the response to this challenge with this password opens the account.
    const std::string response = zl::LoginResponse(kChallenge, kPassword);
    FUZZ_CHECK(line.size() <= zl::kMaxCommandLineBytes);
    FUZZ_CHECK(line.ends_with(std::string(zl::kLoginSeparator) + response));
    FUZZ_CHECK(account->password.empty());
    FUZZ_CHECK(directory.asked.size() == 1 && directory.asked.front() == account->name);
    FUZZ_CHECK(account->name.size() <= zl::kMaxAccountNameBytes);
    FUZZ_CHECK(guestEnabled || account->name != zl::kGuestAccountName);
}

// A login line our client writes for any account name opens that account (cut to the wire's
// length), and only with the right password.
void CheckOwnLoginLine(std::string_view name, bool guestEnabled) {
    std::string line = zl::FormatLoginLine(name, kChallenge, kPassword);
    FUZZ_CHECK(line.ends_with("\r\n"));
    line.resize(line.size() - 2);
    const std::string expected =
        zl::LoginAccountName(zl::LoginAccountName(name).substr(0, zl::kMaxAccountNameBytes));
    const bool opens = line.size() <= zl::kMaxCommandLineBytes &&
                       (guestEnabled || expected != zl::kGuestAccountName);
    Directory directory;
    const auto account = zl::CheckLogin(line, kChallenge, directory.Lookup(), guestEnabled);
    FUZZ_CHECK(account.has_value() == opens);
    FUZZ_CHECK(!account || account->name == expected);

    std::string wrong = zl::FormatLoginLine(name, kChallenge, "Secret");
    wrong.resize(wrong.size() - 2);
    FUZZ_CHECK(!zl::CheckLogin(wrong, kChallenge, directory.Lookup(), guestEnabled));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zl::fuzz::FuzzInput input(data, size);
    const std::uint8_t control = input.TakeByte();
    const bool guestEnabled = control & 1;
    const std::string_view bytes = input.Rest();
    const std::size_t piece = 1 + (control >> 1);

    CommandLineReader whole;
    const std::vector<ReceivedLine> lines = whole.Feed(bytes);
    FUZZ_CHECK(SameLines(lines, ExpectedLines(bytes)));
    FUZZ_CHECK(SameLines(FeedInPieces(bytes, piece), lines));
    for (const ReceivedLine& line : lines) {
        CheckCommand(line);
    }
    // The session's first line is the login.
    if (!lines.empty() && !lines.front().overlong) {
        CheckLoginLine(lines.front().text, guestEnabled);
    }
    CheckOwnLoginLine(bytes.substr(0, bytes.find("\r\n")), guestEnabled);
    return 0;
}
