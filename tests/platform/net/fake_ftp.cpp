/*
 * Plays the server's side of FTP. ServeFtp answers the commands of one control connection as the
 * FakeFtp settings direct, and opens a second, passive connection for each transfer. ConcurrentFtp
 * runs one such session per accepted connection, each on its own thread, and records every command
 * under a mutex so that tests can count log-ins and connections.
 */
#include "tests/platform/net/fake_ftp.h"

#include <algorithm>
#include <optional>

#include "platform/net/ftp_kept_connections.h"

namespace zl::net::test {

void ServeFtp(ScriptedConnection& control, const FakeFtp& fake) {
    auto reply = [&](std::string_view text) {
        fake.byteByByte ? control.SendByteByByte(text) : control.Send(text);
    };
    reply(fake.greeting);
    // Made by EPSV or PASV and replaced by the next one. RETR and LIST rely on one of them having
    // come first.
    std::optional<ScriptedListener> passive;
    // Set by REST, used by the next transfer and put back to 0 when that is done.
    std::size_t offset = 0;
    while (true) {
        const std::string line = control.ReadLine();
        // Nothing at all means that the peer has closed; a line that was read still carries its
        // line end.
        if (line.empty()) {
            return;
        }
        // Called before the reply is sent, so a command is already counted when the client sees
        // its answer.
        if (fake.onCommand) {
            fake.onCommand(line);
        }
        const std::string verb = line.substr(0, line.find_first_of(" \r\n"));
        if (verb == "USER") {
            reply("331 password please\r\n");
        } else if (verb == "PASS") {
            // A reply of several lines: the client has to read on to the line with a blank after
            // the code.
            reply("230-Welcome,\r\n230-to the scripted server.\r\n230 Logged in.\r\n");
        } else if (verb == "TYPE") {
            reply("200 binary\r\n");
        } else if (verb == "SIZE") {
            reply("213 " + std::to_string(fake.file.size()) + "\r\n");
        } else if (verb == "CWD") {
            reply("250 ok\r\n");
        } else if (verb == "EPSV") {
            if (fake.refuseEpsv) {
                reply("500 EPSV not understood\r\n");
                continue;
            }
            // The listener exists before its port is announced, so the client can connect at once.
            passive.emplace();
            reply("229 Entering Extended Passive Mode (|||" + std::to_string(passive->Port()) +
                  "|)\r\n");
        } else if (verb == "PASV") {
            // The port goes out as two numbers, high byte first: 50000 is sent as 195,80, since
            // 195 * 256 + 80 = 50000.
            passive.emplace();
            // A third host's address: the client must keep to the control connection's.
            reply("227 Entering Passive Mode (192,0,2,7," + std::to_string(passive->Port() / 256) +
                  "," + std::to_string(passive->Port() % 256) + ")\r\n");
        } else if (verb == "REST") {
            if (!fake.restReply.empty()) {
                reply(fake.restReply);
                continue;
            }
            // Skips "REST " and reads the number after it.
            offset = std::stoul(line.substr(5));
            reply("350 restarting\r\n");
        } else if (verb == "RETR" || verb == "LIST") {
            reply(fake.retrReply);
            // Only a reply in the 100s promises a transfer; after any other, such as 550, the
            // client opens no data connection to wait for.
            if (!fake.retrReply.starts_with("1")) {
                continue;
            }
            ScriptedConnection data = passive->Accept();
            const std::string& bytes = verb == "LIST" ? fake.listing : fake.file;
            // The offset is applied first, then the limit: from offset 15 the default file gives
            // "fghij", of which a limit of 2 would leave "fg".
            data.Send(std::string_view(bytes).substr(offset).substr(0, fake.dataLimit));
            data = ScriptedConnection(-1);  // closes the data connection
            reply(fake.transferEnd);
            offset = 0;
            if (fake.afterTransfer) {
                fake.afterTransfer(control);
            }
        } else if (verb == "QUIT") {
            reply("221 bye\r\n");
            return;
        } else {
            reply("502 not implemented\r\n");
        }
    }
}

ConcurrentFtp::ConcurrentFtp(FakeFtp fake) {
    // Takes the place of any onCommand the caller had set. It has to be in place before the server
    // below copies the settings.
    fake.onCommand = [this](const std::string& line) {
        std::lock_guard lock(mutex_);
        commands_.push_back(line);
    };
    // The handler only hands the connection to a new thread and returns, which frees the server to
    // accept the next one.
    server_.emplace([this, fake](ScriptedConnection& accepted, int) {
        ++connections_;
        std::lock_guard lock(mutex_);
        sessions_.emplace_back(
            [connection = std::move(accepted), fake]() mutable { ServeFtp(connection, fake); });
    });
}

ConcurrentFtp::~ConcurrentFtp() {
    // The order matters: stopping the server first means no session is added during the loop, and
    // dropping the kept connections lets idle sessions see the end of their input. Without that,
    // join() would wait for them.
    server_.reset();
    DropKeptFtpConnections();
    for (auto& session : sessions_) {
        session.join();
    }
}

std::string ConcurrentFtp::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(server_->Port()) + path;
}

int ConcurrentFtp::CountOf(const std::string& verb) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(commands_.begin(), commands_.end(), [&](const std::string& c) {
            // The character after the verb is checked too, so a longer command with the same
            // beginning does not count: a blank when there is an argument, a carriage return when
            // there is none.
            return c.starts_with(verb + " ") || c.starts_with(verb + "\r");
        }));
}

}  // namespace zl::net::test
