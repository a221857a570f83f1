/*
 * Runs the life of the application: start-up, the main event loop and one quit sequence.
 * RunApplication watches the quit signals, calls ApplicationStartup, enters the loop unless a quit
 * was already requested, and then quits through QuitOnce. Start-up loads the stored state before
 * it creates windows and handlers, and a short event loop handles the launching events before the
 * queues are decided. Quitting reverses this: transfers stop first, then timers and handlers go,
 * and the changed data is saved before the services are released. The timers, the event hub and
 * the signal watch live in gRunning between the two ends.
 */
#include "core/application.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

#include "core/apple_event_suite.h"
#include "core/event_hub.h"
#include "core/event_loop.h"
#include "core/growl_notices.h"
#include "core/log.h"
#include "core/seams/application_services.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/queue.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/startup_decisions.h"
#include "core/version.h"
#include "platform/files/standard_folders.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "platform/strings/localized_strings.h"

namespace zl {

bool gStartupRunActive = false;
// Becomes true after the start-up run, but before the sheets appear and the queues are started or
// stopped.
bool gStartupDone = false;
bool gQueueStartPending = false;
std::uint32_t gCurrentContainer = kMyDownloadsContainer;
std::shared_ptr<MessageQueue> gSpeedSampleQueue;
// Null until ApplicationStartup creates it; SendDownloadLimit does nothing before then.
std::shared_ptr<MessageQueue> gDownloadLimiterQueue;
std::filesystem::path gQueueFileLocation;

namespace {

constexpr std::intptr_t kLimiterSetLimit = 2;

ApplicationTimings gTimings;

// What start-up keeps for the quit sequence.
struct RunningState {
    std::shared_ptr<RunLoopTimer> scheduler, autosave, proxyRefresh, listRefresh, logFlush,
        reconnect;
    EventHandlerRef hub;
    std::shared_ptr<FdWatch> signalWatch;
    int signalFd = -1;
    // The two flags differ: quitRequested records that a quit was asked for, so that
    // RunApplication can skip the main loop, while quitting marks the sequence as begun and keeps
    // it from running twice.
    bool quitRequested = false;
    bool quitting = false;
};
RunningState gRunning;

void LogStartupLine(const std::string& text) {
    AddLogMessage(false, text);
}

std::shared_ptr<RunLoopTimer> AddMainTimer(std::chrono::milliseconds first,
                                           std::chrono::milliseconds interval,
                                           RunLoopTimer::Callback action) {
    return RunLoop::Main().AddTimer(first, interval, std::move(action));
}

void PrepareFileLocations() {
    const auto preferences = StandardFolder(StandardFolderKind::Preferences);
    EnsureFolder(preferences);
    gQueueFileLocation = preferences / kQueueFileName;

    // A log that cannot be made leaves its location pointing at a missing file; entries stay
    // in memory and in the error-log window.
    const auto logs = StandardFolder(StandardFolderKind::Logs);
    EnsureFolder(logs);
    const auto logFile = logs / kLogFileName;
    // Opened only to make sure the file exists, with access for the owner alone. There is no
    // truncation, so an earlier log keeps its contents.
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    SetLogFile(logFile);
}

void StartSharing(const StartupSettings& settings) {
    SharingNetwork& network = Service<SharingNetwork>();
    // Folder sharing is the master switch: with it off, neither the listener nor the transfer
    // services start here, even if file sharing or uploads are allowed.
    if (!settings.shareFolders) {
        return;
    }
    network.StartSharingListener();
    if (settings.shareFiles || settings.allowUploads) {
        network.StartTransferServices();
    }
}

// The launching Apple events are handled in this short run; a queue start they ask for is
// only recorded until start-up decides about the queue.
void RunStartupEventLoop() {
    gStartupRunActive = true;
    auto quitTimer = AddMainTimer(gTimings.startupRun, std::chrono::milliseconds(0), QuitLoopTimer);
    RunEventLoop();
    // A quit request can end the loop before the timer fires. Left armed, the timer could then end
    // a later loop, such as the main one.
    quitTimer->Invalidate();
    gStartupRunActive = false;
}

void StartQueuesAtLaunch(const StartupSettings& settings) {
    // The interfaces are examined only if one of the two settings depends on the answer, and both
    // queues are decided from the same result.
    const bool networkUp = (settings.startIfConnected || settings.startUploadsIfConnected) &&
                           HasConfiguredNetworkInterface();
    // A start requested during the start-up run overrides the settings for downloads. The upload
    // queue follows its settings alone.
    if (gQueueStartPending ||
        DecideQueueAtLaunch(false, settings.startOnLaunch, settings.startIfConnected, networkUp) ==
            QueueLaunchAction::Start) {
        Service<DownloadActivity>().StartQueue();
    } else {
        Service<DownloadActivity>().StopQueue(false);
    }
    if (DecideQueueAtLaunch(false, settings.startUploadsOnLaunch, settings.startUploadsIfConnected,
                            networkUp) == QueueLaunchAction::Start) {
        Service<UploadQueue>().StartUploadQueue();
    } else {
        Service<UploadQueue>().StopUploadQueue(false);
    }
}

void InstallMainTimers(const StartupSettings& settings) {
    auto autosaveFirst = gTimings.autosaveFirst;
    auto autosaveInterval = gTimings.autosaveInterval;
    // A missing, zero or negative setting keeps the built-in timings. A setting of 300 makes the
    // first save come after 300 seconds and the others follow at that interval.
    if (settings.autosaveSeconds && *settings.autosaveSeconds > 0) {
        autosaveFirst = autosaveInterval = std::chrono::seconds(*settings.autosaveSeconds);
    }
    gRunning.scheduler =
        AddMainTimer(gTimings.schedulerFirst, gTimings.schedulerInterval,
                     [](RunLoopTimer&) { Service<DownloadActivity>().QueueSchedulerTimer(); });
    gRunning.autosave = AddMainTimer(autosaveFirst, autosaveInterval, AutosaveTimer);
    gRunning.proxyRefresh =
        AddMainTimer(gTimings.proxyFirst, gTimings.proxyInterval,
                     [](RunLoopTimer&) { Service<ProxyWatching>().ProxyRefreshTimer(); });
    gRunning.listRefresh =
        AddMainTimer(gTimings.refreshFirst, gTimings.refreshInterval, ListRefreshTimer);
    gRunning.logFlush = AddMainTimer(gTimings.logFlushInterval, gTimings.logFlushInterval,
                                     [](RunLoopTimer&) { FlushLog(); });
}

// Waits in steps until no download task and no receive is left. The tasks end on their own
// once cancelled, because their I/O is cancellable; this never waits on anything that cannot end.
// Nothing is dispatched meanwhile: the timers still stand and must not start anything new.
void WaitForTransfersToEnd() {
    while (Service<DownloadActivity>().DownloadTaskCount() > 0 ||
           Service<SharingNetwork>().ReceivingCount() > 0) {
        std::this_thread::sleep_for(gTimings.quitWaitStep);
    }
}

void RemoveTimers() {
    // The log timer is left out on purpose of this list: ApplicationQuit stops it separately, just
    // before the final flush. The reconnect timer exists only if start-up was set to reconnect, so
    // an entry can be null.
    for (auto* timer : {&gRunning.listRefresh, &gRunning.scheduler, &gRunning.autosave,
                        &gRunning.proxyRefresh, &gRunning.reconnect}) {
        if (*timer) {
            (*timer)->Invalidate();
            timer->reset();
        }
    }
}

}  // namespace

// Timers take their times when they are created, so a call after start-up does not change those
// already running.
void SetApplicationTimings(const ApplicationTimings& timings) {
    gTimings = timings;
}

// Returns the soft limit in force afterwards, which can be below the minimum, or 0 when the limit
// cannot be read. With a soft limit of 256, a hard limit of 4096 and a minimum of 1024, the result
// is 1024 if the system accepts the change.
std::uint64_t RaiseOpenFileLimit(std::uint64_t minimum) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // A limit that is already high enough is never lowered.
    if (limit.rlim_cur >= minimum) {
        return limit.rlim_cur;
    }
    rlimit wanted = limit;
    wanted.rlim_cur = minimum;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < minimum) {
        wanted.rlim_max = minimum;  // only a privileged process may raise the hard limit
    }
    // When the request is refused, the soft limit goes up to the existing hard limit instead,
    // which needs no privilege. With a hard limit of 512 and a minimum of 1024, an ordinary
    // process ends up with 512.
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        wanted = limit;
        wanted.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &wanted);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Read back rather than assumed, since either request may have failed.
    return limit.rlim_cur;
}

// The order matters: queues and file locations come before their users, stored data before the
// settings and windows, and handlers before the start-up run that dispatches to them. The main
// timers come last, after the queues have been decided, so they cannot act on a half-built
// application.
void ApplicationStartup(const std::string& applicationPath) {
    // Random generators, contextual menus (nothing to set up here), the shown containers.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Service<QueueLifecycle>().CreateShownContainerSet();
    if (!LoadApplicationStringTables()) {
        AddLogMessage(true, "The string table could not be read: some texts show as their keys\r");
    }

    RegisterWithGrowl();
    RaiseOpenFileLimit(kMinimumOpenFiles);

    // The application target and the main queue exist with the runtime; workers post to them.
    MainEventTarget();
    Service<ProxyWatching>().StartProxyWatcher();

    // No system-version or network-stack check: they have no meaning here.
    Service<ApplicationIcons>().RegisterIcons();

    gChangedElements.clear();
    gChangedReceivedFiles.clear();
    MainEventQueue();

    // Both queues must exist before the limiter starts, because it is handed its queue here and
    // receives the stored limit through it further down.
    gSpeedSampleQueue = MessageQueue::Create();
    gDownloadLimiterQueue = MessageQueue::Create();
    Service<QueueLifecycle>().StartDownloadLimiter(gDownloadLimiterQueue);

    PrepareFileLocations();
    Service<CocoaRuntime>().CocoaStartup();
    Service<SetupAndUpdates>().ObserveBrowserConfigChanges();
    Service<PreferenceStore>().StoreLastLocation(applicationPath);

    // A first run stores the loader's own default of every key right away.
    Service<PreferenceStore>().LoadPreferences(false);
    Service<PreferenceStore>().SavePreferences();
    Service<QueueLifecycle>().LoadQueueFile();
    Service<UploadQueue>().LoadUploadsArchive();
    Service<QueueLifecycle>().UpdateScheduleTimes();
    Service<SavedPasswordStore>().LoadSavedPasswords();
    Service<QueueLifecycle>().BuildHistory();
    Service<QueueLifecycle>().UpdateSharedFolderMarks();

    // A snapshot taken once the preferences are loaded. The rest of start-up decides by it, even
    // if a setting changes during the start-up run.
    const StartupSettings settings = Service<PreferenceStore>().ReadStartupSettings();
    // Comes after the queue file is loaded, because the saved folder is checked with FolderExists
    // before it becomes the current one.
    gCurrentContainer = ResolveLastFolder(settings.lastFolder, [&](std::uint32_t id) {
        return Service<QueueLifecycle>().FolderExists(id);
    });
    SendDownloadLimit(settings.downloadLimit);

    // Installed before the start-up run, which would otherwise have no handlers for the launching
    // events.
    InstallAppleEventHandlers();
    Service<CocoaRuntime>().StartCocoaMultithreading();
    Service<QueueWindow>().CreateQueueWindow();
    Service<ErrorLogWindow>().CreateErrorLogWindow();

    InstallApplicationEventHub(gRunning.hub);
    Service<SharingNetwork>().InstallSharingClientHandler();
    Service<QueueLifecycle>().InstallDownloadEventHandler();
    Service<UploadQueue>().InstallUploadEventHandler();

    StartSharing(settings);
    RunStartupEventLoop();

    if (!settings.safariFixRemoved) {
        Service<SetupAndUpdates>().RepairFoundationMIMEString();
    }
    gStartupDone = true;

    // Setup types 1 and 2 lead to the update check; any other value, such as that of an unfinished
    // setup, brings up the setup sheet.
    if (settings.setupType == 1 || settings.setupType == 2) {
        Service<SetupAndUpdates>().ShowUpdateSheetIfNeeded();
    } else {
        Service<SetupAndUpdates>().ShowSetupSheet();
    }

    StartQueuesAtLaunch(settings);
    if (settings.showFloater) {
        Service<FloaterWindow>().ShowFloaterWindow();
    }
    InstallMainTimers(settings);
    if (settings.updatesAutocheck) {
        Service<SetupAndUpdates>().CheckForUpdate(true);
    }
    LogStartupLine("Application startup successful\r");
    LogStartupLine("Zephlow v" + std::to_string(kBuildNumber) + "\r");

    Service<SpeedMonitor>().StartSpeedMonitor();
    if (settings.reconnectAtStart) {
        gRunning.reconnect = AddMainTimer(gTimings.reconnectDelay, std::chrono::milliseconds(0),
                                          ReconnectHostsTimer);
    }
    Service<QueueWindow>().UpdateDockTile();
    Service<SharingNetwork>().StartBrowsingSharingServices();
    Service<SharingNetwork>().StartBrowsingUploadServices();
}

namespace {

void StopWatchingQuitSignals() {
    // The watch goes before its descriptor is closed, so the loop never watches a closed number or
    // one the system has since reused. The -1 makes a second call harmless.
    gRunning.signalWatch.reset();
    if (gRunning.signalFd >= 0) {
        ::close(gRunning.signalFd);
        gRunning.signalFd = -1;
    }
}

// Writes only what is marked as changed, so it can be called again after the quit sequence without
// rewriting unchanged files.
void SaveWhatChanged() {
    if (Service<QueueLifecycle>().QueueDirty()) {
        Service<QueueLifecycle>().SaveQueueFile();
    }
    if (Service<UploadQueue>().UploadsChanged()) {
        Service<UploadQueue>().SaveUploadsArchive();
    }
}

// The quit sequence runs once, also when the end of the process overtakes it.
void QuitOnce() {
    // The flag is set before the work begins, because ApplicationQuit may run a nested event loop
    // in which a second quit arrives. That second call returns at once.
    if (std::exchange(gRunning.quitting, true)) {
        return;
    }
    ApplicationQuit();
    StopWatchingQuitSignals();
}

}  // namespace

void ApplicationQuit() {
    // Sounds still playing get a nested loop to finish in. Events are dispatched during it, so a
    // further quit request can arrive here, before anything has been saved.
    if (Service<CocoaRuntime>().CountPlayingSounds() > 0) {
        Service<CocoaRuntime>().QuitWhenSoundsFinish();
        RunEventLoop();
    }

    // New connections are refused before the running ones are cancelled; otherwise transfers could
    // keep arriving while the code below waits for the count to reach zero.
    Service<SharingNetwork>().SetTransferServerAccepting(false);
    const int cancelled = Service<DownloadActivity>().CancelActiveDownloads();
    Service<SharingNetwork>().CancelAllReceivingFiles();
    if (cancelled > 0 || Service<SharingNetwork>().ReceivingCount() > 0) {
        WaitForTransfersToEnd();
    }

    Service<SharingNetwork>().StopTransferServices();
    Service<ProxyWatching>().StopProxyWatcher();
    RemoveTimers();
    gRunning.hub.Remove();

    Service<QueueWindow>().SaveWindowState();
    Service<PreferenceStore>().SaveFloaterSettings();
    Service<RemoteHosts>().SaveConnectedHosts();
    // Marks the queue even if nothing changed, so that SaveWhatChanged below writes its file on a
    // normal quit.
    Service<QueueLifecycle>().MarkQueueDirty();
    Service<PreferenceStore>().SaveStatistics();
    Service<PreferenceStore>().SaveLastFolder(gCurrentContainer);

    RemoveAppleEventHandlersAtQuit();

    // Read again, because the user may have changed the settings since start-up. The clearing
    // comes before SaveWhatChanged so that removed items are not written back to the files.
    const StartupSettings settings = Service<PreferenceStore>().ReadStartupSettings();
    if (settings.clearInactive) {
        Service<QueueLifecycle>().ClearInactiveItems();
    }
    if (settings.clearCancelled) {
        Service<QueueLifecycle>().ClearCancelledItems();
    }
    if (settings.clearCancelledUploads) {
        Service<UploadQueue>().RemoveCancelledUploads(false);
    }
    if (settings.clearFinishedUploads) {
        Service<UploadQueue>().ClearFinishedUploads();
    }

    Service<PreferenceStore>().SaveBandwidthSettings();
    SaveWhatChanged();
    // A save taken before (the flag then clear) may still be writing the last change.
    Service<UploadQueue>().WaitForUploadsArchive();

    AddLogMessage(false, "Application Quitting\r");
    Service<SharingNetwork>().CancelAllRendezvousResolves();
    Service<SharingNetwork>().StopBrowsingSharingServices();
    Service<SharingNetwork>().StopBrowsingUploadServices();
    Service<SharingNetwork>().UnregisterSharingService();
    Service<SharingNetwork>().UnregisterUploadService();
    Service<ServerActivityWindow>().ReleaseServerActivityWindow();
    Service<FloaterWindow>().ReleaseFloaterWindow();
    Service<QueueWindow>().SaveSearchFieldBounds();
    // Follows the last of the preference saves above, so that their values are included.
    Service<PreferenceStore>().SynchronizePreferences();
    Service<ApplicationIcons>().RestoreDockTile();
    // The timer is stopped after the last message of the sequence, and the direct flush then
    // writes what it had not yet written.
    if (gRunning.logFlush) {
        gRunning.logFlush->Invalidate();
        gRunning.logFlush.reset();
    }
    FlushLog();
}

// True from the first step of the quit sequence, not from the request, and it stays true
// afterwards until RunApplication starts again.
bool ApplicationQuitting() {
    return gRunning.quitting;
}

void RunApplication(const std::string& applicationPath) {
    gRunning.quitRequested = false;
    gRunning.quitting = false;
    // The flags are reset before the watch begins and not after, so a quit signal that arrives
    // during start-up is kept.
    WatchQuitSignals();
    ApplicationStartup(applicationPath);
    // A quit during the start-up run ends only that short loop. Start-up still completes, and the
    // recorded request then leads straight to the quit sequence instead of the main loop.
    if (!gRunning.quitRequested) {
        RunEventLoop();
    }
    QuitOnce();
}

// For an end of the process that will not return to RunApplication: the quit sequence runs inside
// this call, and all pending writes have finished when it returns.
void QuitWithoutLeavingTheLoop() {
    gRunning.quitRequested = true;
    QuitOnce();
    // When the quit sequence was already under way, in a loop below this call, it has not
    // reached its saves, and the timers of the changes not yet saved fire no more: those are
    // written now, and what earlier saves are writing reaches the disk before the end.
    SaveWhatChanged();
    Service<QueueLifecycle>().WaitForQueueFile();
    Service<UploadQueue>().WaitForUploadsArchive();
}

void SendDownloadLimit(std::int32_t bytesPerSecond) {
    if (gDownloadLimiterQueue) {
        gDownloadLimiterQueue->Notify(bytesPerSecond, 0, kLimiterSetLimit);
    }
}

void RequestApplicationQuit() {
    // Recorded before the loop is told to end, since the loop that ends may be the start-up run or
    // none at all.
    gRunning.quitRequested = true;
    QuitApplication();
}

// Blocked signals stay pending for the descriptor in WatchQuitSignals instead of ending the
// process. Threads inherit the mask when they are created, so this has to run before the first one
// starts; a thread with the signals unblocked could still take them in the default way.
void BlockQuitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A write to a connection closed by the other side then fails with EPIPE, which the caller can
// handle, instead of ending the process.
void IgnoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

// Relies on BlockQuitSignals having run. The signals arrive as readable data in the main loop, so
// the quit request is made in ordinary code and not in a signal handler, where little may be
// called.
void WatchQuitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    gRunning.signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (gRunning.signalFd < 0) {
        return;
    }
    gRunning.signalWatch =
        RunLoop::Main().AddFdWatch(gRunning.signalFd, kFdRead, [](FdWatch& watch, std::uint32_t) {
            signalfd_siginfo info{};
            // Empties the descriptor, which would otherwise stay readable and wake the loop again.
            // It does not block, so the read fails once nothing is left; SIGINT and SIGTERM
            // pending together make one quit request.
            while (::read(watch.Fd(), &info, sizeof info) == sizeof info) {
            }
            RequestApplicationQuit();
        });
}

}  // namespace zl
