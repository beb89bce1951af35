// Which caught signals tapline and tapdump pass on: those a process sent, not those the kernel sent to
// the whole process group, as a terminal does for a typed interrupt or a hang-up.
#include <csignal>

#include <gtest/gtest.h>

#include "common/signal_checks.h"
#include "tests/case_name.h"

namespace {

struct sender_case {
    const char *name;
    int code;           // si_code as the kernel sets it
    bool passed_on;
};

void PrintTo(const sender_case &c, std::ostream *os)
{
    *os << c.name;
}

const sender_case SENDER_CASES[] = {
    {"Kill", SI_USER, true},
    {"Sigqueue", SI_QUEUE, true},
    {"Tgkill", SI_TKILL, true},
    {"Terminal", SI_KERNEL, false},
};

class TapdumpSignalSender : public testing::TestWithParam<sender_case> {};

TEST_P(TapdumpSignalSender, OnlyAProcesssSignalIsPassedOn)
{
    siginfo_t info = {};
    info.si_signo = SIGINT;
    info.si_code = GetParam().code;
    EXPECT_EQ(sent_by_a_process(&info), GetParam().passed_on);
}

INSTANTIATE_TEST_SUITE_P(Senders, TapdumpSignalSender, testing::ValuesIn(SENDER_CASES),
                         case_name<sender_case>);

} // namespace
