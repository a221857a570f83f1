/*
 * Builds FTP replies from a byte stream cut at arbitrary points. Feed gathers bytes in line_ until
 * "\n" and hands the line to TakeLine, which completes a one-line reply, opens a multi-line one or
 * adds to the open one; complete replies queue up for Next. A refused line sets bad_ and stops all
 * further reading, but replies completed before it can still be taken.
 */
#include "platform/net/ftp_reply.h"

#include <cctype>

namespace zl::net {

namespace {

// The code of a line that begins with three digits, else 0.
int LeadingCode(std::string_view line) {
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2]))) {
        return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string_view TextAfterCode(std::string_view line) {
    return line.size() > 4 ? line.substr(4) : std::string_view();
}

}  // namespace

bool FtpReplyReader::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (bad_) {
            return false;
        }
        if (c != '\n') {
            // Checked before the byte is stored, so line_ cannot outgrow the limit; a "\r" counts
            // towards it.
            if (line_.size() >= limits_.maxLineBytes) {
                bad_ = true;
                return false;
            }
            line_.push_back(c);
            continue;
        }
        std::string_view line(line_);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        bad_ = !TakeLine(line);
        line_.clear();
    }
    return !bad_;
}

bool FtpReplyReader::TakeLine(std::string_view line) {
    const int code = LeadingCode(line);
    const bool ends = line.size() == 3 || (line.size() > 3 && line[3] == ' ');
    if (open_) {
        // Inside a multi-line reply any line may appear; "code " with the same code ends it.
        if (open_->text.size() + line.size() + 1 > limits_.maxReplyBytes) {
            return false;
        }
        // "220-Hi" and then "220 bye" give code 220 with the text "Hi\nbye". A line such as
        // "220-more" or "230 x" in between is kept whole, code included.
        if (code == open_->code && ends) {
            open_->text += "\n";
            open_->text += TextAfterCode(line);
            complete_.push_back(std::move(*open_));
            open_.reset();
        } else {
            open_->text += "\n";
            open_->text += line;
        }
        return true;
    }
    // Also refuses the 0 that LeadingCode gives for a line without a code.
    if (code < 100 || code > 599) {
        return false;
    }
    // When ends is false the line has at least four characters, since a code takes three and
    // exactly three counts as ended; this is why line[3] can be read below.
    if (ends) {
        complete_.push_back({code, std::string(TextAfterCode(line))});
    } else if (line[3] == '-') {
        open_ = FtpReply{code, std::string(TextAfterCode(line))};
    } else {
        return false;
    }
    return true;
}

std::optional<FtpReply> FtpReplyReader::Next() {
    if (complete_.empty()) {
        return std::nullopt;
    }
    FtpReply reply = std::move(complete_.front());
    complete_.pop_front();
    return reply;
}

}  // namespace zl::net
