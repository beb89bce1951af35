// The child's stops and continues, by anyone, sent as stopped and continued records. The
// child's process descriptor reports only its end: a stop is learnt from SIGCHLD.
#pragma once

#include <sys/types.h>

struct child_end;

struct job_events {
    int fd = -1;             // a signalfd for SIGCHLD; -1: no events are sent
    bool shares_end = false; // the same descriptor tells of the child's end
    int last_sent = 0;       // the kind of the last event sent, 0 before the first
};

// Watches for the stops and continues of the child of `end`, through its SIGCHLD signalfd
// where it has one (which this then drains alone), else through one of its own. Returns 0, or
// -1 with errno set.
int watch_job_events(job_events *events, child_end *end);

// Sends a stopped record, with the signal, or a continued record for each change that SIGCHLD
// told of, and for the one the child is in now. The query never reaps, nor takes an end.
void send_job_events(job_events *events, const child_end *end, long sender);
