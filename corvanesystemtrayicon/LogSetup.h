#pragma once
// glog for the whole process: one file series per severity in the program's log folder, no
// buffering, 10 MB files, every line echoed to standard error. The libraries loaded into the
// program log through the same glog and never set it up themselves. Qt's messages go to the same
// files at their own levels while the object lives: debug lines to the INFO file only, marked
// "D", so the terminal shows what a user needs and the log keeps the rest.

#include <QString>

#include <string>

class LogSetup final
{
public:
    static constexpr const char* kPrefix = "CorvaneSystemTrayIcon";

    LogSetup(int argc, char** argv, const std::string& folder, const std::string& prefix);
    ~LogSetup();

    // The mark of a Qt debug line in the INFO file, where glog writes I, W, E and F.
    static constexpr char kDebugMark = 'D';

    LogSetup(const LogSetup&) = delete;
    LogSetup& operator=(const LogSetup&) = delete;

    // Keeps the previous run's folder as <logDir>Bak (dropping the one before) and starts an
    // empty logDir. Nothing is checked: glog copes with a destination it cannot use.
    static void rotateFolder(const QString& logDir);
    // The executable's folder followed by "/log", as glog wants it.
    static std::string folder();

    // For a copy that only hands over to the running one and ends: no log files, its warnings and
    // errors on standard error, its information lines nowhere, so a second start leaves the
    // terminal quiet unless it fails. In place of the object, never beside it.
    static void toStandardErrorOnly(const char* program);
};
