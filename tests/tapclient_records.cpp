#include "tests/tapclient_records.h"

#include <gtest/gtest.h>

void PrintTo(const seen_record &record, std::ostream *os)
{
    *os << "{kind " << record.kind << ", sender " << record.sender << ", value " << record.value
        << ", " << record.data.size() << " bytes}";
}

void collect_record(const tap_record *record, void *context)
{
    auto *records = static_cast<std::vector<seen_record> *>(context);
    std::string data;
    if (record->data != nullptr)
        data.assign(reinterpret_cast<const char *>(record->data), record->size);
    else
        EXPECT_EQ(record->size, 0u) << "a record with a size but no data";
    records->push_back({record->kind, record->sender, record->value, data});
}

std::string joined_of(const std::vector<seen_record> &records, tap_record_kind kind)
{
    std::string joined;
    for (const seen_record &record : records) {
        if (record.kind == kind)
            joined += record.data;
    }
    return joined;
}

std::string joined_output(const std::vector<seen_record> &records)
{
    return joined_of(records, TAP_OUTPUT);
}
