#pragma once
// Runs this process out of descriptors for a while: its limit of open descriptors is lowered so that
// only `spare` more can be opened, and put back when the spell goes.

#include <QtGlobal>

#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>

class DescriptorSpell final
{
public:
    explicit DescriptorSpell(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int lowestFree = 0;
        while (::fcntl(lowestFree, F_GETFD) != -1 || errno != EBADF)
            ++lowestFree;
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(lowestFree + spare);
        m_on = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorSpell() { end(); }
    Q_DISABLE_COPY(DescriptorSpell)

    bool on() const { return m_on; }
    void end()
    {
        if (m_on)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
        m_on = false;
    }

private:
    rlimit m_saved{};
    bool m_on = false;
};
