// temporaries.h - the temporary files that outputs are written to, and
// their removal when the program is ended by a signal.
#ifndef MORVELTA_TOOL_TEMPORARIES_H
#define MORVELTA_TOOL_TEMPORARIES_H

#include <string>

namespace morvelta {

// Blocks the signals that end a process by default and are not the sign
// of a crash (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, the real-time signals) in
// every thread, and takes them on a thread of its own, which removes every
// registered temporary file and then lets the signal end the program as
// usual. Call it first in main, before any other thread exists: threads
// inherit the blocked set. SIGKILL cannot be caught, nor can the signals of
// a crash be handled safely: they may leave a temporary behind, named
// .NAME.morvelta-tmp-XXXXXX beside the output NAME.
void StartSignalThread();

// Creates an empty temporary file for the output path, in path's
// directory, registered for removal on a signal; returns its descriptor
// and its name in tmp, or -1 with the errno value in code (EINTR once a
// signal is being handled: no new temporary is made then).
int CreateTemporary(const std::string &path, std::string &tmp, int &code);

// Unregisters tmp after it has been renamed into place or removed.
void ForgetTemporary(const std::string &tmp);

}  // namespace morvelta

#endif
