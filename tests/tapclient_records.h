// What the library's suites keep of each record handed out, and the callback that keeps it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tapclient/tapclient.h"

struct seen_record {
    tap_record_kind kind;
    int sender;
    int value;
    std::string data;
    bool operator==(const seen_record &) const = default;
};

void PrintTo(const seen_record &record, std::ostream *os);

// A tap_record_fn: appends the record to the std::vector<seen_record> at `context`.
void collect_record(const tap_record *record, void *context);

// The data of the records of `kind`, joined.
std::string joined_of(const std::vector<seen_record> &records, tap_record_kind kind);

// The data of the output records, joined.
std::string joined_output(const std::vector<seen_record> &records);
