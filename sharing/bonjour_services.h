#pragma once

// Finding other copies on the network: this copy advertises its sharing server
// ("_zlsharing._tcp.", on the share port) and its upload-taking transfer server
// ("_uzlsharing._tcp.", on the share port plus one), and browses for both. Everything here runs
// on the main thread, on its run loop.
//
// Sharing services that appear or vanish wait in two sets, guarded by their own regions, until
// the 'S_Cl' handler takes them; one burst of browser results posts one event. Upload services
// are only counted, for the send-file host picker.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl {

class ServiceResolver;
struct ResolvedService;
struct RendezvousHost;

inline constexpr const char* kSharingServiceType = "_zlsharing._tcp.";
inline constexpr const char* kUploadServiceType = "_uzlsharing._tcp.";
inline constexpr const char* kBonjourResolveDomain = "local.";

// Registering is idempotent and follows the port: a second call with another port announces the
// new port, never a second service. True once the registration is under way (it waits for a
// daemon that is not up yet).
bool RegisterSharingService(std::uint16_t port);
void UnregisterSharingService();
bool RegisterUploadService(std::uint16_t port);
void UnregisterUploadService();
bool IsUploadServiceRegistered();

// The name this copy's sharing service is announced under (the computer's name as
// ComputerName() gives it, or the name it was renamed to after a clash); none while not
// advertising. Browse results with exactly this name are this copy and are skipped.
std::optional<std::string> OwnComputerName();

bool StartBrowsingSharingServices();
void StopBrowsingSharingServices();
bool StartBrowsingUploadServices();
void StopBrowsingUploadServices();

// What the browsers report, one call per result. A name that is not fit to be shown (invalid
// UTF-8, control or format characters) is passed over: it can never name a row.
void NoteServiceAppeared(std::string_view name, bool moreComing);
void NoteServiceDisappeared(std::string_view name, bool moreComing);
void NoteUploadService(std::string_view name, bool removed, bool moreComing);

// How many instances of each name the browsers report now; none while not browsing.
std::optional<std::map<std::string, std::int32_t, std::less<>>> SharingServiceCounts();
std::optional<std::map<std::string, std::int32_t, std::less<>>> UploadServiceCounts();

// The 'S_Cl' handler takes the names that appeared or vanished since it last looked; none
// while not browsing.
std::optional<std::vector<std::string>> TakeAppearedServiceNames();
std::optional<std::vector<std::string>> TakeVanishedServiceNames();

bool IsPresentableServiceName(std::string_view name);

// Resolving a Bonjour computer's sharing service in "local." to an IPv4 address. Dropping the
// handle cancels the resolve; the daemon gives up on a name nobody answers for.
struct ResolvedTarget {
    enum class Outcome {
        kFound,            // `target` holds "address:port"
        kNoUsableAddress,  // the service answered, but without an IPv4 address to use
        kNotFound,
    };
    Outcome outcome = Outcome::kNotFound;
    std::string target;
};
using BonjourResolve = std::unique_ptr<ServiceResolver>;
using ResolvedTargetCallback = std::function<void(const ResolvedTarget&)>;

// The sharing server itself: "address:port" as advertised, for a client session.
BonjourResolve ResolveRendezvousAddress(const std::string& serviceName,
                                        ResolvedTargetCallback done);
// The transfer server that takes uploads: the same address and the advertised port plus one.
BonjourResolve ResolveUploadTarget(const std::string& serviceName, ResolvedTargetCallback done);

// Connecting to a Bonjour computer of gRendezvousHosts: resolves it, then asks for an account
// (`askLogin`) or starts a client session with the favourite's account or as "Guest". Nothing
// while it has a connection; a new resolve replaces one under way. Main thread.
void ResolveRendezvousHost(RendezvousHost& record);
void CancelAllRendezvousResolves();

// The first IPv4 address of a resolved service as "address:port" with the port plus
// `portOffset`; none without one, or when the port would leave the valid range.
std::optional<std::string> CopyResolvedAddress(const ResolvedService& service,
                                               std::uint16_t portOffset = 0);

}  // namespace zl
