#include "driver_install/driver_resolver.h"

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "driver_install/driver_sources.h"
#include "driver_install/driver_zip.h"
#include "driver_install/fetch_progress.h"
#include "webdriver/webdriver_error.h"

namespace webdriver {

namespace {

constexpr int kEndedPollMilliseconds = 20;
constexpr qint64 kAbandonedFetchSeconds = 3600;

[[noreturn]] void fail(const std::string& message)
{
    throw WebDriverError(WebDriverError::kDriverStartFailure, message);
}

std::string describe(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

std::vector<std::string> zipEntryNames()
{
    const std::string file = driverFileName().toStdString();
    return {"chromedriver-" + driverDownloadPlatform() + "/" + file, file};
}

// Runs the staged driver: it must be the driver that was asked for, of the browser's version.
void checkDriver(const QString& driver, const Release& release, const Version& browser)
{
    QFile::setPermissions(driver, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther);
    std::string problem;
    const std::optional<Version> version = programVersion(driver, problem);
    if (!version)
        fail("the fetched driver from " + release.url + " does not run: " + problem);
    if (!(*version == release.driver) || version->major() != browser.major())
        fail("driver version " + version->text() + " for browser " + browser.text()
             + " (fetched from " + release.url + ", which should hold " + release.driver.text()
             + ")");
}

void cancelledCheck(const FetchProgress& progress, const std::string& url)
{
    if (progress.cancelled)
        fail("fetch cancelled: " + url);
}

// What a fetch left when its program was ended in the middle; a fetch under way is younger.
void removeAbandonedFetches(const QDir& cache)
{
    const QDateTime abandoned = QDateTime::currentDateTimeUtc().addSecs(-kAbandonedFetchSeconds);
    const auto staged = cache.entryInfoList({QStringLiteral(".fetch-*")},
                                            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& directory : staged) {
        if (!directory.isSymLink() && directory.lastModified().toUTC() < abandoned)
            QDir(directory.absoluteFilePath()).removeRecursively();
    }
}

// Download, unzip and check in a directory of its own beside the cache entries; the checked
// driver's directory then becomes the entry in one step. A fetch that fails or is cancelled
// leaves nothing behind; of two fetches at once, the first to finish makes the entry.
QString fetchAndInstall(const ResolverSettings& settings, const Version& browser,
                        FetchProgress& progress)
{
    const Release release = findRelease(settings.sources, browser, progress);
    const QDir cache(settings.cacheDirectory);
    if (!QDir().mkpath(cache.path()))
        fail("cannot create " + describe(cache.path()));
    removeAbandonedFetches(cache);
    QTemporaryDir staging(cache.filePath(QStringLiteral(".fetch-XXXXXX")));
    if (!staging.isValid())
        fail("cannot create a directory in " + describe(cache.path()) + ": "
             + staging.errorString().toStdString());
    const QString zip = staging.filePath(QStringLiteral("driver.zip"));
    downloadRelease(release, settings.sources, zip, progress);
    cancelledCheck(progress, release.url);

    const QString entry = staging.filePath(QStringLiteral("entry"));
    const QString driver = QDir(entry).filePath(driverFileName());
    std::string problem;
    if (!QDir().mkpath(entry)
        || !extractDriver(zip, zipEntryNames(), driver, settings.sources.sizeLimit, problem))
        fail("fetch failed: " + release.url + ": " + problem);
    QFile::remove(zip);
    checkDriver(driver, release, browser);
    cancelledCheck(progress, release.url);

    const QString installed = cache.filePath(QString::fromStdString(browser.text()));
    const QString installedDriver = QDir(installed).filePath(driverFileName());
    if (!QDir().rename(entry, installed) && !QFileInfo(installedDriver).isFile())
        fail("cannot move the fetched driver to " + describe(installed));
    return installedDriver;
}

bool onGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}

// The GUI thread goes on painting and handling the progress dialog meanwhile.
void waitUntilEnded(const FetchProgress& progress)
{
    if (!onGuiThread()) {
        while (!progress.ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(kEndedPollMilliseconds));
        return;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (progress.ended)
            loop.quit();
    });
    poll.start(kEndedPollMilliseconds);
    if (!progress.ended)
        loop.exec();
}

// One fetch of a cache entry, as all who wait for it see it; its result and failure are set
// before its progress ends.
struct SharedFetch {
    std::shared_ptr<FetchProgress> progress = std::make_shared<FetchProgress>();
    QString result;
    std::exception_ptr failure;
};

std::mutex fetchesMutex;
std::map<QString, std::shared_ptr<SharedFetch>> fetches;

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

QString DriverResolver::resolve()
{
    const QStringList installed = installedDrivers();
    std::string problem;
    const std::optional<Version> browser = settings_.browserVersion(problem);
    if (!browser) {
        // A driver the user placed finds its browser itself, wherever that is.
        if (!installed.isEmpty()) {
            lastChoice_ = Choice::Installed;
            return installed.front();
        }
        fail(problem);
    }
    std::string mismatches;
    for (const QString& driver : installed) {
        std::string why;
        const std::optional<Version> version = programVersion(driver, why);
        if (version && version->major() == browser->major()) {
            lastChoice_ = Choice::Installed;
            return driver;
        }
        mismatches +=
            "; " + describe(driver) + ": "
            + (version ? "driver version " + version->text() + " for browser " + browser->text()
                       : why);
    }
    const QString cached =
        QDir(QDir(settings_.cacheDirectory).filePath(QString::fromStdString(browser->text())))
            .filePath(driverFileName());
    if (QFileInfo(cached).isFile()) {
        lastChoice_ = Choice::Cached;
        return cached;
    }
    try {
        const QString fetched = fetch(*browser);
        lastChoice_ = Choice::Fetched;
        return fetched;
    } catch (const WebDriverError& error) {
        fail("no chromedriver for Chrome " + browser->text() + mismatches + "; " + error.what());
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

// On a thread of its own, so that the network never holds the thread that waits, which may be
// the GUI thread. Sessions starting side by side for the same browser version share one fetch
// and its outcome: one dialog, one download, and a cancel ends them all.
QString DriverResolver::fetch(const Version& browser)
{
    const QString entry =
        QDir(settings_.cacheDirectory).filePath(QString::fromStdString(browser.text()));
    std::shared_ptr<SharedFetch> shared;
    bool leading = false;
    {
        std::lock_guard<std::mutex> lock(fetchesMutex);
        // A fetch that ended since the cache was looked at has made the entry.
        const QString fetched = QDir(entry).filePath(driverFileName());
        if (QFileInfo(fetched).isFile())
            return fetched;
        std::shared_ptr<SharedFetch>& running = fetches[entry];
        if (!running || running->progress->ended) {
            running = std::make_shared<SharedFetch>();
            leading = true;
        }
        shared = running;
    }
    if (leading) {
        shared->progress->what =
            "chromedriver for Chrome " + browser.text() + " (" + driverDownloadPlatform() + ")";
        std::thread([shared, settings = settings_, browser] {
            try {
                shared->result = fetchAndInstall(settings, browser, *shared->progress);
            } catch (...) {
                shared->failure = std::current_exception();
            }
            shared->progress->ended = true;
        }).detach();
        if (FetchObserver* observer = fetchObserver())
            observer->fetchStarted(shared->progress);
    }
    waitUntilEnded(*shared->progress);
    if (shared->failure)
        std::rethrow_exception(shared->failure);
    return shared->result;
}

QString resolveDriver()
{
    ResolverSettings settings;
    {
        std::lock_guard<std::mutex> lock(processSettingsMutex);
        settings = processSettings();
    }
    return DriverResolver(std::move(settings)).resolve();
}

void replaceProcessResolverSettings(ResolverSettings settings)
{
    std::lock_guard<std::mutex> lock(processSettingsMutex);
    processSettings() = std::move(settings);
}

}  // namespace webdriver
