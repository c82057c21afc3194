// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver_install/driver_sources.h"

#include <optional>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "driver_install/browser_install.h"
#include "driver_install/driver_download.h"
#include "driver_install/driver_install_error.h"
#include "driver_install/release_answer.h"

namespace driver_install {

namespace {

using Cause = DriverInstallError::Cause;

constexpr int kOldestPublishedMajor = 86;
constexpr int kFirstChromeForTestingMajor = 115;

[[noreturn]] void fail(Cause cause, const QString& message)
{
    throw DriverInstallError(cause, message);
}

QString describe(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

TransferRules rulesOf(const DriverSources& sources, std::int64_t sizeLimit)
{
    return {sizeLimit,          sources.plainHttpAllowed,
            sources.connectTo,  sources.extraTrustedCertificates,
            sources.stallLimit, sources.nextSourceAfter};
}

DownloadWatch watchOf(FetchProgress& progress)
{
    return {[&progress](std::int64_t received, std::int64_t total) {
                progress.received = received;
                progress.total = total;
            },
            &progress.cancelled};
}

// The one that answered last first, then the rest.
std::vector<std::size_t> askingOrder(const DriverSources& sources)
{
    const std::size_t first = sources.answeredLast ? sources.answeredLast->load() : 0;
    std::vector<std::size_t> order;
    if (first < sources.inOrder.size())
        order.push_back(first);
    for (std::size_t i = 0; i < sources.inOrder.size(); ++i) {
        if (i != first)
            order.push_back(i);
    }
    return order;
}

// The source that answered is remembered; failing, throws `failure`.
template <typename Address>
TakenAnswer askSources(const DriverSources& sources, std::int64_t sizeLimit,
                       const QStringList DriverSource::*hosts, Address address,
                       const AnswerSink& sink, Cause failure, FetchProgress& progress)
{
    const std::vector<std::size_t> order = askingOrder(sources);
    std::vector<Candidate> candidates;
    for (std::size_t index : order) {
        const DriverSource& source = sources.inOrder[index];
        candidates.push_back({address(source), source.*hosts});
    }
    if (candidates.empty())
        fail(failure, QStringLiteral("no place to fetch a driver from is known"));
    TakenAnswer taken =
        fetchFirstAnswer(candidates, rulesOf(sources, sizeLimit), sink, failure, watchOf(progress));
    taken.candidate = order[taken.candidate];
    if (sources.answeredLast)
        *sources.answeredLast = taken.candidate;
    return taken;
}

// An answer within the answers' size bound; `check` answers whether it is good, and why not.
template <typename Address, typename Check>
TakenAnswer askForAnswer(const DriverSources& sources, Address address, Check check,
                         FetchProgress& progress)
{
    AnswerPieces answer;
    const AnswerSink sink{[&answer] { answer.clear(); },
                          [&answer](const char* data, std::size_t size, QString&) {
                              answer.append(data, size);
                              return true;
                          },
                          [&answer, &check](QString& problem) { return check(answer, problem); }};
    return askSources(sources, sources.answerSizeLimit, &DriverSource::endpointHosts, address, sink,
                      Cause::ReleaseNotFound, progress);
}

QString zipUrlAt(const DriverSource& source, const Release& release)
{
    const QString version = release.driver.text();
    if (release.publishedUrl.isEmpty())
        return source.legacyBaseUrl + "/" + version + "/chromedriver_"
               + legacyDriverDownloadPlatform() + ".zip";
    if (source.zipBaseUrl.isEmpty())
        return release.publishedUrl;
    const QString platform = driverDownloadPlatform();
    return source.zipBaseUrl + "/" + version + "/" + platform + "/chromedriver-" + platform
           + ".zip";
}

// `answeredBy`: where the answer came from.
std::optional<Release> chromeForTestingRelease(const DriverSources& sources,
                                               const QString DriverSource::*url,
                                               const QString& group, const QString& key,
                                               QString& answeredBy, FetchProgress& progress)
{
    std::optional<Release> release;
    const auto read = [&release, &group, &key, &progress](const AnswerPieces& text,
                                                          QString& problem) {
        release.reset();
        QString why;
        const std::optional<PublishedDriver> driver =
            readReleaseAnswer(text, group, key, driverDownloadPlatform(), progress.cancelled, why);
        if (driver)
            release = Release{driver->version, {}, driver->url};
        if (!why.isEmpty())
            problem = why;
        return why.isEmpty();
    };
    const TakenAnswer taken = askForAnswer(
        sources, [url](const DriverSource& source) { return source.*url; }, read, progress);
    answeredBy = taken.url;
    if (release)
        release->url = zipUrlAt(sources.inOrder[taken.candidate], *release);
    return release;
}

Release legacyRelease(const DriverSources& sources, const Version& browser, FetchProgress& progress)
{
    const QString file = "/LATEST_RELEASE_" + QString::number(browser.major());
    std::optional<Version> version;
    const auto read = [&version](const AnswerPieces& text, QString& problem) {
        // A release file holds a version and a line's end, maybe a few spaces more.
        constexpr std::size_t kLongestReleaseFile = 256;
        version = text.size() > kLongestReleaseFile
                      ? std::nullopt
                      : versionOnly(
                          QString::fromLatin1(QByteArray::fromStdString(text.whole()).trimmed()));
        if (!version)
            problem = QStringLiteral("the answer is not a version");
        return version.has_value();
    };
    const TakenAnswer taken = askForAnswer(
        sources, [&file](const DriverSource& source) { return source.legacyBaseUrl + file; }, read,
        progress);
    Release release{*version, {}, {}};
    release.url = zipUrlAt(sources.inOrder[taken.candidate], release);
    return release;
}

}  // namespace

DriverSources DriverSources::official()
{
    const QString answers = QStringLiteral("/latest-patch-versions-per-build-with-downloads.json");
    const QString milestones = QStringLiteral("/latest-versions-per-milestone-with-downloads.json");
    DriverSource google;
    const QString googleAnswers =
        QStringLiteral("https://googlechromelabs.github.io/chrome-for-testing");
    google.perBuildUrl = googleAnswers + answers;
    google.perMilestoneUrl = googleAnswers + milestones;
    google.legacyBaseUrl = QStringLiteral("https://chromedriver.storage.googleapis.com");
    google.endpointHosts =
        QStringList{"googlechromelabs.github.io", "chromedriver.storage.googleapis.com"};
    google.downloadHosts =
        QStringList{"storage.googleapis.com", "chromedriver.storage.googleapis.com"};

    // Its answers name Google's zips, so its own are built from the version.
    DriverSource mirror;
    const QString mirrorAnswers =
        QStringLiteral("https://registry.npmmirror.com/-/binary/chrome-for-testing");
    mirror.perBuildUrl = mirrorAnswers + answers;
    mirror.perMilestoneUrl = mirrorAnswers + milestones;
    mirror.zipBaseUrl = QStringLiteral("https://cdn.npmmirror.com/binaries/chrome-for-testing");
    mirror.legacyBaseUrl = QStringLiteral("https://registry.npmmirror.com/-/binary/chromedriver");
    mirror.endpointHosts = QStringList{"registry.npmmirror.com", "cdn.npmmirror.com"};
    mirror.downloadHosts = QStringList{"cdn.npmmirror.com", "registry.npmmirror.com"};

    DriverSources sources;
    sources.inOrder = {google, mirror};
    return sources;
}

Release findRelease(const DriverSources& sources, const Version& browser, FetchProgress& progress)
{
    if (browser.major() < kOldestPublishedMajor)
        fail(Cause::OldBrowser, "Chrome " + browser.text() + " is older than "
                                    + QString::number(kOldestPublishedMajor)
                                    + ": no driver is published for it");
    if (browser.major() < kFirstChromeForTestingMajor)
        return legacyRelease(sources, browser, progress);
    // A source may lack the answer per build; the one per milestone serves.
    QString perBuildFailure;
    QString answersRead;  // those that name no such driver
    try {
        QString answeredBy;
        if (auto release = chromeForTestingRelease(sources, &DriverSource::perBuildUrl,
                                                   QStringLiteral("builds"), browser.buildText(),
                                                   answeredBy, progress))
            return *release;
        answersRead = answeredBy;
    } catch (const DriverInstallError& error) {
        if (error.cause() == Cause::Cancelled)
            throw;
        perBuildFailure = error.message();
    }
    try {
        QString answeredBy;
        if (auto release = chromeForTestingRelease(
                sources, &DriverSource::perMilestoneUrl, QStringLiteral("milestones"),
                QString::number(browser.major()), answeredBy, progress))
            return *release;
        answersRead += (answersRead.isEmpty() ? QString() : QStringLiteral(", ")) + answeredBy;
    } catch (const DriverInstallError& error) {
        if (error.cause() == Cause::Cancelled || perBuildFailure.isEmpty())
            throw;
        fail(Cause::ReleaseNotFound, perBuildFailure + "; " + error.message());
    }
    if (!perBuildFailure.isEmpty())
        fail(Cause::ReleaseNotFound, perBuildFailure);
    fail(Cause::ReleaseNotFound, "no driver for " + driverDownloadPlatform()
                                     + " is published for Chrome " + browser.text() + " ("
                                     + answersRead + ")");
}

QString downloadRelease(const Release& release, const DriverSources& sources,
                        const QString& zipPath, FetchProgress& progress)
{
    QFile zip(zipPath);
    if (!zip.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(Cause::DownloadFailed,
             "cannot create " + describe(zipPath) + ": " + zip.errorString());
    const QString cannotWrite = "cannot write " + describe(zipPath) + ": ";
    const auto written = [&zip, &cannotWrite](bool done, QString& problem) {
        if (!done)
            problem = cannotWrite + zip.errorString();
        return done;
    };
    const AnswerSink sink{
        [&zip] {
            zip.seek(0);
            zip.resize(0);
        },
        [&zip, &written](const char* data, std::size_t size, QString& problem) {
            return written(zip.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size),
                           problem);
        },
        [&zip, &written](QString& problem) { return written(zip.flush(), problem); }};
    return askSources(
               sources, sources.sizeLimit, &DriverSource::downloadHosts,
               [&release](const DriverSource& source) { return zipUrlAt(source, release); }, sink,
               Cause::DownloadFailed, progress)
        .url;
}

}  // namespace driver_install
