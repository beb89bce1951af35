// The program's full process id and a process descriptor for it, learned from the kernel
// while tapline, whose only child it is, still holds it.
#pragma once

#include <sys/types.h>

#include "tapclient/session.h"

constexpr int NO_DESCRIPTOR = -1; // a kernel without pidfd_open(2): the id alone is known

struct known_program {
    pid_t pid; // also its process group's and its session's id
    int pidfd; // NO_DESCRIPTOR without process descriptors
};

// The program as learned: 0 with *program set; -1 with errno EAGAIN while it is not known,
// or ESRCH when it is known to be gone before it could be learned.
[[nodiscard]] int known_program_of(const tap_session *session, known_program *program);

// The same, learning it first when it is not known: the child of tapline whose id has
// `low_bits` as its low 16 bits (ANY_LOW_BITS before the start record). A candidate found in
// /proc is taken with a process descriptor and only then checked to be tapline's child:
// tapline starts no other, so a descriptor so checked holds the program. Lock-free and
// made of system calls alone, for a signal handler. ESRCH when tapline has no child.
[[nodiscard]] int learn_program(tap_session *session, int low_bits, known_program *program);

// As the start record comes, carrying `value`: learns the program, or notes that tapline
// has reaped it already, for the program's id is then lost.
void learn_program_at_start(tap_session *session, int value);

// Whether the program is known to have ended: its exit record or an error record has been
// read, or, once it is learned, its descriptor (without one, tapline's parentage) shows it
// gone. A program not yet learned has not. Lock-free and made of system calls alone.
bool program_has_ended(const tap_session *session);

// Closes the program's descriptor, when the session is finished.
void forget_program(tap_session *session);
