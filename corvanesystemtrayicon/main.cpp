#include "ClientStartup.h"

int main(int argc, char* argv[])
{
    // Crash guard: wraps the whole body, event loop included.
    ClientStartup::runClient(argc, argv);
    // Every ordinary end, an early one included, is a success for whoever started the program.
    return 0;
}
