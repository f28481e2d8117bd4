// The transfer program's entry: one job per run, reported on standard output; the exit code is always 0.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/CmdParse.h"
#include "config/Config.h"
#include "logger/Crash.h"
#include "logger/Logger.h"
#include "logic/Downloader.h"
#include "logic/OssDownloader.h"
#include "logic/Uploader.h"
#include "service/Factory.h"
#include "output/Output.h"
#include "utils/FileUtils.h"
#include "utils/HttpClient.h"
#include "utils/TimeText.h"

namespace {

void verOut()
{
    char buf[4096];
    // readlink writes no terminating NUL, so the path string is built from the returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        logger::Warning("get executable file path error:", fileutils::SystemError(errno));
        return;
    }
    const std::string exe(buf, static_cast<size_t>(n));
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) {
        logger::Warning("get executable info error:", "stat " + exe + ": " + fileutils::SystemError(errno));
        return;
    }
    // The executable's modification time, formatted in local time, is reported as the build time.
    logger::Info("Build time:", timetext::Local(st.st_mtime, "%Y-%m-%d %H:%M:%S"));
}

std::shared_ptr<Uploader> makeUploader(const executeConfig &c)
{
    // Each upload setting is copied; Mode, Url and SavePath are not passed to the uploader.
    auto u = std::make_shared<Uploader>();
    u->Vendor = c.Platform;
    u->Ak = c.Ak;
    u->Sk = c.Sk;
    u->Endpoint = c.Endpoint;
    u->Bucket = c.Bucket;
    u->Region = c.Region;
    u->LocalFile = c.LocalFile;
    u->ObjectName = c.ObjectName;
    u->RecordFile = c.RecordFile;
    return u;
}

void uploadImpl(const executeConfig &c)
{
    // A none Error means success, so !err is the success flag handed to the result line.
    const Error err = makeUploader(c)->Execute();
    output::ResultOutput(!err, err);
}

void downloadImpl(const executeConfig &c)
{
    Downloader d;
    d.Url = c.Url;
    d.SavePath = c.SavePath;
    const Error err = d.Execute();
    output::ResultOutput(!err, err);
}

void ossDownloadImpl(const executeConfig &c)
{
    auto d = std::make_shared<OssDownloader>();
    d->Vendor = c.Platform;
    d->Ak = c.Ak;
    d->Sk = c.Sk;
    d->Endpoint = c.Endpoint;
    d->Region = c.Region;
    d->RecordFile = c.RecordFile;
    const Error err = d->Execute();
    output::ResultOutput(!err, err);
}

void mainImpl(int argc, char **argv)
{
    executeConfig c;
    // argv is copied whole, program path included, since parse expects three entries. A parse
    // failure still produces a result line.
    if (Error err = c.parse(std::vector<std::string>(argv, argv + argc))) {
        output::ResultOutput(false, err);
        return;
    }
    // A Mode other than these three ends the run with no job and no result line.
    if (c.Mode == "upload")
        uploadImpl(c);
    else if (c.Mode == "download")
        downloadImpl(c);
    else if (c.Mode == "ossDownload")
        ossDownloadImpl(c);
}

// Developer self-test: one COS download with the default keys and the values of the settings file;
// no result line.
void test()
{
    const config::Settings::SelfTest &t = config::GetSettings().selfTest;
    if (t.bucket.empty() || t.objectName.empty() || t.localFile.empty()) {
        logger::Error("Self-test settings missing in:", config::SettingsPath());
        return;
    }
    // The service is built with empty keys, the settings' region and vendor "Tx". The download
    // runs only if the service was created.
    auto [service, err] = GetService("", "", "", t.region, "Tx");
    if (!err)
        err = service->DownloadFile(t.bucket, t.objectName, t.localFile);
    logger::Info("Self-test result:", err);
}

} // namespace

int main(int argc, char **argv)
{
    // A caller that closes its end of standard output must not end the run mid-transfer.
    std::signal(SIGPIPE, SIG_IGN);
    // Init must run first, because the log folder and the settings path both derive from the
    // program folder it sets.
    config::Init();
    logger::Open(config::ApplicationDirPath(), config::IsDev());
    std::string warning;
    config::SetSettings(config::LoadSettings(config::SettingsPath(), &warning));
    if (!warning.empty())
        logger::Warning("Settings file error:", warning);
    // The CA bundle is read from the settings just installed, so SetSettings has to come before
    // this call.
    http::GlobalInit();
    http::SetCaBundle(config::GetSettings().caBundle);
    output::Start();

    try {
        // An exception from the job is logged as a crash with its stack, and the process still
        // ends with exit code 0.
        verOut();
        if (argc >= 2 && std::string(argv[1]) == "test")
            test();
        else
            mainImpl(argc, argv);
    } catch (const std::exception &e) {
        crash::Log(e.what());
    } catch (...) {
        crash::Log("unknown exception");
    }
    // Batch workers may still run after a failure: end without destroying what they use.
    std::_Exit(0);
}
