/*
 * Runs a real sshd on the loopback address for one test, and builds the command words that reach
 * it through ssh or run a program under bwrap. start() checks the tools, fills a temporary folder
 * with keys and config, and launches sshd until it accepts on a free port. The ssh words, the log
 * and further keys draw on the folder, port and key paths set there, so they are of use only after
 * it. Destruction stops the daemon, then removes the folder.
 */
#include "tests/ssh_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd_io.h"
#include "tests/process_harness.h"

namespace {

constexpr const char *SSHD = "/usr/sbin/sshd";
constexpr const char *LOOPBACK = "127.0.0.1";
// Where a root sshd wants to chroot its unprivileged half; Debian makes it at boot alone.
constexpr const char *PRIVILEGE_SEPARATION_DIR = "/run/sshd";
constexpr int START_TRIES = 5; // a free port may be taken by another before sshd binds it
constexpr int ACCEPT_PAUSE_MS = 10;
constexpr const char *PORT_TAKEN = "Address already in use";

// A file that cannot be opened reads as "", with no failure raised.
std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A port no one listens on now, as the kernel hands one out.
int free_port()
{
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    // The port in `address` is 0, which asks the kernel to choose one; getsockname() then tells
    // which. Closing the probe frees it for sshd, but for others too.
    if (probe != -1 && bind(probe, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (probe != -1)
        close(probe);
    return port;
}

// Tells only that someone listens on the port, not that it is this fixture's sshd.
bool accepts(int port)
{
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool open = client != -1 &&
                connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (client != -1)
        close(client);
    return open;
}

// Runs a tool of the fixture's to its end: "" when it ended with 0, otherwise what it said.
std::string run_tool(const std::vector<std::string> &argv)
{
    program_run run = run_with_input(argv, "");
    if (run.status == 0)
        return "";
    return argv[0] + " ended with " + std::to_string(run.status) + ": " + run.err + run.out;
}

std::string make_key(const std::string &path)
{
    return run_tool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path});
}

} // namespace

// sshd is stopped first, as its log and pid file are in the folder. The error_code overload keeps
// a failed removal from throwing out of a destructor.
ssh_server::~ssh_server()
{
    stop();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

void ssh_server::stop()
{
    // Without this check, kill(-1) would signal every process the test may signal.
    if (pid == -1)
        return;
    kill(pid, SIGTERM);
    wait_program(pid);
    pid = -1;
}

std::string ssh_server::start()
{
    if (access(SSHD, X_OK) != 0)
        return std::string("no sshd at ") + SSHD + " (openssh-server)";
    for (const char *tool : {"ssh", "ssh-keygen"})
        if (found_on_path(tool).empty())
            return std::string("no ") + tool + " on PATH (openssh-client)";
    struct stat info {};
    // EEXIST is accepted, since another process may make the folder between the stat() and the
    // mkdir().
    if (geteuid() == 0 && stat(PRIVILEGE_SEPARATION_DIR, &info) != 0 &&
        mkdir(PRIVILEGE_SEPARATION_DIR, 0755) != 0 && errno != EEXIST)
        return std::string("sshd as root needs ") + PRIVILEGE_SEPARATION_DIR +
               ", which cannot be made: " + std::strerror(errno);

    std::string pattern = (std::filesystem::temp_directory_path() / "ssh-fixture-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no temporary folder: " << std::strerror(errno);
        return "no temporary folder";
    }
    // Set as soon as the folder exists, so that the destructor removes it whichever return below
    // is taken.
    folder = pattern;
    std::string host_key = folder + "/host_key";
    client_key = folder + "/client_key";
    known_hosts = folder + "/known_hosts";
    std::string config = folder + "/sshd_config";
    for (const std::string &key : {host_key, client_key}) {
        std::string failed = make_key(key);
        if (!failed.empty())
            return "keys cannot be made here: " + failed;
    }
    std::filesystem::copy_file(client_key + ".pub", folder + "/authorized_keys");
    // The temporary stream closes at the end of this statement, so the config is complete on disk
    // before sshd reads it.
    std::ofstream(config) << "ListenAddress " << LOOPBACK << "\n"
                          << "HostKey " << host_key << "\n"
                          << "AuthorizedKeysFile " << folder << "/authorized_keys\n"
                          << "PidFile " << folder << "/sshd.pid\n"
                          << "PubkeyAuthentication yes\n"
                          << "PasswordAuthentication no\n"
                          << "KbdInteractiveAuthentication no\n"
                          << "UsePAM no\n"
                          // The folder is the temporary directory's, which may be anyone's.
                          << "StrictModes no\n";
    // sshd only checks its config and keys here and exits. A refusal gives a reason to skip,
    // without a test failure.
    std::string refused = run_tool({SSHD, "-t", "-f", config});
    if (!refused.empty())
        return "sshd cannot run here: " + refused;

    // Each try takes a new port, so known_hosts is rewritten to name it. The log is truncated as
    // well, or an old "in use" message would be found again.
    for (int attempt = 0; attempt < START_TRIES; ++attempt) {
        port = free_port();
        if (port == -1) {
            ADD_FAILURE() << "no free port on " << LOOPBACK << ": " << std::strerror(errno);
            return "no free port";
        }
        // The client knows the host key already, so that ssh says nothing of adding it.
        std::ofstream(known_hosts)
            << "[" << LOOPBACK << "]:" << port << " " << read_file(host_key + ".pub");
        int logged =
            open((folder + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // -D keeps sshd in the foreground, so `pid` is the daemon itself and not a parent that has
        // exited; -e sends its messages to the log.
        pid = spawn_program({SSHD, "-D", "-e", "-f", config, "-p", std::to_string(port)}, nothing,
                            logged, logged);
        close(logged);
        close(nothing);
        if (pid == -1)
            return "sshd cannot be started";
        test_deadline deadline;
        // An sshd that has ended stays a zombie, 'Z', until it is waited for, so the loop need not
        // run to the deadline.
        while (!accepts(port) && process_state(pid) != 'Z' && !deadline.passed())
            sleep_ms(ACCEPT_PAUSE_MS);
        // Both are asked: if another process took the port, the connection succeeds although this
        // sshd has ended.
        if (accepts(port) && process_state(pid) != 'Z')
            return "";
        if (deadline.passed()) {
            ADD_FAILURE() << "sshd does not accept on port " << port << " after "
                          << deadline.seconds << " s: " << log();
            stop();
            return "sshd does not accept";
        }
        // Reaps the ended sshd and forgets its id, so that stop() cannot signal a later process
        // with the same number.
        wait_program(pid);
        pid = -1;
        if (log().find(PORT_TAKEN) == std::string::npos)
            break;
    }
    ADD_FAILURE() << "sshd ended at its start: " << log();
    return "sshd ended at its start";
}

std::vector<std::string> ssh_server::ssh_words() const
{
    return ssh_words_with_key(client_key);
}

// -F /dev/null keeps the user's own config out, and BatchMode makes ssh fail where it would prompt
// and hang the test. The host comes last, so that words added after it form the remote command.
std::vector<std::string> ssh_server::ssh_words_with_key(const std::string &key) const
{
    // IdentitiesOnly keeps an agent's keys out, which could use up the tries sshd allows.
    return {"ssh",   "-T",
            "-F",    "/dev/null",
            "-i",    key,
            "-o",    "IdentitiesOnly=yes",
            "-o",    "StrictHostKeyChecking=no",
            "-o",    "UserKnownHostsFile=" + known_hosts,
            "-o",    "BatchMode=yes",
            "-p",    std::to_string(port),
            LOOPBACK};
}

std::string ssh_server::unknown_key(const std::string &name) const
{
    std::string path = folder + "/" + name;
    std::string failed = make_key(path);
    EXPECT_EQ(failed, "");
    return path;
}

std::string ssh_server::log() const
{
    return read_file(folder + "/sshd.log");
}

// The order counts: bwrap mounts in the order given, so the new /dev and /proc must follow the
// read-only root to lie over it.
std::vector<std::string> bwrap_words()
{
    return {"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-pid"};
}

std::string bwrap_unavailable()
{
    if (found_on_path("bwrap").empty())
        return "no bwrap on PATH (bubblewrap)";
    // Runs a real container, since an installed bwrap may still be refused its namespaces.
    std::vector<std::string> probe = bwrap_words();
    probe.push_back("true");
    std::string failed = run_tool(probe);
    return failed.empty() ? "" : "bwrap cannot make a container here: " + failed;
}
