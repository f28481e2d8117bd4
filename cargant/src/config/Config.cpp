/*
 * Keeps the program folder, the development flag and the loaded settings in file-level state. Init
 * derives the folder from the running executable's link. LoadSettings reads cargant.json into a
 * Settings value, which SetSettings stores and GetSettings hands out by reference. SettingsPath
 * names the file inside whatever folder is current, "." until Init runs.
 */
#include "config/Config.h"

#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "utils/FileUtils.h"

namespace config {

namespace {
std::string g_dir = ".";
bool g_dev = false;
Settings g_settings;

bool endsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string stringAt(const nlohmann::json &obj, const char *key)
{
    auto it = obj.find(key);
    // A missing key or a value of another type yields an empty string, so {"Ak": 5} reads as "".
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

KeyPair keysAt(const nlohmann::json &keys, const char *vendor)
{
    auto it = keys.find(vendor);
    if (it == keys.end() || !it->is_object())
        return {};
    return {stringAt(*it, "Ak"), stringAt(*it, "Sk")};
}
} // namespace

void InitWithDir(const std::string &dir)
{
    g_dir = dir;
    // This is a suffix test: for "/opt/app/bin" the flag is true.
    g_dev = endsWith(g_dir, "bin");
}

void Init()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    InitWithDir(n > 0 ? fileutils::FolderOf(std::string(buf, static_cast<size_t>(n))) : std::string("."));
}

const std::string &ApplicationDirPath() { return g_dir; }
bool IsDev() { return g_dev; }

std::string SettingsPath() { return g_dir + "/cargant.json"; }

Settings LoadSettings(const std::string &path, std::string *warning)
{
    Settings s;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives the defaults with no warning.
    if (!in)
        return s;
    std::stringstream text;
    text << in.rdbuf();
    // Parsing runs without exceptions, so malformed text gives a discarded value instead of
    // throwing.
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        if (warning)
            *warning = "not a JSON object: " + path;
        return s;
    }
    // A vendor entry that is missing or not an object leaves both of its keys empty.
    if (auto keys = doc.find("DefaultKeys"); keys != doc.end() && keys->is_object()) {
        s.aliKeys = keysAt(*keys, "Ali");
        s.awsKeys = keysAt(*keys, "Aws");
        s.txKeys = keysAt(*keys, "Tx");
    }
    if (auto pause = doc.find("RetryPauseMs"); pause != doc.end()) {
        // Read as any wider number, a value beyond an int would wrap, to a negative pause even.
        if (pause->is_number_integer() && *pause >= 0 && *pause <= std::numeric_limits<int>::max())
            s.retryPauseMs = pause->get<int>();
        else if (warning)
            *warning = "RetryPauseMs is no whole number of milliseconds from 0 to " +
                std::to_string(std::numeric_limits<int>::max()) + ": " + pause->dump().substr(0, 64) + " in " + path;
    }
    s.caBundle = stringAt(doc, "CaBundle");
    // An empty or missing TxPublicDomain keeps the default.
    if (const std::string domain = stringAt(doc, "TxPublicDomain"); !domain.empty())
        s.txPublicDomain = domain;
    // Each missing SelfTest key stays empty, which test() treats as missing settings.
    if (auto t = doc.find("SelfTest"); t != doc.end() && t->is_object()) {
        s.selfTest = {stringAt(*t, "Region"), stringAt(*t, "Bucket"), stringAt(*t, "LocalFile"),
                      stringAt(*t, "ObjectName")};
    }
    return s;
}

const Settings &GetSettings() { return g_settings; }
// The settings are stored by copy; references obtained from GetSettings see the new values
// afterwards.
void SetSettings(const Settings &settings) { g_settings = settings; }

} // namespace config
