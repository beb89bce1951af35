// Real links for the suites of jobs elsewhere: an sshd of this machine's on 127.0.0.1, reached
// with keys made for the one test, and bubblewrap as a container. The far side is this
// machine, so a test sees the processes a job leaves there.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// One sshd for one test: its host key, a client key authorized for the current user alone,
// its config, known-hosts file, pid file and log, all in a temporary folder of its own, which
// goes with it.
class ssh_server {
public:
    ssh_server() = default;
    ssh_server(const ssh_server &) = delete;
    ssh_server &operator=(const ssh_server &) = delete;
    ~ssh_server();

    // Makes the keys and the config and starts sshd on a free port, waiting until it accepts.
    // "" once it does; otherwise why it cannot run here, for GTEST_SKIP: sshd, ssh or
    // ssh-keygen missing, or sshd refusing to run on this machine. A fault once sshd has
    // accepted its config is a test failure as well.
    std::string start();

    // The words of an ssh command that logs in with the authorized key and runs the line put
    // after them on the far side, through the user's shell.
    std::vector<std::string> ssh_words() const;
    // The same with the private key at `key`.
    std::vector<std::string> ssh_words_with_key(const std::string &key) const;

    // A new key pair in the folder that sshd does not know: its private key's path.
    std::string unknown_key(const std::string &name) const;

    std::string log() const; // what sshd has said, for a failure's message

    std::string folder;
    int port = -1;

private:
    void stop();
    std::string client_key;
    std::string known_hosts;
    pid_t pid = -1;
};

// The bwrap words of a container over this machine's tree, read-only, with its own /dev,
// /proc and process ids; the program and its arguments go after them.
std::vector<std::string> bwrap_words();

// "" when bwrap runs such a container here; otherwise why not, for GTEST_SKIP (no bwrap, or
// no user namespaces).
std::string bwrap_unavailable();
