// Waits to be ended, so that tests can find it among the running processes and end it.
// It ends by itself after a while, so that a failed test leaves nothing behind.
// Started by root with a user id as its argument, it first becomes that user: another user's
// process, as a shared machine has them.
#include <cstdlib>

#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    alarm(120);
    if (argc > 1) {
        const auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
        if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
            return 3;
    }
    for (;;)
        pause();
}
