#include "tapline/error_relay.h"

#include <cerrno>
#include <unistd.h>

#include "tapline/channel.h"
#include "tapline/relay.h"

bool take_error_read(error_relay *errors)
{
    ssize_t got;
    do
        got = read(errors->fd, errors->area.data, static_cast<std::size_t>(errors->read_bytes));
    while (got == -1 && errno == EINTR);
    if (got > 0) {
        int count = static_cast<int>(got);
        if (!errors->keep_cr)
            blank_each_block(errors->area.data, count);
        error_batch batch;
        if (error_batch_of(&batch, &errors->area, errors->sender, count) != -1)
            send_error_batch(&batch);
        errors->taken += static_cast<uint64_t>(count);
        return count == errors->read_bytes;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        errors->open = false;
    return false;
}

void count_errors_at_end(error_relay *errors)
{
    int waiting = errors->fd != -1 ? bytes_waiting(errors->fd) : 0;
    errors->at_end = errors->taken + static_cast<uint64_t>(waiting);
}

bool errors_done(const error_relay *errors)
{
    return errors->fd == -1 || !errors->open || errors->taken >= errors->at_end;
}
