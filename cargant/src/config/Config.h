#pragma once
// The program folder, the development flag and the deployment's settings file beside the program.
#include <string>

namespace config {

struct KeyPair {
    std::string ak;
    std::string sk;
};

// Values the deployment supplies in cargant.json beside the program; every key is spelled here only.
struct Settings {
    KeyPair aliKeys;
    KeyPair awsKeys;
    KeyPair txKeys;
    int retryPauseMs = 2000;
    std::string caBundle; // empty: the system's CA store
    std::string txPublicDomain = "myqcloud.com"; // host[:port] under which COS bucket hosts are named
    struct SelfTest {
        std::string region, bucket, localFile, objectName;
    } selfTest;
};

// Settles ApplicationDirPath (the folder of the running executable, "." when unknown) and isDev.
void Init();
// For tests: a program folder of their choosing.
void InitWithDir(const std::string &dir);
const std::string &ApplicationDirPath();
bool IsDev();

// Reads the settings file; a missing file gives the defaults, a broken one is reported in warning.
Settings LoadSettings(const std::string &path, std::string *warning);
const Settings &GetSettings();
void SetSettings(const Settings &settings);
std::string SettingsPath();

} // namespace config
