// Runs the translator over arbitrary bytes in memory (the memory streams of
// tests/memory_streams.cpp, its warnings in a memory file). Beyond the sanitizers' checks: the
// run never fails on memory streams, its status is the number of "cannot find" warnings held
// at 255, and how the reads happen to split the input does not show in what comes out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "bindtab/translator.h"
#include "tests/memory_streams.h"

namespace {

constexpr char UNRESOLVED[] = "Warning: cannot find command \"";

struct run {
    std::vector<char> out;
    std::vector<char> err;
    translation result;
};

run translate_bytes(const std::uint8_t *data, std::size_t size, std::size_t chunk)
{
    memory_input in{reinterpret_cast<const char *>(data), size, chunk, 0, 0};
    // No piece comes out longer than a slot line, and no piece is empty.
    run r{std::vector<char>(80 * size + 4096), {}, {}};
    memory_output out{r.out.data(), r.out.size(), 0};
    int err = memfd_create("bindtab_fuzz", MFD_CLOEXEC);
    if (err == -1)
        std::abort();
    translate(memory_source(&in), memory_sink(&out), err, &r.result);
    r.out.resize(out.used);
    off_t warned = lseek(err, 0, SEEK_END);
    r.err.resize(static_cast<std::size_t>(warned));
    if (warned > 0 && pread(err, r.err.data(), r.err.size(), 0) != warned)
        std::abort();
    close(err);
    return r;
}

std::uint64_t unresolved_warnings(const std::vector<char> &text)
{
    std::uint64_t count = 0;
    std::size_t line = 0;
    while (line < text.size()) {
        const void *newline = std::memchr(text.data() + line, '\n', text.size() - line);
        std::size_t end =
            newline != nullptr
                ? static_cast<std::size_t>(static_cast<const char *>(newline) - text.data())
                : text.size();
        if (end - line >= sizeof UNRESOLVED - 1 &&
            std::memcmp(text.data() + line, UNRESOLVED, sizeof UNRESOLVED - 1) == 0)
            count++;
        line = end + 1;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    run whole = translate_bytes(data, size, size > 0 ? size : 1);
    if (whole.result.read_errno != 0 || whole.result.write_errno != 0)
        std::abort();
    std::uint64_t warnings = unresolved_warnings(whole.err);
    if (warnings != whole.result.unresolved)
        std::abort();
    int expected = warnings >= STATUS_MAX_COUNT ? STATUS_MAX_COUNT : static_cast<int>(warnings);
    if (translation_status(&whole.result) != expected)
        std::abort();

    run bits = translate_bytes(data, size, 7);
    if (bits.out != whole.out || bits.err != whole.err ||
        bits.result.unresolved != whole.result.unresolved)
        std::abort();
    return 0;
}
