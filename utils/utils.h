#pragma once
// The utility library: thread and synchronisation handles, text and hashing, files and
// processes, system information, 7-Zip wrappers and the HTTP class.

#include "utils_global.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// ==== Threads and synchronisation handles ====
#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

// A reference to an object of the operating system that must be closed once. Null and
// invalidHandle() both mean "no object"; closing a valid handle deletes it, and the
// destructor of the concrete type releases what it holds.
class UTILS_EXPORT HandleObject
{
public:
    HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
    virtual ~HandleObject();
};
using Handle = HandleObject*;
// The second "no object" value, distinct from null (all bits set).
UTILS_EXPORT Handle invalidHandle();

// A recursive lock: the thread that holds it may take it again, and must release it as often.
class UTILS_EXPORT Mutex
{
public:
    Mutex();
    virtual ~Mutex();
    void lock();
    void unlock();

private:
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    struct Context;
    std::shared_ptr<Context> context;
};

// Holds a Mutex for the lifetime of the object.
class UTILS_EXPORT MutexLock
{
public:
    explicit MutexLock(Mutex& mutex);
    virtual ~MutexLock();

private:
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    struct Context;
    std::shared_ptr<Context> context;
};

// A counting semaphore with a maximum count. A release at the maximum is refused without a
// word, so waiters that drain a queue before waiting again can be woken by surplus notifies.
// Semaphores with the same name share one count within the process; the first creation
// fixes its counts.
class UTILS_EXPORT Semaphore
{
public:
    // Wait time that never runs out.
    static constexpr unsigned long Infinite = 0xFFFFFFFFul;

    // Counts with initialCount < 0, maximumCount < 1 or initialCount > maximumCount give a
    // semaphore that cannot be waited on (Wait is false, Notify logs an error).
    Semaphore(long initialCount, long maximumCount, const wchar_t* name = nullptr);
    virtual ~Semaphore();

    // True when a count was taken within milliseconds (Infinite: no time-out).
    bool Wait(unsigned long milliseconds);
    // Adds one count unless the count is at its maximum.
    void Notify();
    // Raises the count to its maximum, waking up to that many waiters.
    void NotifyAll();

private:
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    struct Context;
    std::shared_ptr<Context> context;
};

// An auto-reset event: notify() leaves it signalled until one wait() consumes it, so two
// notifies before a wait count as one. Copies share one event.
class UTILS_EXPORT Waitable
{
public:
    Waitable();
    Waitable(const Waitable& other);
    Waitable& operator=(const Waitable& other);
    virtual ~Waitable();

    void wait();
    void notify();
    void reset();

private:
    struct Context;
    std::shared_ptr<Context> context;
};

// A per-user named guard: inSingletionMode() tells whether another live holder of the name
// (in any process of this user, this one included) existed at construction. The name stays
// taken while any holder lives and is free once all of them ended, however they ended.
struct UTILS_EXPORT SingletionMode
{
    explicit SingletionMode(const std::wstring& name);
    SingletionMode(const SingletionMode& other);
    SingletionMode& operator=(const SingletionMode& other);
    virtual ~SingletionMode();

    bool inSingletionMode() const;
    // The file whose lock holds the name; empty when no private folder could be had for it.
    QString lockPath() const;

private:
    struct Context;
    std::shared_ptr<Context> context;
};

// A fixed set of worker threads (1 MiB stacks) that run posted tasks in post order.
// Copies share the pool. Shut-down: stop the task bodies, stop(), then destroy the handles;
// destroying a handle of a running pool waits until the pool is stopped.
class UTILS_EXPORT ThreadPool
{
public:
    struct IRunnable
    {
        virtual void run() = 0;

    protected:
        ~IRunnable() = default;
    };

    // Throws std::logic_error("poolSize error") when poolSize < 1.
    explicit ThreadPool(int poolSize = int(2 * std::thread::hardware_concurrency() + 1));
    ThreadPool(const ThreadPool& other);
    // Joins the workers of the pool this handle held before (as its destructor would).
    ThreadPool& operator=(const ThreadPool& other);
    virtual ~ThreadPool();

    // task must not be null.
    void post(std::shared_ptr<IRunnable> task);
    // Workers end after their current task; queued tasks never run. There is no restart.
    void stop();
    // Waits for every worker to end. Any copy may call it, also several at once; a call from
    // one of the pool's own workers returns at once instead of waiting for itself.
    void join();

    // Runs the worker loop of the ThreadPool at pool; returns 0 when it ends.
    static unsigned long THREAD_START_ROUTINE(void* pool);

protected:
    void loop();

private:
    std::shared_ptr<IRunnable> getRunnable();
    struct Context;
    std::shared_ptr<Context> context;
};
// ==== end threads ====

struct UTILS_EXPORT Utils
{
    // ---- handles ----
    // True unless handle is null or invalidHandle().
    static bool isValidHandle(const void* handle);
    // Deletes the object of a valid handle; null and invalidHandle() are left alone.
    static void closeValidHandle(Handle handle);
    // Deletes *pointer when it is not null and sets it to null.
    template <typename T>
    static void deleteIfNotNull(T** pointer)
    {
        if (pointer && *pointer) {
            delete *pointer;
            *pointer = nullptr;
        }
    }
    // ---- end handles ----

    // ---- text, encodings, hashing, key-value parsing ----
    // Conversions between wide text (UTF-32 here) and byte text. "Ansi" is the locale's
    // encoding (UTF-8 on our systems). wstring2string always empties out first and stops at
    // the first zero of in; the other four leave out alone for an empty in and convert the
    // whole of in, zeros included. Invalid input becomes U+FFFD.
    static void wstring2string(std::string& out, const std::wstring& in);
    static void wStr2Ansi(std::string& out, const std::wstring& in);
    static void wStr2Utf8(std::string& out, const std::wstring& in);
    static void ansi2WStr(std::wstring& out, const std::string& in);
    static void utf82Wstr(std::wstring& out, const std::string& in);

    // printf-style formatting into at most size - 1 characters (longer text is cut). The C
    // rules apply, so wide strings in the wide form take %ls.
    static const std::string& format(std::string& out, int size, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    static const std::wstring& format(std::wstring& out, int size, const wchar_t* fmt, ...);
    // The system's text for the error number code (an errno value here), ending in a line
    // end; false and out unchanged when the system knows no such number.
    static bool errorString(std::string& out, unsigned long code);
    static bool errorString(std::wstring& out, unsigned long code);
    // "name:value".
    std::string setheader(std::string name, std::string value) const;
    // The current time in the HTTP date form, e.g. "Mon, 14 Dec 2026 09:05:01 GMT".
    static const std::string& getGMTTimeString(std::string& out);

    // Digests as 32 lower-case hexadecimal digits.
    static void md5(const char* data, int offset, int length, QString& hex);
    // false and hex unchanged when the file cannot be opened or read to its end.
    static bool fileMd5(const QString& path, QString& hex);
    // hex is empty when the file cannot be opened or read to its end.
    static void fileMd5(const QString& path, std::string& hex);
    // HMAC-SHA1 of data with key: the raw 20 bytes, and their padded standard Base64.
    static const QByteArray& sha1(QByteArray& out, const std::string& key, const std::string& data);
    static const std::string& sha1Base64(std::string& out, const std::string& key, const std::string& data);
    // Base64 with "-" and "_" in place of "+" and "/"; padding stays.
    static const std::string& rawToSafeBase64(std::string& text);
    static const std::string& base64ToSafeBase64(std::string& text);
    // buffer[start + n] ^= key[n % keyLength]; nothing happens for a keyLength below 1.
    static void xorEncrypt(char* buffer, int start, int length, char* key, int keyLength);
    static void xorDecrypt(char* buffer, int start, int length, char* key, int keyLength);
    // Pseudo-random values 0 to 32767 from a generator seeded with the current millisecond.
    // Predictable: never for keys, tokens or anything secret.
    static void randomVector(std::vector<unsigned>& values, int count);
    // length bytes of randomVector values stored little-endian (every third and fourth byte
    // is 0). Predictable, as above.
    static void randomBytes(std::vector<char>& bytes, int length);

    // Reads "key=value" lines into values: "#" starts a comment line, a line without "=" is
    // a key with an empty value, text after a second "=" is dropped, and a later key wins.
    // false when the file is missing or unreadable.
    static bool loadINIConfigFile(const QString& path, QHash<QString, QString>& values);
    static bool getHashStringValue(const QHash<QString, QString>& values, const QString& key, QString& value);
    // A present key that is no decimal number reads as 0.
    static bool getHashIntValue(const QHash<QString, QString>& values, const QString& key, int& value);
    // Collects "--key=value" and "--key" (empty value) arguments; others are ignored.
    static void parseArguments(const QStringList& args, QHash<QString, QString>& values);
    // Replaces each %NAME% by the variable's value; unknown names stay as written. The
    // folder variables LOCALAPPDATA, APPDATA, USERPROFILE, TEMP and TMP fall back to their
    // counterparts here (XDG data and configuration folders, HOME, TMPDIR) when unset.
    static void getEnvironmentString(const std::wstring& in, std::wstring& out);
    // ---- end text ----

    // ---- files, paths, modules, processes ----
    // Paths are in the system's own form: "/" separates folders.

    // Modules and versions
    // Path of the running executable (/proc/self/exe).
    static bool getSelfModulePath(std::wstring& path);
    // Folder of the running executable, without a trailing "/"; dir stays as it was when the path has no "/".
    static bool getSelfModuleDir(std::wstring& dir);
    // File of the module of process processId that contains the address module (a function or
    // variable inside it); a null module names the process's executable.
    static bool getModuleFilePath(qint64 processId, const void* module, std::wstring& path);
    // The "a.b.c.d" version record that the build puts into every program of the project;
    // false, with version untouched, for a file without one.
    static bool getEXEVersion(const QString& exePath, QString& version);
    // getEXEVersion of the application file that Qt reports.
    static bool getSelfExeVersion(QString& version);
    // getEXEVersion of getSelfModulePath.
    static bool getModuleVersion(QString& version);
    static void version(QString& text);

    // Processes and shell
    static constexpr quint32 kUnknownUser = 0xFFFFFFFFu;
    // One running process as the walk sees it.
    struct ProcessEntry
    {
        quint32 processId = 0;
        quint32 parentProcessId = 0;
        std::wstring exeFile;   // the executable's whole file name, e.g. "CorvaneClient.exe"; empty when unknown
        std::wstring exePath;   // its full path; empty when unknown
        quint32 userId = kUnknownUser;  // the real user id the process runs as
    };
    // Calls visit for every process of a snapshot of the whole machine, every user's, by
    // ascending id, until visit answers false.
    static void foreachCurrentProcesses(std::function<bool(ProcessEntry*)> visit);
    // Ends the process at once (SIGKILL); false when it is gone or may not be signalled.
    static bool terminateProcess(quint32 processId);
    // A walk over processes in the manner of foreachCurrentProcesses.
    using ProcessWalk = std::function<void(std::function<bool(ProcessEntry*)>)>;
    // The real user id of this process.
    static quint32 currentUserId();
    // The processes of user userId out of walk (null: the whole machine's), those whose
    // executable lies directly in programDir before the others, each group in walk's order.
    // Programs are looked for and ended by name through it: on a shared machine another user's
    // copy, or another installation's, must never be taken for ours while ours runs.
    static ProcessWalk userProcessWalk(const QString& programDir, ProcessWalk walk = nullptr,
                                       quint32 userId = currentUserId());
    // Ends the first of this user's processes whose executable file name is exeFile, letter case
    // ignored, one in the running program's folder first; false when there was none or it could
    // not be ended.
    static bool endProcessByName(const QString& exeFile);
    // The same over the processes that walk visits, in its order.
    static bool endProcessByName(const QString& exeFile, const ProcessWalk& walk);
    // Opens a folder with the desktop's default handler; ok and the result tell whether it was handed over.
    static bool shellOpenDir(const std::wstring& path, bool& ok);
    // Shows the file selected in the file manager; ok and the result tell whether the file existed.
    static bool shellOpenFile(QString& path, bool& ok);
    // Asks the system to power off; true when it accepted.
    static bool shutdownSystem();

    // Folders and files
    // Walks dir recursively in the order the file system lists it, folders before their contents.
    // onDir answering false skips that folder's contents; either answering false ends the listing of
    // the folder where it was given. Symbolic links are reported to onFile and never followed.
    // A dir ending in "*" lists the entries of its folder that match the pattern. 0, or -1 when dir cannot be listed.
    static int foreachDir(const std::wstring& dir, std::function<bool(const std::wstring&)> onDir,
                          std::function<bool(const std::wstring&)> onFile);
    // Appends every file below dir to files; the result of foreachDir.
    static int listDir(std::vector<std::wstring>& files, const std::wstring& dir);
    // Splits path at its last "/"; both stay as they were when there is none.
    static void splitFilePath(std::wstring& dir, std::wstring& name, const std::wstring& path);
    // Size in bytes, or -1 when the file cannot be opened or is a folder.
    static qint64 getFileSize(const std::string& path);
    // Makes sure a folder stands at path, replacing a file of that name.
    static bool ensureDir(const QString& path);

    // This user's temporary folder. $TMPDIR, read as given (links not resolved), names the
    // temporary folder; unset, the system's (/tmp). A folder of this user that no one else may
    // write to is used itself; any other (shared like /tmp) gets "corvane-<uid>" in it, made 0700
    // on first use. When $TMPDIR is missing, relative, a link, not a folder, another user's (root
    // aside) or has no such folder of ours, "corvane-<uid>" in the system's temporary folder is
    // used instead and one error line says why (once per cause, once logging is set up).
    // False, with path untouched, when there is no folder of ours either way: a link or anything
    // but a folder of this user in that name is never used.
    static bool userTempDir(QString& path);
    // The same within the temporary folder systemTemp, with no fallback.
    static bool userTempDir(const QString& systemTemp, QString& path);
    // Creates path (one level) with mode 0700, or takes the folder there when it is a real folder
    // of this user (no link), closing it to others. False for anything else. Checked and closed
    // through one descriptor, so a link swapped in meanwhile is refused, never followed.
    static bool ensurePrivateDir(const QString& path);
    // The system's temporary folder that userTempDir falls back on; "/tmp" unless set here.
    static void setSystemTempDir(const QString& path);
    // This user's folder for sockets and locks, one for every copy of the program and for
    // scripts/run-desktop alike: $XDG_RUNTIME_DIR when it names (by an absolute path) a real folder
    // of this user with mode 0700; else "corvane-<uid>" in the system's temporary folder, made
    // 0700, whatever $TMPDIR says. The user's name plays no part: a user id without one has a
    // folder too. False, with path untouched, when there is none.
    static bool privateRuntimeDir(QString& path);

    // Configuration and temporary archives
    static void configHome(QString& path);
    static void configPath(QString& path);
    // "Corvane_Temp_{uuid}.zip" in userTempDir; empty when there is none.
    static void newTempZipPath(QString& path);
    // Deletes the files below userTempDir whose path there contains "Corvane_Temp_".
    static void cleanTempZipFiles();
    // ---- end files ----

    // ---- system information ----
    // Read once per process, on first use.
    static const QString& osName();      // the system's name, e.g. "Debian GNU/Linux 12 (bookworm)"
    static const QString& osVersion();   // kernel "major.minor", e.g. "6.1"
    static float cpuMHz();               // processor clock in whole MHz, 0 when unknown
    static qint64 memorySize();          // physical memory in bytes, 0 when unknown
    static const QString& mac();         // first physical hardware address, "AA:BB:CC:DD:EE:FF"; empty when none

    // The tables behind them, for records that other machines report.
    // Windows product name by major.minor version; empty for versions without one.
    static QString windowsName(int major, int minor);
    // "major.minor" of a release text such as "6.1.0-13-amd64"; empty when it starts with no number.
    static QString majorMinorVersion(const QString& release);
    // Whether a hardware address belongs to a virtual machine's adapter.
    static bool isVirtualMachineMac(const QString& address);
    // The first of the addresses (in interface order) that is neither empty, all zeros nor a virtual machine's.
    static QString firstPhysicalMac(const QStringList& addresses);
    // Clock in whole MHz from the text of /proc/cpuinfo; 0 when it names none.
    static float cpuMHzFromCpuInfo(const QString& cpuInfo);
    // ---- end system information ----

    // ---- 7-Zip ----
    // Run 7-Zip (`7zz`, taken from the program folder first, then from PATH) and block until it
    // ends. Callbacks get the percentages 7-Zip prints and a final 100 on success; a packing
    // callback returns false to stop the run. A run that 7-Zip ends with an error gives false.
    static bool sevenZipCompress(const QString& source, const QString& zipPath,
                                 std::function<bool(int percent)> progress);
    static bool sevenZipUnCompress(const QString& archive, const QString& outDir,
                                   std::function<void(int percent)> progress);
    static bool sevenZipUnCompressEx(const QString& archive, const QString& outDir,
                                     std::function<void(int percent)> progress);
    static bool sevenZipCompress(const std::string& source, const std::string& zipPath,
                                 std::function<bool(int percent)> progress);
    static bool sevenZipUnCompress(const std::string& archive, const std::string& outDir,
                                   std::function<void(int percent)> progress);
    // Lists archive with 7-Zip and tells whether unpacking it would keep every entry inside the
    // destination: no absolute path, no ".." step, no symbolic or hard link. False also when the
    // archive cannot be listed; offending then names the first entry refused (empty for a listing
    // failure).
    static bool sevenZipEntriesStayInside(const QString& archive, QString& offending);
    // ---- end 7-Zip ----
};

// ==== HTTP ====
class QFile;
class QHttpPart;
class QNetworkAccessManager;
class QNetworkReply;

// GET, POST and resumable file downloads through an access manager of its own, reported by
// signals on the thread that created the object; and a multipart form post through a manager
// the caller supplies. Every operation returns as soon as the request is issued.
class UTILS_EXPORT NetworkUtil final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(NetworkUtil)

public:
    // Form fields in the order they are sent.
    using TextFields = std::vector<std::pair<std::string, std::string>>;
    using FileFields = std::vector<std::pair<std::string, QFile*>>;

    explicit NetworkUtil(QObject* parent = nullptr);
    ~NetworkUtil() override;

    void httpGetData(const QUrl& url);
    void httpPostData(const QUrl& url, const QByteArray& data);
    // Resumes after what `file` already holds. The caller opens `file` for writing without
    // truncating it and keeps it until downloadResult or cancel arrives.
    void httpDownloadFile(const QUrl& url, QFile* file);
    // Safe from any thread; the object stays cancelled for good.
    void cancelTask();

    // A download request that fails without writing anything is tried again up to
    // `maxRetries` times, the pause doubling from `firstPause`; a request that stalls for
    // `stallTimeout` counts as failed. A request that wrote bytes resumes at once.
    // By default: 5 more tries, 1 s first pause, 60 s stall.
    void setDownloadRetryPolicy(int maxRetries, std::chrono::milliseconds firstPause,
                                std::chrono::milliseconds stallTimeout);

    static QHttpPart& buildTextPart(QHttpPart& part, const std::string& name,
                                    const std::string& value, bool hidden);
    static QHttpPart& buildFilePart(QHttpPart& part, const std::string& contentType,
                                    const std::string& name, QFile* file);
    // Posts a multipart/form-data body: the text fields, then the files, each in the caller's
    // order. The files (heap objects, opened for reading) belong to the request from the call
    // on and are deleted after `done`. `done` runs exactly once on the manager's thread with
    // the network error code (0 on success) and the response body; the caller keeps `manager`
    // alive until then.
    static void postHttpMultiForm(QNetworkAccessManager& manager, const std::string& url,
                                  const TextFields& fields, const FileFields& files,
                                  std::function<void(int errorCode, const std::string& body)> done);

signals:
    void getResult(QString text, int errorCode, QString errorStr);
    void getProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void postResult(QString text, int errorCode, QString errorStr);
    void postProgress(qlonglong bytesSent, qlonglong bytesTotal);
    void downloadResult(int errorCode, QString errorStr);
    void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void cancel();

private:
    struct Context;
    struct DownloadChain;

    void httpRequest(QNetworkReply* reply, bool isGet);
    void httpDownloadRange(const std::shared_ptr<DownloadChain>& chain, qint64 start, qint64 end);
    void judgeDownloadAnswer(DownloadChain& chain, QNetworkReply* reply);
    void writeDownloadBody(DownloadChain& chain, QNetworkReply* reply);
    static void restartDownloadFile(DownloadChain& chain);
    void handleHttpDownloadRange(const std::shared_ptr<DownloadChain>& chain, QNetworkReply* reply);

    std::shared_ptr<Context> d;
};
// ==== end HTTP ====
