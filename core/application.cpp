#include "core/application.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "core/apple_event_suite.h"
#include "core/critical_regions.h"
#include "core/event_hub.h"
#include "core/event_loop.h"
#include "core/growl_notices.h"
#include "core/log.h"
#include "core/services.h"
#include "core/startup_decisions.h"
#include "core/version.h"
#include "platform/files/standard_folders.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"

namespace zl {

bool gStartupRunActive = false;
bool gStartupDone = false;
bool gQueueStartPending = false;
bool gSystemIs1034OrLater = false;
bool gSystemIs104OrLater = false;
std::uint32_t gCurrentContainer = kMyDownloadsContainer;
std::shared_ptr<MessageQueue> gSpeedSampleQueue;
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
    bool quitRequested = false;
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
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    SetLogFile(logFile);
}

void StartSharing(const StartupSettings& settings) {
    SharingServices& sharing = *GetServices().sharing;
    if (!settings.shareFolders) {
        return;
    }
    sharing.StartSharingListener();
    if (settings.shareFiles || settings.allowUploads) {
        sharing.StartTransferServices();
    }
}

// The launching Apple events are handled in this short run; a queue start they ask for is
// only recorded until start-up decides about the queue.
void RunStartupEventLoop() {
    gStartupRunActive = true;
    auto quitTimer = AddMainTimer(gTimings.startupRun, std::chrono::milliseconds(0), QuitLoopTimer);
    RunEventLoop();
    quitTimer->Invalidate();
    gStartupRunActive = false;
}

void StartQueuesAtLaunch(const StartupSettings& settings) {
    Services& services = GetServices();
    const bool networkUp = (settings.startIfConnected || settings.startUploadsIfConnected) &&
                           HasConfiguredNetworkInterface();
    if (gQueueStartPending ||
        DecideQueueAtLaunch(false, settings.startOnLaunch, settings.startIfConnected, networkUp) ==
            QueueLaunchAction::Start) {
        services.queue->StartQueue();
    } else {
        services.queue->StopQueue(false);
    }
    if (DecideQueueAtLaunch(false, settings.startUploadsOnLaunch, settings.startUploadsIfConnected,
                            networkUp) == QueueLaunchAction::Start) {
        services.sharing->StartUploadQueue();
    } else {
        services.sharing->StopUploadQueue(false);
    }
}

void InstallMainTimers(const StartupSettings& settings) {
    QueueServices& queue = *GetServices().queue;
    CoreServices& core = *GetServices().core;
    auto autosaveFirst = gTimings.autosaveFirst;
    auto autosaveInterval = gTimings.autosaveInterval;
    if (settings.autosaveSeconds && *settings.autosaveSeconds > 0) {
        autosaveFirst = autosaveInterval = std::chrono::seconds(*settings.autosaveSeconds);
    }
    gRunning.scheduler = AddMainTimer(gTimings.schedulerFirst, gTimings.schedulerInterval,
                                      [&queue](RunLoopTimer&) { queue.QueueSchedulerTimer(); });
    gRunning.autosave = AddMainTimer(autosaveFirst, autosaveInterval, AutosaveTimer);
    gRunning.proxyRefresh = AddMainTimer(gTimings.proxyFirst, gTimings.proxyInterval,
                                         [&core](RunLoopTimer&) { core.ProxyRefreshTimer(); });
    gRunning.listRefresh =
        AddMainTimer(gTimings.refreshFirst, gTimings.refreshInterval, ListRefreshTimer);
    gRunning.logFlush = AddMainTimer(gTimings.logFlushInterval, gTimings.logFlushInterval,
                                     [](RunLoopTimer&) { FlushLog(); });
}

// Waits in steps until no download task and no receive is left. The tasks end on their own
// once cancelled, because their I/O is cancellable; this never waits on anything that cannot end.
// Nothing is dispatched meanwhile: the timers still stand and must not start anything new.
void WaitForTransfersToEnd() {
    Services& services = GetServices();
    while (services.queue->DownloadTaskCount() > 0 || services.sharing->ReceivingCount() > 0) {
        std::this_thread::sleep_for(gTimings.quitWaitStep);
    }
}

void RemoveTimers() {
    for (auto* timer : {&gRunning.listRefresh, &gRunning.scheduler, &gRunning.autosave,
                        &gRunning.proxyRefresh, &gRunning.reconnect}) {
        if (*timer) {
            (*timer)->Invalidate();
            timer->reset();
        }
    }
}

}  // namespace

void SetApplicationTimings(const ApplicationTimings& timings) {
    gTimings = timings;
}

std::uint64_t RaiseOpenFileLimit(std::uint64_t minimum) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur >= minimum) {
        return limit.rlim_cur;
    }
    rlimit wanted = limit;
    wanted.rlim_cur = minimum;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < minimum) {
        wanted.rlim_max = minimum;  // only a privileged process may raise the hard limit
    }
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        wanted = limit;
        wanted.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &wanted);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

void ApplicationStartup(const std::string& applicationPath) {
    Services& services = GetServices();

    // Random generators, contextual menus (nothing to set up here), the shown containers.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    services.queue->CreateShownContainerSet();

    RegisterWithGrowl();
    RaiseOpenFileLimit(kMinimumOpenFiles);

    // The application target and the main queue exist with the runtime; workers post to them.
    MainEventTarget();
    services.core->StartProxyWatcher();

    // The system-version and network-stack checks have no meaning here: they pass.
    gSystemIs1034OrLater = true;
    gSystemIs104OrLater = true;

    services.windows->RegisterIcons();

    gChangedElements.clear();
    gChangedReceivedFiles.clear();
    MainEventQueue();
    CreateTableRegions();

    gSpeedSampleQueue = MessageQueue::Create();
    gDownloadLimiterQueue = MessageQueue::Create();
    services.queue->StartDownloadLimiter(gDownloadLimiterQueue);

    PrepareFileLocations();
    services.core->CocoaStartup();
    services.core->ObserveBrowserConfigChanges();
    services.core->StoreLastLocation(applicationPath);

    // A first run stores the loader's own default of every key right away.
    services.core->LoadPreferences(false);
    services.core->SavePreferences();
    services.queue->LoadQueueFile();
    services.sharing->LoadUploadsArchive();
    services.queue->UpdateScheduleTimes();
    services.core->LoadSavedPasswords();
    services.queue->BuildHistory();
    services.queue->UpdateSharedFolderMarks();

    const StartupSettings settings = services.core->ReadStartupSettings();
    gCurrentContainer = ResolveLastFolder(
        settings.lastFolder, [&](std::uint32_t id) { return services.queue->FolderExists(id); });
    gDownloadLimiterQueue->Notify(settings.downloadLimit, 0, kLimiterSetLimit);

    InstallAppleEventHandlers();
    services.core->StartCocoaMultithreading();
    services.windows->CreateQueueWindow();
    services.cocoa->CreateErrorLogWindow();

    InstallApplicationEventHub(gRunning.hub);
    services.sharing->InstallSharingClientHandler();
    services.queue->InstallDownloadEventHandler();
    services.sharing->InstallUploadEventHandler();
    CreateLateRegions();

    StartSharing(settings);
    RunStartupEventLoop();

    if (!settings.safariFixRemoved) {
        services.core->RepairFoundationMIMEString();
    }
    gStartupDone = true;

    if (settings.setupType == 1 || settings.setupType == 2) {
        services.core->ShowUpdateSheetIfNeeded();
    } else {
        services.core->ShowSetupSheet();
    }

    StartQueuesAtLaunch(settings);
    if (settings.showFloater) {
        services.windows->ShowFloaterWindow();
    }
    InstallMainTimers(settings);
    if (settings.updatesAutocheck) {
        services.core->CheckForUpdate(true);
    }
    LogStartupLine("Application startup successful\r");
    LogStartupLine("Zephlow v" + std::to_string(kBuildNumber) + "\r");

    services.windows->StartSpeedMonitor();
    if (settings.reconnectAtStart) {
        gRunning.reconnect = AddMainTimer(gTimings.reconnectDelay, std::chrono::milliseconds(0),
                                          ReconnectHostsTimer);
    }
    services.windows->UpdateDockTile();
    services.sharing->StartBrowsingSharingServices();
    services.sharing->StartBrowsingUploadServices();
}

void ApplicationQuit() {
    Services& services = GetServices();

    if (services.core->CountPlayingSounds() > 0) {
        services.core->QuitWhenSoundsFinish();
        RunEventLoop();
    }

    services.sharing->SetTransferServerAccepting(false);
    const int cancelled = services.queue->CancelActiveDownloads();
    services.sharing->CancelAllReceivingFiles();
    if (cancelled > 0 || services.sharing->ReceivingCount() > 0) {
        WaitForTransfersToEnd();
    }

    services.sharing->StopTransferServices();
    services.core->StopProxyWatcher();
    RemoveTimers();
    gRunning.hub.Remove();

    services.windows->SaveWindowState();
    services.sharing->SaveConnectedHosts();
    services.queue->MarkQueueDirty();
    services.core->SaveStatistics();
    services.core->SaveLastFolder(gCurrentContainer);

    RemoveAppleEventHandlersAtQuit();

    const StartupSettings settings = services.core->ReadStartupSettings();
    if (settings.clearInactive) {
        services.queue->ClearInactiveItems();
    }
    if (settings.clearCancelled) {
        services.queue->ClearCancelledItems();
    }
    if (settings.clearCancelledUploads) {
        services.sharing->RemoveCancelledUploads(false);
    }
    if (settings.clearFinishedUploads) {
        services.sharing->ClearFinishedUploads();
    }

    services.core->SaveBandwidthSettings();
    if (services.queue->QueueDirty()) {
        services.queue->SaveQueueFile();
    }
    if (services.sharing->UploadsChanged()) {
        services.sharing->SaveUploadsArchive();
    }

    AddLogMessage(false, "Application Quitting\r");
    services.sharing->CancelAllRendezvousResolves();
    services.sharing->StopBrowsingSharingServices();
    services.sharing->StopBrowsingUploadServices();
    services.sharing->UnregisterSharingService();
    services.sharing->UnregisterUploadService();
    services.windows->ReleaseServerActivityWindow();
    services.windows->SaveSearchFieldBounds();
    services.core->SynchronizePreferences();
    services.windows->RestoreDockTile();
    if (gRunning.logFlush) {
        gRunning.logFlush->Invalidate();
        gRunning.logFlush.reset();
    }
    FlushLog();
}

void RunApplication(const std::string& applicationPath) {
    gRunning.quitRequested = false;
    WatchQuitSignals();
    ApplicationStartup(applicationPath);
    if (!gRunning.quitRequested) {
        RunEventLoop();
    }
    ApplicationQuit();
    gRunning.signalWatch.reset();
    if (gRunning.signalFd >= 0) {
        ::close(gRunning.signalFd);
        gRunning.signalFd = -1;
    }
}

void RequestApplicationQuit() {
    gRunning.quitRequested = true;
    QuitApplicationEventLoop();
}

void BlockQuitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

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
            while (::read(watch.Fd(), &info, sizeof info) == sizeof info) {
            }
            RequestApplicationQuit();
        });
}

}  // namespace zl
