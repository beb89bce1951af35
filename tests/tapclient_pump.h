// Driving a session as an editor's poll loop does, for the library's session suites.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tapclient/tapclient.h"
#include "tests/process_harness.h"
#include "tests/tapclient_records.h"

// A session of the built tapline (or of the one at `tapline`) for `args`.
tap_session *start_session(const std::vector<std::string> &args,
                           const char *tapline = TAPLINE_PATH);

// The same through `launcher`.
tap_session *start_launched(const tap_launcher *launcher, const std::vector<std::string> &args);

// Pumps until the stream ends or, when `want` is given, until the output holds it; a test
// failure past the test deadline. Returns tap_session_pump's last result.
int pump_until(tap_session *session, std::vector<seen_record> *records,
               const std::string &want = "");

// A sound stream of one run: start first, exit last with `status`, one sender throughout.
void expect_whole_run(const std::vector<seen_record> &records, int status);

// Runs `editor` in a forked process, so that what it sets for itself stays there, and gives
// the report it returned; a test failure unless it ends with status 0 within `seconds`.
std::string in_forked_editor(const std::function<std::string()> &editor, int seconds);
