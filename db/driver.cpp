#include "db/driver.h"

#include "db/error.h"
#include "db/odbc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <dlfcn.h>
#if __has_include(<iconv.h>)
#include <iconv.h>
#define ZD_HAVE_ICONV 1
#endif
#endif

namespace db {

namespace {

struct Installed
{
    QString name;
    QString library; // the Driver attribute, when the driver manager lists it
};

QList<Installed> listDrivers()
{
    QList<Installed> drivers;
    odbc::Environment environment;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR description[256];
        SQLWCHAR attributes[1024];
        SQLSMALLINT descriptionLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN rc = SQLDriversW(environment.get(), direction, description,
                                         SQLSMALLINT(std::size(description)), &descriptionLength, attributes,
                                         SQLSMALLINT(std::size(attributes)), &attributesLength);
        if (!SQL_SUCCEEDED(rc))
            return drivers;
        direction = SQL_FETCH_NEXT;
        Installed driver;
        const qsizetype length = qMin<qsizetype>(descriptionLength, qsizetype(std::size(description)) - 1);
        driver.name = QString::fromUtf16(reinterpret_cast<const char16_t *>(description), length);
        // Attributes come as "key=value" strings, each ended by a NUL, the list by another.
        const qsizetype size = qMin<qsizetype>(attributesLength, qsizetype(std::size(attributes)) - 1);
        const QString list = QString::fromUtf16(reinterpret_cast<const char16_t *>(attributes), size);
        for (const QString &pair : list.split(QChar(u'\0'), Qt::SkipEmptyParts)) {
            if (pair.startsWith(u"Driver=", Qt::CaseInsensitive))
                driver.library = pair.mid(7).trimmed();
        }
        drivers.append(driver);
    }
}

// The driver choice is made once; the preloading thread and the window's thread may ask at once.
std::mutex &choiceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<DriverChoice> &cachedChoice()
{
    static std::optional<DriverChoice> cached;
    return cached;
}

std::atomic<bool> &preloaded()
{
    static std::atomic<bool> done{false};
    return done;
}

// Joined when the program ends, so that the thread never outlives what it uses.
struct PreloadThread
{
    std::thread thread;
    ~PreloadThread()
    {
        if (thread.joinable())
            thread.join();
    }
};

PreloadThread &preloadThread()
{
    static PreloadThread holder;
    return holder;
}

#ifndef _WIN32
// The library file the driver manager will load for the choice, as near as it can be told here.
QString libraryFor(const DriverChoice &choice)
{
    QString library = choice.driver;
    if (!QFileInfo(library).isAbsolute()) {
        library.clear();
        for (const Installed &installed : listDrivers()) {
            if (installed.name.compare(choice.driver, Qt::CaseInsensitive) == 0)
                library = installed.library;
        }
    }
    // A bare file name: the place the driver packages put it, else the loader's own search.
    const QString freeTds = QStringLiteral(ZD_FREETDS_DRIVER_PATH);
    if (!library.isEmpty() && !library.contains(u'/') && !freeTds.isEmpty()) {
        const QString beside = QFileInfo(freeTds).dir().filePath(library);
        if (QFileInfo(beside).isFile())
            library = beside;
    }
    return library;
}
#endif

#ifdef ZD_HAVE_ICONV
// The character-set modules the driver and the fetch code convert with (GB18030, UTF-16,
// ISO-8859-1), loaded by the preload rather than by the first login, and held until the program
// ends: glibc may unload a module once its last converter is closed.
class HeldConverters
{
public:
    HeldConverters() : m_converters{iconv_open("UTF-16LE", "GB18030"), iconv_open("ISO-8859-1", "UTF-16LE")}
    {
    }
    ~HeldConverters()
    {
        for (const iconv_t converter : m_converters) {
            if (converter != iconv_t(-1))
                iconv_close(converter);
        }
    }
    HeldConverters(const HeldConverters &) = delete;
    HeldConverters &operator=(const HeldConverters &) = delete;

private:
    iconv_t m_converters[2];
};
#endif

void preload()
{
    try {
        [[maybe_unused]] const DriverChoice choice = sqlServerDriver();
#ifndef _WIN32
        const QString library = libraryFor(choice);
        // Kept loaded: the driver manager's own load of it later finds it in place.
        if (!library.isEmpty())
            dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
#ifdef ZD_HAVE_ICONV
        static const HeldConverters converters;
#endif
#endif
    } catch (const Error &) {
        // No driver: the connect reports it.
    }
    preloaded().store(true);
}

} // namespace

QStringList installedDrivers()
{
    QStringList names;
    for (const Installed &driver : listDrivers())
        names.append(driver.name);
    return names;
}

DriverChoice sqlServerDriver()
{
    const std::lock_guard<std::mutex> lock(choiceMutex());
    std::optional<DriverChoice> &cached = cachedChoice();
    if (cached)
        return *cached;
    const QString path = QStringLiteral(ZD_FREETDS_DRIVER_PATH);
    cached = chooseDriver(installedDrivers());
    if (!cached && !path.isEmpty() && QFileInfo(path).isFile())
        cached = DriverChoice{DriverFamily::FreeTds, path};
    if (!cached)
        throw Error(
            QStringLiteral("找不到 SQL Server 的 ODBC 驱动：请安装 Microsoft 的"
                           "“ODBC Driver 18 for SQL Server”，或 FreeTDS（Debian 的 tdsodbc 软件包）"));
    return *cached;
}

void preloadDriver()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // What the thread uses is made first, so that it is destroyed after the thread is joined.
        choiceMutex();
        cachedChoice();
        preloaded();
        PreloadThread &holder = preloadThread();
        try {
            holder.thread = std::thread(preload);
        } catch (const std::system_error &) {
            preloaded().store(true); // no thread: the first login loads the driver itself
        }
    });
}

bool driverPreloaded()
{
    return preloaded().load();
}

} // namespace db
