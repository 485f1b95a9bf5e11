// The command link: a program through /bin/sh -c on a pty, its output read to
// the last byte, its environment, its size, and its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "link/exec_link.h"

namespace {

LinkOptions exec_options(const std::string& command) {
    LinkOptions options;
    options.exec.given = true;
    options.exec.command = command;
    return options;
}

// Everything the link delivers until its end (or until a bounded number of
// empty reads, about one second each, have passed).
std::string read_to_end(int max_empty_reads = 30) {
    std::string out;
    unsigned char buffer[1024];
    for (int i = 0, empty = 0; i < 100000 && empty < max_empty_reads; ++i) {
        int n = exec_link.read(buffer, sizeof buffer);
        if (n < 0) return out;
        if (n == 0) ++empty;
        out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    ADD_FAILURE() << "the link did not end; read so far: " << out;
    return out;
}

// Reads until text has arrived; false when the link ended first.
bool read_until(const std::string& text, std::string& out, int max_reads = 30) {
    unsigned char buffer[1024];
    for (int i = 0; i < max_reads && out.find(text) == std::string::npos; ++i) {
        int n = exec_link.read(buffer, sizeof buffer);
        if (n < 0) return false;
        out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    return out.find(text) != std::string::npos;
}

bool process_gone(int pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

class ExecLink : public ::testing::Test {
protected:
    void TearDown() override { exec_link.close(); }
    bool open(const std::string& command) {
        std::string reason;
        int ok = exec_link.open(exec_options(command), "VT100", reason);
        EXPECT_EQ(ok, 1) << reason;
        return ok == 1;
    }
};

TEST_F(ExecLink, NoCommandFailsWithItsReason) {
    LinkOptions options;  // -exec without a value
    std::string reason;
    EXPECT_EQ(exec_link.open(options, "VT100", reason), 0);
    EXPECT_EQ(reason, "no command specified");
}

TEST_F(ExecLink, LastOutputOfAProgramThatEndsIsNotLost) {
    // Much more than one read, ending without a line end, then the exit: the
    // end comes only after the last byte.
    ASSERT_TRUE(open("i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; printf last"));
    std::string out = read_to_end();
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "line" + std::to_string(i) + "\r\n";
    expected += "last";
    EXPECT_EQ(out, expected);
    // The program is reaped by the end, not left as a zombie.
    EXPECT_TRUE(process_gone(exec_link_child_pid()));
    const unsigned char key = 'x';
    EXPECT_LT(exec_link.write(&key, 1), 0);
    unsigned char buffer[16];
    EXPECT_LT(exec_link.read(buffer, sizeof buffer), 0);
}

TEST_F(ExecLink, ReadNeverReturnsMoreThanAsked) {
    ASSERT_TRUE(open("printf 0123456789abcdef"));
    std::string out;
    unsigned char buffer[8];
    for (int i = 0; i < 40; ++i) {
        int n = exec_link.read(buffer, 3);
        if (n < 0) break;
        ASSERT_LE(n, 3);
        out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(out, "0123456789abcdef");
}

TEST_F(ExecLink, ProgramSeesTermSizeTerminalAndNothingOfOurs) {
    // A descriptor of ours without close-on-exec, a signal ignored and one
    // blocked: none of them may reach the program.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);

    std::string command =
        "read go; echo \"term=$TERM size=$(stty size)\"; "
        "[ -e /proc/$$/fd/" + std::to_string(fds[0]) + " ] && echo leaked || echo no-leak; "
        // The shell reads its own status: a child of it could read it while
        // the shell is still inside fork, when the C library blocks signals.
        "while read -r l; do case $l in SigIgn*|SigBlk*) echo \"$l\";; esac; done </proc/$$/status; "
        "set -- $(cut -d' ' -f1,6 /proc/$$/stat); [ \"$1\" = \"$2\" ] && echo own-session; "
        "tty";
    bool opened = open(command);
    pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
    signal(SIGPIPE, SIG_DFL);
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(opened);

    EXPECT_EQ(exec_link.window_size(30, 100), 1);
    const unsigned char go[] = "go\n";
    EXPECT_EQ(exec_link.write(go, 3), 3);
    std::string out = read_to_end();
    EXPECT_NE(out.find("term=vt100 size=30 100\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("no-leak"), std::string::npos) << out;
    EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("own-session"), std::string::npos) << out;
    EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
}

TEST_F(ExecLink, ResizeReachesTheRunningProgram) {
    // The program reports each SIGWINCH with the size it then finds.
    // A read the signal interrupts fails; the loop goes on all the same.
    ASSERT_TRUE(open("trap 'echo \"winch $(stty size)\"' WINCH; echo ready; "
                     "while :; do read line; done"));
    std::string out;
    ASSERT_TRUE(read_until("ready", out));
    struct Case {
        int rows, cols;
        int result;
        const char* seen;  // what the program reports, nullptr: nothing
    } cases[] = {
        {20, 60, 1, "winch 20 60"},
        {199, 500, 1, "winch 199 500"},
        {0, 80, 0, nullptr},
        {-3, 80, 0, nullptr},
        {24, 70000, 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exec_link.window_size(c.rows, c.cols), c.result) << c.rows << "x" << c.cols;
        if (c.seen == nullptr) continue;
        // The trap runs after the read it interrupts; a line ends that read.
        const unsigned char nl[] = "\n";
        exec_link.write(nl, 1);
        EXPECT_TRUE(read_until(c.seen, out)) << out;
    }
}

TEST_F(ExecLink, CloseEndsAProgramThatIsStillRunning) {
    struct Case {
        const char* name;
        const char* command;
    } cases[] = {
        {"hang-up ends it", "echo ready; while :; do sleep 1; done"},
        {"hang-up ignored: killed", "trap '' HUP; echo ready; while :; do sleep 1; done"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(open(c.command)) << c.name;
        std::string out;
        ASSERT_TRUE(read_until("ready", out)) << c.name;
        int pid = exec_link_child_pid();
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(process_gone(pid)) << c.name;
        exec_link.close();
        EXPECT_TRUE(process_gone(pid)) << c.name;
    }
}

TEST_F(ExecLink, ProgramEndsWhileSomethingItLeftHoldsThePty) {
    // The background sleep ignores the hang-up and keeps the pty open: the
    // program's own end (and a quiet pty) ends the link all the same.
    ASSERT_TRUE(open("trap '' HUP; sleep 60 & echo \"left $!\""));
    std::string out = read_to_end(10);
    size_t at = out.find("left ");
    ASSERT_NE(at, std::string::npos) << out;
    int left = std::atoi(out.c_str() + at + 5);
    ASSERT_GT(left, 0);
    EXPECT_FALSE(process_gone(left));
    kill(left, SIGKILL);
}

TEST(ExecLinkName, CommandAfterExecClippedToTheSlot) {
    struct Case {
        std::string command;
        std::string name;
    } cases[] = {
        {"ssh user@host", "exec: ssh user@host"},
        {"bash -l", "exec: bash -l"},
        {"echo a\nb\x1b[2J", "exec: echo a?b?[2J"},
        {std::string(300, 'x'), "exec: " + std::string(link_name_size - 1 - 6, 'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(exec_link_name(c.command), c.name);
}

TEST_F(ExecLink, NameFilledAtOpen) {
    ASSERT_TRUE(open("exit 0"));
    EXPECT_STREQ(exec_link.name, "exec: exit 0");
    read_to_end();
}

}  // namespace
