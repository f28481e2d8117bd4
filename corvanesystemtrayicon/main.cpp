#include "ClientStartup.h"
#include "CrashGuard.h"

int main(int argc, char* argv[])
{
    // The crash guard wraps the whole body, event loop included.
    CrashGuard::run([&] { return ClientStartup::runClient(argc, argv); });
    // Every ordinary end, an early one included, is a success for whoever started the program.
    return 0;
}
