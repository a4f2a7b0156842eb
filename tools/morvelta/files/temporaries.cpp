// temporaries.cpp - see temporaries.h.
//
// Why a thread and not a signal handler: a handler runs while the other
// threads go on, so a job could create a temporary after the handler has
// looked at the list, and the process would die with it on disk. Here the
// signal thread takes the list's lock and keeps it until the process is
// gone; creating a temporary takes the same lock and refuses once a signal
// has come, so every temporary is either removed or never made.
#include "files/temporaries.h"

#include "files/io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace morvelta {

namespace {

std::mutex registryMutex;
std::vector<std::string> registry;   // guarded by registryMutex
bool dying = false;                  // guarded by registryMutex

sigset_t TerminatingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU})
        sigaddset(&set, s);
#ifdef SIGPOLL
    sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
    sigaddset(&set, SIGSTKFLT);
#endif
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
        sigaddset(&set, s);
    return set;
}

[[noreturn]] void EndWith(int signal)
{
    {
        // Kept locked: no job may make another temporary from here on.
        registryMutex.lock();
        dying = true;
        for (const std::string &name : registry)
            ::unlink(name.c_str());
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::raise(signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Only reached if the signal does not end the process after all.
    ::_exit(128 + signal);
}

// The longest file name most file systems take.
constexpr size_t kNameMax = 255;
const char kTemporaryTag[] = ".morvelta-tmp-XXXXXX";

}  // namespace

void StartSignalThread()
{
    const sigset_t set = TerminatingSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] {
            for (;;) {
                int signal = 0;
                if (::sigwait(&set, &signal) == 0)
                    EndWith(signal);
            }
        }).detach();
    } catch (...) {
        // No thread: the signals keep their default action, as before.
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

int CreateTemporary(const std::string &path, std::string &tmp, int &code)
{
    const size_t slash = path.rfind('/');
    const std::string directory = DirectoryOf(path);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name near the limit still gets a temporary beside it.
    const size_t room = kNameMax - 1 - (sizeof kTemporaryTag - 1);
    if (base.size() > room)
        base.resize(room);
    std::string name = directory + "/." + base + kTemporaryTag;
    std::lock_guard<std::mutex> lock(registryMutex);
    if (dying) {
        code = EINTR;
        return -1;
    }
    try {
        registry.reserve(registry.size() + 1);
    } catch (...) {
        code = ENOMEM;
        return -1;
    }
    const int fd = ::mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        code = errno;
        return -1;
    }
    tmp = name;
    registry.push_back(name);
    return fd;
}

void ForgetTemporary(const std::string &tmp)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    for (size_t i = 0; i < registry.size(); i++) {
        if (registry[i] == tmp) {
            registry.erase(registry.begin() + long(i));
            return;
        }
    }
}

}  // namespace morvelta
