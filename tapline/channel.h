// The record channel, descriptor 1, as the editor hands it over: it may be non-blocking, a
// socket, or shared with standard error, and its reader may go away at any moment.
#pragma once

struct output_batch;
struct error_batch;

// Sends one record whole. When it cannot be sent the stream can no longer reach the
// editor: the child is hung up and tapline ends at once with status 141, as if the
// write had killed it; an error other than EPIPE is also named on standard error.
void send_record(const void *record, int length);

// Sends every record of a batch whole, in one write when the channel takes it all, and
// otherwise in as few as it takes; when it cannot, as send_record.
void send_batch(output_batch *batch);
void send_error_batch(error_batch *batch);

// The channel watched with no event asked for: poll(2) reports `revents` on it only once its
// reader has gone, or it is no descriptor; tapline ends as for a failed send.
[[noreturn]] void channel_gone(short revents);

// The control input has ended between records: the editor's side of the link has gone, and
// tapline ends as when the channel is lost.
[[noreturn]] void control_gone();

// "tapline: WHAT: REASON" (or "tapline: WHAT" when `reason` is null), and `text` as it
// stands, on standard error; neither when standard error is the channel itself, where nothing
// may follow the records.
void write_reason(const char *what, const char *reason);
void write_plain(const char *text);
