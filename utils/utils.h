#pragma once
// The utility library: thread and synchronisation handles, text and hashing, files and
// processes, system information, 7-Zip wrappers and the HTTP class.

#include "utils_global.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// ==== Threads and synchronisation handles ====
// ==== end threads ====

struct UTILS_EXPORT Utils
{
    // ---- handles ----
    // ---- end handles ----

    // ---- text, encodings, hashing, key-value parsing ----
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
    // One running process as the walk sees it.
    struct ProcessEntry
    {
        quint32 processId = 0;
        quint32 parentProcessId = 0;
        std::wstring exeFile;   // the executable's whole file name, e.g. "CorvaneClient.exe"; empty when unknown
        std::wstring exePath;   // its full path; empty when unknown
    };
    // Calls visit for every process of a snapshot, by ascending id, until visit answers false.
    static void foreachCurrentProcesses(std::function<bool(ProcessEntry*)> visit);
    // Ends the process at once (SIGKILL); false when it is gone or may not be signalled.
    static bool terminateProcess(quint32 processId);
    // Ends the first process whose executable file name is exeFile, letter case ignored;
    // false when there was none or it could not be ended.
    static bool endProcessByName(const QString& exeFile);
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

    // Configuration and temporary archives
    static void configHome(QString& path);
    static void configPath(QString& path);
    static void newTempZipPath(QString& path);
    // Deletes the files below the temporary folder whose path there contains "Corvane_Temp_".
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
    // ---- end 7-Zip ----
};

// ==== HTTP ====
// ==== end HTTP ====
