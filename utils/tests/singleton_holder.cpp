// Holds a SingletionMode for the tests of another process: prints "taken" or "free" for the
// name in argv[1] and keeps holding it until standard input closes.
#include "utils.h"

#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }
    SingletionMode guard(QString::fromUtf8(argv[1]).toStdWString());
    std::cout << (guard.inSingletionMode() ? "taken" : "free") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
