// One large read buffer per thread that pumps, found through a thread-specific key: a session
// may be pumped from any thread, one session per thread, so the buffer is never shared between
// threads; within a thread, a pump nested in a callback reads into a small buffer of its own.
#include "tapclient/pump_buffer.h"

#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

#include "common/best_effort.h"

struct thread_buffer {
    bool lent;
    unsigned char bytes[PUMP_BUDGET_BYTES];
};

namespace {

pthread_once_t key_made = PTHREAD_ONCE_INIT;
pthread_key_t buffer_key;
bool have_key = false;

void free_buffer(void *buffer)
{
    std::free(buffer);
}

// The key's destructor runs at each pumping thread's end, which may come after the editor has
// unloaded the object this library is linked into (a plugin that holds the static library):
// that object is kept loaded from here on, as the shared library is by its link.
void keep_loaded()
{
    Dl_info found{};
    if (dladdr(&buffer_key, &found) == 0 || found.dli_fname == nullptr)
        return;
    // RTLD_NOLOAD: only an object already loaded is looked up, the program itself not found.
    void *self = dlopen(found.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (self != nullptr)
        best_effort(dlclose(self));
}

void make_key()
{
    have_key = pthread_key_create(&buffer_key, free_buffer) == 0;
    if (have_key)
        keep_loaded();
}

// The calling thread's buffer, made at its first use; nullptr without memory or a key.
thread_buffer *own_buffer()
{
    best_effort(pthread_once(&key_made, make_key));
    if (!have_key)
        return nullptr;
    auto *buffer = static_cast<thread_buffer *>(pthread_getspecific(buffer_key));
    if (buffer != nullptr)
        return buffer;
    buffer = static_cast<thread_buffer *>(std::malloc(sizeof(thread_buffer)));
    if (buffer == nullptr)
        return nullptr;
    buffer->lent = false;
    if (pthread_setspecific(buffer_key, buffer) != 0) {
        std::free(buffer);
        return nullptr;
    }
    return buffer;
}

} // namespace

pump_buffer borrow_pump_buffer(unsigned char *nested)
{
    thread_buffer *buffer = own_buffer();
    if (buffer == nullptr || buffer->lent)
        return pump_buffer{nested, PUMP_NESTED_BYTES, nullptr};
    buffer->lent = true;
    return pump_buffer{buffer->bytes, sizeof buffer->bytes, buffer};
}

void give_back_pump_buffer(const pump_buffer *buffer)
{
    if (buffer->lent != nullptr)
        buffer->lent->lent = false;
}
