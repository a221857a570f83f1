/*
 * Publishes one service through an Avahi entry group and republishes it as the daemon comes and
 * goes. Announce makes the group and AddAndCommit fills it; Avahi then answers through
 * OnGroupState, where a name collision leads to Rename and back to AddAndCommit. Results leave
 * through Report, which defers the user's callback so that it runs outside Avahi's. The
 * registration in State is the lasting record: names and ports changed there are used by later
 * announcements.
 */
#include "platform/mdns/service_advertiser.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "platform/mdns/deferred_calls.h"
#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/mdns_names.h"

namespace zl {

namespace {
struct GroupDeleter {
    void operator()(AvahiEntryGroup* group) const { avahi_entry_group_free(group); }
};
struct StringListDeleter {
    void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};
}  // namespace

struct ServiceAdvertiser::State {
    State(std::shared_ptr<MdnsConnection> from, ServiceRegistration asked, Callback report)
        : connection(std::move(from)),
          registration(std::move(asked)),
          callback(std::move(report)),
          deferred(connection->Loop()) {}

    // Declared first because deferred takes its loop from here, and because members are destroyed
    // in reverse: the group goes while the connection and its client still exist.
    std::shared_ptr<MdnsConnection> connection;
    ServiceRegistration registration;
    Callback callback;
    DeferredCalls deferred;
    std::unique_ptr<AvahiEntryGroup, GroupDeleter> group;
    std::shared_ptr<void> observation;
    bool established = false;

    void OnConnection(bool running);
    void Announce();
    void AddAndCommit();
    void Rename();
    void Withdraw();
    void OnGroupState(AvahiEntryGroupState groupState);
    void Report(Event::Kind kind, int code = 0);

    static void GroupCallback(AvahiEntryGroup* /*group*/, AvahiEntryGroupState groupState,
                              void* userdata) {
        static_cast<State*>(userdata)->OnGroupState(groupState);
    }
};

void ServiceAdvertiser::State::Report(Event::Kind kind, int code) {
    if (!callback) {
        return;
    }
    // The event copies the name now, since another rename may change the registration before the
    // posted call runs. Code 0 means no error and leaves the text empty.
    Event event{kind, registration.name, code != 0 ? avahi_strerror(code) : "", code};
    deferred.Post([this, event] { callback(event); });
}

void ServiceAdvertiser::State::OnConnection(bool running) {
    if (running) {
        Announce();
    } else {
        // The daemon dropped our records with its connection.
        Withdraw();
    }
}

void ServiceAdvertiser::State::Withdraw() {
    group.reset();
    established = false;
}

void ServiceAdvertiser::State::Announce() {
    AvahiClient* client = connection->Client();
    if (!client) {
        return;
    }
    // The daemon's name is stored, not just used, so later renames build on it. A service that
    // became "Name #2" also comes back as "Name #2" after an outage.
    if (registration.name.empty()) {
        registration.name = connection->HostName();
    }
    AvahiEntryGroup* made = avahi_entry_group_new(client, GroupCallback, this);
    if (!made) {
        Report(Event::Kind::kFailed, avahi_client_errno(client));
        return;
    }
    group.reset(made);
    AddAndCommit();
}

void ServiceAdvertiser::State::AddAndCommit() {
    // Each add returns the new head of the list, which has to be kept. With no entries the pointer
    // stays null and there is nothing to free.
    AvahiStringList* rawTxt = nullptr;
    for (const auto& entry : registration.txt) {
        rawTxt = avahi_string_list_add(rawTxt, entry.c_str());
    }
    const std::unique_ptr<AvahiStringList, StringListDeleter> txt(rawTxt);
    const std::string type = AvahiServiceType(registration.type);
    const int added = avahi_entry_group_add_service_strlst(
        group.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        registration.name.c_str(), type.c_str(), AvahiDomainOrNull(registration.domain), nullptr,
        registration.port, txt.get());
    // This is a clash known at once, with a service on this same computer. A clash found on the
    // network comes later, through OnGroupState. Rename calls back into this method, so names are
    // tried until one is accepted.
    if (added == AVAHI_ERR_COLLISION) {
        Rename();
        return;
    }
    // A failed add skips the commit and carries its negative code into the shared failure path
    // below.
    const int committed = added < 0 ? added : avahi_entry_group_commit(group.get());
    if (committed < 0) {
        // Without a group, a later SetPort goes through Announce and starts afresh.
        group.reset();
        Report(Event::Kind::kFailed, committed);
    }
}

// Picks the next free-looking name ("Name #2", "Name #3", ...) and announces again.
void ServiceAdvertiser::State::Rename() {
    // Avahi allocates this string, so it is copied and then released with avahi_free.
    char* alternative = avahi_alternative_service_name(registration.name.c_str());
    registration.name = alternative;
    avahi_free(alternative);
    established = false;
    Report(Event::Kind::kRenamed);
    // The group must be emptied before it is filled again, or the entry under the old name would
    // still be in it.
    avahi_entry_group_reset(group.get());
    AddAndCommit();
}

void ServiceAdvertiser::State::OnGroupState(AvahiEntryGroupState groupState) {
    switch (groupState) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            established = true;
            Report(Event::Kind::kEstablished);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            Rename();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            established = false;
            Report(Event::Kind::kFailed,
                   avahi_client_errno(avahi_entry_group_get_client(group.get())));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

ServiceAdvertiser::ServiceAdvertiser(std::shared_ptr<MdnsConnection> connection,
                                     ServiceRegistration registration, Callback callback)
    : state_(std::make_unique<State>(std::move(connection), std::move(registration),
                                     std::move(callback))) {
    State* state = state_.get();
    // The lambda keeps a raw State pointer, which holds because State sits behind a unique_ptr and
    // the destructor drops the observation first.
    state->observation =
        state->connection->Observe([state](bool running) { state->OnConnection(running); });
    // Observe reports only changes, so a connection that is already running needs this first try.
    // While it is not running, Announce returns without effect and OnConnection calls it later.
    state->Announce();
}

ServiceAdvertiser::~ServiceAdvertiser() {
    // Dropped before the group, so the connection can no longer call into a State that is being
    // taken down.
    state_->observation.reset();
    state_->Withdraw();
}

const std::string& ServiceAdvertiser::Name() const {
    return state_->registration.name;
}

std::uint16_t ServiceAdvertiser::Port() const {
    return state_->registration.port;
}

bool ServiceAdvertiser::Established() const {
    return state_->established;
}

void ServiceAdvertiser::SetPort(std::uint16_t port) {
    if (port == state_->registration.port) {
        return;
    }
    state_->registration.port = port;
    // No group means the daemon is away or the last attempt failed. Announce then tries at once if
    // it can; otherwise the stored port is used when the daemon returns.
    if (!state_->group) {
        state_->Announce();
        return;
    }
    // False until Avahi confirms the new record through OnGroupState.
    state_->established = false;
    avahi_entry_group_reset(state_->group.get());
    state_->AddAndCommit();
}

}  // namespace zl
