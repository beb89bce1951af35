// The ways the readers' suites cut an input into feeds: whole, a byte at a time, and in two at
// each offset.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Each way is the offsets the feeds end at before the last one.
inline std::vector<std::vector<size_t>> feed_cuts(size_t size)
{
    std::vector<std::vector<size_t>> all{{}, {}};
    for (size_t i = 1; i < size; ++i)
        all[1].push_back(i);
    for (size_t i = 0; i <= size; ++i)
        all.push_back({i});
    return all;
}

// Calls feed(bytes, size) for the pieces of `input` that end at each of `cuts`, then the rest.
template <class Feed>
void feed_in_pieces(const std::string &input, const std::vector<size_t> &cuts, Feed feed)
{
    size_t at = 0;
    for (size_t end : cuts) {
        feed(input.data() + at, end - at);
        at = end;
    }
    feed(input.data() + at, input.size() - at);
}
