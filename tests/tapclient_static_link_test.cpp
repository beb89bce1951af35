// An editor linked with the static library, whose own functions bear names that the library's
// internals bear too: a plain one, and an inline one whose address is taken, so that it is
// emitted out of line in a COMDAT group. Each side must keep its own, and the link succeed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tapclient/tapclient.h"
#include "tests/tapclient_records.h"
#include "tests/tapclient_streams.h"

// The editor's own, meaning something else than the library's functions of these names.
int write_all(int, const void *, std::size_t)
{
    return -2;
}

inline std::int16_t get_field(const unsigned char *)
{
    return -3;
}

std::int16_t (*volatile editor_field)(const unsigned char *) = get_field;

TEST(TapclientStaticLink, TheEditorsNamesAndTheLibrarysStayApart)
{
    const std::string stream = start_rec(7, 1234) + data_rec(7, "hi") + exit_rec(7, 3);
    tap_reader *reader = tap_reader_new();
    ASSERT_NE(reader, nullptr);
    std::vector<seen_record> records;
    EXPECT_EQ(tap_reader_feed(reader, stream.data(), stream.size(), collect_record, &records), 0);
    EXPECT_EQ(tap_reader_end(reader), 0);
    tap_reader_free(reader);
    const std::vector<seen_record> expected = {
        {TAP_START, 7, 1234, ""}, {TAP_OUTPUT, 7, 0, "hi"}, {TAP_EXIT, 7, 3, ""}};
    EXPECT_EQ(records, expected);

    // A session's code is linked too, and with it the library's own descriptor I/O.
    EXPECT_EQ(tap_session_fd(nullptr), -1);

    const unsigned char field[2] = {1, 0};
    EXPECT_EQ(editor_field(field), -3);
    EXPECT_EQ(write_all(-1, field, sizeof field), -2);
}
