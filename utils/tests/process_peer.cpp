// Waits to be ended, so that tests can find it among the running processes and end it.
// It ends by itself after a while, so that a failed test leaves nothing behind.
#include <unistd.h>

int main()
{
    alarm(120);
    for (;;)
        pause();
}
