// Stand-in for the main client window program: records the arguments it was started with and
// stays up until it is ended. The restore-window message will reach it here as well.

#include "PeerRecord.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return peer::runUntilEnded(app);
}
