#pragma once
// glog for the whole process: one file series per severity in the program's log folder, no
// buffering, 10 MB files, every line echoed to standard error. The libraries loaded into the
// program log through the same glog and never set it up themselves.

#include <QString>

#include <string>

class LogSetup final
{
public:
    static constexpr const char* kPrefix = "CorvaneSystemTrayIcon";

    LogSetup(int argc, char** argv, const std::string& folder, const std::string& prefix);
    ~LogSetup();

    LogSetup(const LogSetup&) = delete;
    LogSetup& operator=(const LogSetup&) = delete;

    // Keeps the previous run's folder as <logDir>Bak (dropping the one before) and starts an
    // empty logDir. Nothing is checked: glog copes with a destination it cannot use.
    static void rotateFolder(const QString& logDir);
    // The executable's folder followed by "/log", as glog wants it.
    static std::string folder();
};
