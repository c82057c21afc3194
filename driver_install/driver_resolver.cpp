// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/driver_resolver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "diagnostics/failure_log.h"
#include "driver_install/driver_zip.h"
#include "driver_install/fetch_progress.h"
#include "platform/program_end.h"

namespace driver_install {

namespace {

using Cause = DriverInstallError::Cause;

// No driver of an older major is published.
constexpr int kOldestSupportedMajor = 86;
// The one just fetched and the newest other.
constexpr int kKeptVersions = 2;
const QString kStagingPrefix = QStringLiteral(".fetch-");
const QString kLockSuffix = QStringLiteral(".lock");
// Beside each entry: shared by the drivers running from it, held alone by the pruning.
const QString kInUseSuffix = QStringLiteral(".in-use");
// Longer than any pruning takes to remove one entry.
constexpr auto kPruningWait = std::chrono::seconds(1);
constexpr auto kPruningLook = std::chrono::milliseconds(5);

[[noreturn]] void fail(Cause cause, const QString& message)
{
    throw DriverInstallError(cause, message);
}

QString describe(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString mismatch(const Version& driver, const Version& browser)
{
    return "driver version " + driver.text() + " for browser " + browser.text();
}

QString entryFolder(const QString& cache, const Version& browser)
{
    return QDir(cache).filePath(browser.text());
}

// As fetched, and as the official zip unpacks.
QStringList entryDrivers(const QString& entry)
{
    const QString platformFolder = QStringLiteral("chromedriver-") + driverDownloadPlatform();
    return {QDir(entry).filePath(driverFileName()),
            QDir(entry).filePath(platformFolder + QLatin1Char('/') + driverFileName())};
}

QStringList zipEntryNames()
{
    const QString file = driverFileName();
    return {"chromedriver-" + driverDownloadPlatform() + "/" + file, file};
}

QStringList driverAndFolders(const QString& driver, const QString& entry)
{
    const QString folder = QFileInfo(driver).path();
    return folder == entry ? QStringList{driver, entry} : QStringList{driver, folder, entry};
}

bool keptByUserAlone(const QString& driver, const QString& entry)
{
    for (const QString& path : driverAndFolders(driver, entry))
        if (changeableByOthers(path))
            return false;
    return true;
}

QString inUseFile(const QString& entry)
{
    return entry + kInUseSuffix;
}

// Waits out a pruning under way. An entry whose lock cannot be had at all (a cache that cannot
// be written) is used unheld.
std::unique_ptr<FileLock> holdEntry(const QString& entry)
{
    const auto deadline = std::chrono::steady_clock::now() + kPruningWait;
    for (;;) {
        FileLock::Refusal refusal = FileLock::Refusal::None;
        std::unique_ptr<FileLock> hold =
            FileLock::take(inUseFile(entry), FileLock::Kind::Shared, refusal);
        if (hold || refusal == FileLock::Refusal::Failed
            || std::chrono::steady_clock::now() >= deadline)
            return hold;
        std::this_thread::sleep_for(kPruningLook);
    }
}

// The entry's driver if it answers the browser's major, else empty with `reasons` extended.
// The entry is held in `hold` once it is seen to hold a driver.
QString usableCachedDriver(const QString& entry, const Version& browser, QString& reasons,
                           std::unique_ptr<FileLock>& hold)
{
    for (const QString& driver : entryDrivers(entry)) {
        if (!QFileInfo(driver).isFile())
            continue;
        // Held before it is looked at: a pruning elsewhere may have removed it meanwhile.
        if (!hold)
            hold = holdEntry(entry);
        if (!QFileInfo(driver).isFile())
            continue;
        if (!keptByUserAlone(driver, entry)) {
            reasons += "; " + describe(driver) + ": another user could have changed it";
            continue;
        }
        QString why;
        const std::optional<Version> version = programVersion(driver, why);
        if (version && version->major() == browser.major()) {
            for (const QString& path : driverAndFolders(driver, entry))
                keepToOwner(path);
            return driver;
        }
        reasons += "; " + (version ? describe(driver) + ": " + mismatch(*version, browser) : why);
    }
    return {};
}

// A fetch's folder inside the cache, so that the entry is made by one rename. An unlocked one
// was left by a fetch cut short.
class Staging {
public:
    explicit Staging(const QString& cache)
    {
        for (int attempt = 0; attempt < 8 && path_.isEmpty(); ++attempt) {
            const QString name =
                kStagingPrefix + QString::number(QRandomGenerator::global()->generate64(), 36);
            auto lock = std::make_unique<QLockFile>(QDir(cache).filePath(name + kLockSuffix));
            lock->setStaleLockTime(0);
            if (!lock->tryLock(0))
                continue;
            const QString path = QDir(cache).filePath(name);
            QString problem;
            if (QFileInfo::exists(path) || !makeOwnerOnlyFolder(path, problem))
                continue;
            lock_ = std::move(lock);
            path_ = path;
        }
        if (path_.isEmpty())
            fail(Cause::CacheUnusable, "cannot create a folder in " + describe(cache));
    }
    ~Staging()
    {
        QDir(path_).removeRecursively();
        lock_->unlock();
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    QString filePath(const QString& name) const { return QDir(path_).filePath(name); }

private:
    std::unique_ptr<QLockFile> lock_;
    QString path_;
};

// A fetch under way in another program has its lock and is left alone.
void removeLeftoverFetches(const QString& cache)
{
    std::set<QString> names;
    for (const QString& entry : QDir(cache).entryList(
             {kStagingPrefix + QLatin1Char('*')},
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        names.insert(entry.endsWith(kLockSuffix) ? entry.chopped(kLockSuffix.size()) : entry);
    for (const QString& name : names) {
        QLockFile lock(QDir(cache).filePath(name + kLockSuffix));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        const QFileInfo staging(QDir(cache).filePath(name));
        if (staging.isDir() && !staging.isSymLink())
            QDir(staging.filePath()).removeRecursively();
        else
            QFile::remove(staging.filePath());
        lock.unlock();
    }
}

void removeLeftoverFetchesOnce(const QString& cache)
{
    static std::mutex mutex;
    static std::set<QString> cleaned;
    if (cache.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (cleaned.insert(cache).second && QFileInfo(cache).isDir())
        removeLeftoverFetches(cache);
}

// A link is removed itself, never what it names.
void removeEntry(const QString& entry)
{
    const QFileInfo found(entry);
    if (found.isSymLink() || found.isJunction()) {
        if (!QFile::remove(entry))
            QDir().rmdir(entry);  // a Windows link to a folder
        return;
    }
    QDir(entry).removeRecursively();
}

// Names that are no version are left alone, and so are entries held by a running driver.
void pruneCache(const QString& cache, const QString& kept)
{
    std::vector<std::pair<Version, QString>> others;
    for (const QString& name : QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<Version> version = versionIn(name);
        if (version && version->text() == name && name != kept)
            others.emplace_back(*version, name);
    }
    std::sort(others.begin(), others.end(),
              [](const auto& a, const auto& b) { return b.first < a.first; });
    for (std::size_t i = kKeptVersions - 1; i < others.size(); ++i) {
        const QString entry = QDir(cache).filePath(others[i].second);
        FileLock::Refusal refusal = FileLock::Refusal::None;
        const std::unique_ptr<FileLock> alone =
            FileLock::take(inUseFile(entry), FileLock::Kind::Alone, refusal);
        if (alone)
            removeEntry(entry);
    }
}

// A failure while the fetch is cancelled is the cancel; any other exception is one of `cause`.
template <typename Step>
auto sourceStep(const FetchProgress& progress, Cause cause, Step step) -> decltype(step())
{
    try {
        return step();
    } catch (const DriverInstallError& error) {
        if (progress.cancelled && error.cause() != Cause::Cancelled)
            throw DriverInstallError(Cause::Cancelled, error.message());
        throw;
    } catch (const std::exception& error) {
        throw DriverInstallError(progress.cancelled ? Cause::Cancelled : cause,
                                 QString::fromStdString(error.what()));
    }
}

void failIfCancelled(const FetchProgress& progress, const QString& url)
{
    if (progress.cancelled)
        fail(Cause::Cancelled, "fetch cancelled: " + url);
}

void checkDriver(const QString& driver, const Release& release, const QString& zipUrl,
                 const Version& browser)
{
    keepToOwner(driver);
    QString problem;
    const std::optional<Version> version = programVersion(driver, problem);
    if (!version)
        fail(Cause::DriverUnusable,
             "the fetched driver from " + zipUrl + " does not run: " + problem);
    if (!(*version == release.driver) || version->major() != browser.major())
        fail(Cause::DriverUnusable, mismatch(*version, browser) + " (fetched from " + zipUrl
                                        + ", which should hold " + release.driver.text() + ")");
}

// A usable entry made meanwhile by another program is kept instead. Held before it is there,
// so that no pruning elsewhere passes it as unused.
HeldDriver installEntry(const QString& staged, const QString& entry, const Version& browser,
                        const Staging& staging)
{
    HeldDriver installed{QDir(entry).filePath(driverFileName()), holdEntry(entry)};
    if (QDir().rename(staged, entry))
        return installed;
    if (QFileInfo::exists(entry) || QFileInfo(entry).isSymLink()) {
        QString ignored;
        const QString existing = usableCachedDriver(entry, browser, ignored, installed.hold);
        if (!existing.isEmpty())
            return {existing, std::move(installed.hold)};
        if (QDir().rename(entry, staging.filePath(QStringLiteral("replaced")))
            && QDir().rename(staged, entry))
            return installed;
    }
    fail(Cause::CacheUnusable, "cannot move the fetched driver to " + describe(entry));
}

// A fetch that fails or is cancelled leaves nothing behind.
HeldDriver fetchAndInstall(const ResolverSettings& settings, const Version& browser,
                           FetchProgress& progress)
{
    if (progress.cancelled)
        fail(Cause::Cancelled, "fetch cancelled before it began");
    const Release release = sourceStep(progress, Cause::ReleaseNotFound, [&] {
        return findRelease(settings.sources, browser, progress);
    });
    failIfCancelled(progress, release.url);
    QString problem;
    if (!makeOwnerOnlyFolder(settings.cacheDirectory, problem))
        fail(Cause::CacheUnusable, problem);
    const Staging staging(settings.cacheDirectory);
    const QString zip = staging.filePath(QStringLiteral("driver.zip"));
    const QString zipUrl = sourceStep(progress, Cause::DownloadFailed, [&] {
        return downloadRelease(release, settings.sources, zip, progress);
    });
    failIfCancelled(progress, zipUrl);

    const QString staged = staging.filePath(QStringLiteral("entry"));
    const QString driver = QDir(staged).filePath(driverFileName());
    if (!makeOwnerOnlyFolder(staged, problem)
        || !extractDriver(zip, zipEntryNames(), driver, settings.sources.sizeLimit, problem))
        fail(Cause::DriverUnusable, "fetch failed: " + zipUrl + ": " + problem);
    QFile::remove(zip);
    checkDriver(driver, release, zipUrl, browser);
    failIfCancelled(progress, zipUrl);
    if (!syncFile(driver))
        fail(Cause::CacheUnusable, "cannot write " + describe(driver) + " to the disk");

    const QString entry = entryFolder(settings.cacheDirectory, browser);
    HeldDriver installed = installEntry(staged, entry, browser, staging);
    syncFolder(settings.cacheDirectory);
    rememberProgramVersion(installed.program, release.driver);
    pruneCache(settings.cacheDirectory, QFileInfo(entry).fileName());
    return installed;
}

// One fetch, as all who wait for it see it. Each waiter throws its own copy of the failure:
// an exception object is never shared between threads.
struct SharedFetch {
    std::shared_ptr<FetchProgress> progress = std::make_shared<FetchProgress>();
    bool done = false;
    QString result;
    std::optional<DriverInstallError::Cause> failureCause;
    QString failureMessage;
    QString failureBrowser;
    QString failureFolder;

    void keepFailure(const DriverInstallError& failure)
    {
        failureCause = failure.cause();
        failureMessage = failure.message();
        failureBrowser = failure.browser();
        failureFolder = failure.folder();
    }
    [[noreturn]] void throwFailure() const
    {
        throw DriverInstallError(*failureCause, failureMessage, failureBrowser, failureFolder);
    }
};

std::mutex fetchesMutex;
std::condition_variable fetchDone;
std::map<QString, std::shared_ptr<SharedFetch>> fetches;  // by entry, while under way

void reportPassedOver(const QStringList& reasons)
{
    static std::mutex mutex;
    static std::set<QString> reported;
    for (const QString& reason : reasons) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!reported.insert(reason).second)
                continue;
        }
        diagnostics::writeFailure(QStringLiteral("a chromedriver was passed over"), reason);
    }
}

QString joined(const QStringList& reasons)
{
    QString text;
    for (const QString& reason : reasons)
        text += "; " + reason;
    return text;
}

QStringList defaultSearchDirectories()
{
    QStringList directories;
    if (QCoreApplication::instance())
        directories << QCoreApplication::applicationDirPath();
    directories << qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    return directories;
}

std::mutex processSettingsMutex;
ResolverSettings& processSettings()
{
    static ResolverSettings settings;
    return settings;
}

}  // namespace

DriverResolver::DriverResolver(ResolverSettings settings) : settings_(std::move(settings)) {}

HeldDriver DriverResolver::resolveHeld()
{
    removeLeftoverFetchesOnce(settings_.cacheDirectory);
    const QStringList installed = installedDrivers();
    QString problem;
    // The browser a cached or fetched driver starts.
    const std::optional<Browser> browser = browserStartedBy(QString(), problem);
    if (!browser) {
        // A driver the user placed finds its browser itself.
        if (!installed.isEmpty()) {
            lastChoice_ = Choice::Installed;
            return {installed.front(), nullptr};
        }
        fail(Cause::NoBrowser, problem);
    }
    QStringList passedOver;
    for (const QString& driver : installed) {
        QString why;
        const std::optional<Browser> started = browserStartedBy(driver, why);
        const std::optional<Version> version = started ? programVersion(driver, why) : std::nullopt;
        if (version && version->major() == started->version.major()) {
            reportPassedOver(passedOver);
            lastChoice_ = Choice::Installed;
            return {driver, nullptr};
        }
        if (!started)
            passedOver.push_back(describe(driver) + ": " + why);
        else
            passedOver.push_back(
                version ? describe(driver) + ": " + mismatch(*version, started->version) : why);
    }
    const QString chrome = "Chrome " + browser->version.text()
                           + (browser->name.isEmpty() ? QString() : " (" + browser->name + ")");
    const QString entry = settings_.cacheDirectory.isEmpty()
                              ? QString()
                              : entryFolder(settings_.cacheDirectory, browser->version);
    try {
        if (browser->version.major() < kOldestSupportedMajor)
            fail(Cause::OldBrowser, "Chrome " + browser->version.text() + " is older than "
                                        + QString::number(kOldestSupportedMajor)
                                        + ": no driver is published for it");
        if (entry.isEmpty()) {
            QString why;
            driverCacheDirectory(why);
            fail(Cause::CacheUnusable,
                 why.isEmpty() ? QStringLiteral("no folder to keep fetched drivers in") : why);
        }
        QString reasons;
        std::unique_ptr<FileLock> hold;
        const QString cached = usableCachedDriver(entry, browser->version, reasons, hold);
        if (!cached.isEmpty()) {
            reportPassedOver(passedOver);
            lastChoice_ = Choice::Cached;
            return {cached, std::move(hold)};
        }
        if (!reasons.isEmpty())
            passedOver.push_back(reasons.mid(2));
        HeldDriver fetched = fetch(*browser);
        reportPassedOver(passedOver);
        lastChoice_ = Choice::Fetched;
        return fetched;
    } catch (const DriverInstallError& error) {
        throw DriverInstallError(
            error.cause(),
            "no chromedriver for " + chrome + joined(passedOver) + "; " + error.message(),
            browser->version.text(), entry, browser->product);
    }
}

QStringList DriverResolver::installedDrivers() const
{
    const QStringList directories = settings_.searchDirectories.isEmpty()
                                        ? defaultSearchDirectories()
                                        : settings_.searchDirectories;
    QStringList drivers;
    for (const QString& directory : directories) {
        const QString driver =
            QStandardPaths::findExecutable(QStringLiteral("chromedriver"), {directory});
        if (!driver.isEmpty() && !drivers.contains(driver))
            drivers << driver;
    }
    return drivers;
}

std::optional<Browser> DriverResolver::browserStartedBy(const QString& driver,
                                                        QString& problem) const
{
    if (!settings_.browserVersion)
        return driver_install::browserStartedBy(driver, problem);
    const std::optional<Version> version = settings_.browserVersion(problem);
    if (!version)
        return std::nullopt;
    return Browser{QString(), *version};
}

// Sessions that need the same version at once share one fetch, one dialog and one cancel.
HeldDriver DriverResolver::fetch(const Browser& browser)
{
    const QString entry = entryFolder(settings_.cacheDirectory, browser.version);
    std::shared_ptr<SharedFetch> shared;
    {
        std::unique_lock<std::mutex> lock(fetchesMutex);
        const auto running = fetches.find(entry);
        if (running != fetches.end()) {
            shared = running->second;
            fetchDone.wait(lock, [&shared] { return shared->done; });
            if (shared->failureCause)
                shared->throwFailure();
            lock.unlock();
            return {shared->result, holdEntry(entry)};
        }
        shared = std::make_shared<SharedFetch>();
        shared->progress->browser = browser.version.text();
        shared->progress->product = browser.product;
        shared->progress->platform = driverDownloadPlatform();
        shared->progress->cancelled = platform::programEnding();
        fetches[entry] = shared;
    }
    HeldDriver result;
    std::exception_ptr failure;
    try {
        // A fetch that ended since the cache was looked at made the entry.
        QString ignored;
        result.program = usableCachedDriver(entry, browser.version, ignored, result.hold);
        if (result.program.isEmpty()) {
            if (FetchObserver* observer = fetchObserver())
                observer->fetchStarted(shared->progress);
            result = fetchAndInstall(settings_, browser.version, *shared->progress);
        }
    } catch (const DriverInstallError& error) {
        failure = std::current_exception();
        shared->keepFailure(error);
    } catch (const std::exception& error) {
        failure = std::current_exception();
        shared->keepFailure(DriverInstallError(DriverInstallError::Cause::DownloadFailed,
                                               QString::fromStdString(error.what()),
                                               browser.version.text(), entry));
    }
    {
        std::lock_guard<std::mutex> lock(fetchesMutex);
        shared->result = result.program;
        shared->done = true;
        fetches.erase(entry);
    }
    shared->progress->ended = true;
    fetchDone.notify_all();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

HeldDriver resolveDriver()
{
    ResolverSettings settings;
    {
        std::lock_guard<std::mutex> lock(processSettingsMutex);
        settings = processSettings();
    }
    return DriverResolver(std::move(settings)).resolveHeld();
}

void replaceProcessResolverSettings(ResolverSettings settings)
{
    std::lock_guard<std::mutex> lock(processSettingsMutex);
    processSettings() = std::move(settings);
}

void cancelEveryFetch()
{
    std::lock_guard<std::mutex> lock(fetchesMutex);
    for (const auto& fetch : fetches)
        fetch.second->progress->cancelled = true;
}

}  // namespace driver_install
