// Runs the built tapline as the editor would and decodes its stream with the record reader.
#pragma once

#include "tapclient/tapclient.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct server_options {
    std::string input;               // written to the server's standard input
    bool hold_input = false;         // keep standard input open until the stream has ended
    std::vector<int> open_fds;       // opened in the server, not close-on-exec
    std::vector<std::string> launcher;  // a command that runs the server, found on PATH
};

struct decoded_record {
    tap_record_kind kind;
    int16_t sender;
    int16_t count;
    int16_t value;
    std::string data;
};

struct server_run {
    pid_t server_pid = -1;
    std::string stream;              // every byte of standard output
    std::string errors;              // every byte of standard error
    int status = -1;                 // exit status, or 128 + signal
    std::vector<decoded_record> records;
    std::string reader_error;        // empty when the reader found the stream sound
    std::string output() const;      // the output records' data, joined
};

server_run run_server(const std::vector<std::string> &args, const server_options &options = {});

// tapline's arguments for the test child doing `steps`: element 1, the child, its steps.
std::vector<std::string> child_steps(const std::vector<std::string> &steps);
