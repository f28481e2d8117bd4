// Holds a SingletionMode for the tests of another process: prints "taken" or "free" for the
// name in argv[1] and keeps holding it until standard input closes. argv[2], when given, is the
// system's temporary folder, where the guard falls back without a runtime folder of the user's own.
#include "utils.h"

#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s NAME [SYSTEM_TEMP]\n", argv[0]);
        return 2;
    }
    if (argc == 3)
        Utils::setSystemTempDir(QString::fromLocal8Bit(argv[2]));
    SingletionMode guard(QString::fromUtf8(argv[1]).toStdWString());
    std::cout << (guard.inSingletionMode() ? "taken" : "free") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
