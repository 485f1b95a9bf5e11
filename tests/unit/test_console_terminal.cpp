// The terminal back end on a real pseudo-terminal: each test runs its body in
// a child process whose standard input and output are the pty, and reads what
// the child drew from the master side.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/terminal_signals.h"

namespace {

struct ChildRun {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
};

enum Talk { go_on, done, hang_up };

// Runs `body` in a child on a pty of rows x cols; `parent` may talk to it
// through the master (it gets the master descriptor, the child's pid and the
// output so far): go_on until it has said its part, then done, or hang_up
// to close the master at once.
ChildRun run_on_pty(int rows, int cols, const std::function<int()>& body,
                    const std::function<Talk(int, pid_t, const std::string&)>& parent = nullptr) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        alarm(10);  // never outlive a broken test
        _exit(body());
    }
    ChildRun run;
    if (pid < 0) return run;
    bool talking = parent != nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (talking) {
            Talk t = parent(master, pid, run.output);
            if (t == hang_up) break;
            talking = t == go_on;
        }
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // the child closed its side
            run.output.append(buf, static_cast<size_t>(n));
        }
    }
    close(master);
    int st = 0;
    // Bounded: the child ends by itself or by its alarm.
    waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return run;
}

void say(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
}

TEST(TerminalConsole, RawModeIsSetAndTheUsersModeComesBack) {
    ChildRun r = run_on_pty(10, 30, [] {
        if (console_use_terminal() != 1) return 2;
        struct termios before {}, raw {}, after {};
        tcgetattr(STDIN_FILENO, &before);
        kbd_set_status();
        tcgetattr(STDIN_FILENO, &raw);
        if (raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) return 3;
        if (raw.c_iflag & (IXON | ICRNL)) return 4;
        if (raw.c_oflag != before.c_oflag) return 5;
        kbd_restore_status();
        tcgetattr(STDIN_FILENO, &after);
        if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag) return 6;
        kbd_set_status();
        console_restore_terminal();
        console_restore_terminal();
        tcgetattr(STDIN_FILENO, &after);
        if (after.c_lflag != before.c_lflag) return 7;
        say("END");
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    // Attributes reset and the cursor on the window's last line, once.
    const std::string park = "\x1b[0m\x1b[10H\r";  // the pty adds its CR to the LF
    size_t at = r.output.find(park);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.output.find(park, at + 1), std::string::npos);
    EXPECT_EQ(r.output.substr(r.output.size() - 3), "END");
}

TEST(TerminalConsole, ModeFollowsTheWindowAndRefusesLargerSizes) {
    ChildRun r = run_on_pty(10, 30, [] {
        if (console_use_terminal() != 1) return 2;
        VioMode m;
        vio_get_mode(&m);
        if (m.rows != 10 || m.cols != 30) return 3;
        if (vio_set_mode(VioMode{31, 10}) == 0) return 4;
        if (vio_set_mode(VioMode{20, 5}) != 0) return 5;
        vio_get_mode(&m);
        if (m.rows != 5 || m.cols != 20) return 6;
        say("READY");
        kbd_set_status();
        KeyRecord k;
        if (kbd_char_in(&k, 0) != 0 || k.ch != 'x') return 7;  // sent after the resize
        vio_get_mode(&m);
        if (m.rows != 12 || m.cols != 40) return 8;
        console_restore_terminal();
        return 0;
    }, [](int master, pid_t, const std::string& out) {
        if (out.find("READY") == std::string::npos) return go_on;
        struct winsize ws {};
        ws.ws_row = 12;
        ws.ws_col = 40;
        ioctl(master, TIOCSWINSZ, &ws);
        ssize_t ignored = write(master, "x", 1);
        (void)ignored;
        return done;
    });
    EXPECT_EQ(r.status, 0);
}

TEST(TerminalConsole, AResizedWindowGetsTheLastPictureAgainWhenFollowed) {
    ChildRun r = run_on_pty(10, 30, [] {
        if (console_use_terminal() != 1) return 2;
        vio_wrt_char_str_att("kept", 4, 1, 2, 0x07);
        kbd_restore_status();  // draws what is pending, here and now
        say("READY");
        kbd_set_status();
        KeyRecord k;
        if (kbd_char_in(&k, 0) != 0 || k.ch != 'x') return 3;  // sent after the resize
        console_follow_window();
        console_restore_terminal();  // draws the frame that is pending
        return 0;
    }, [](int master, pid_t, const std::string& out) {
        if (out.find("READY") == std::string::npos) return go_on;
        struct winsize ws {};
        ws.ws_row = 6;
        ws.ws_col = 20;
        ioctl(master, TIOCSWINSZ, &ws);
        ssize_t ignored = write(master, "x", 1);
        (void)ignored;
        return done;
    });
    EXPECT_EQ(r.status, 0);
    const size_t ready = r.output.find("READY");
    ASSERT_NE(ready, std::string::npos);
    const std::string after = r.output.substr(ready);
    // The picture is cleared and drawn again, inside the 6x20 window.
    const size_t cleared = after.find("\x1b[2J");
    ASSERT_NE(cleared, std::string::npos);
    EXPECT_NE(after.find("kept", cleared), std::string::npos);
}

TEST(TerminalConsole, CellsReachTheTerminalAsUtf8AndNeverAsControls) {
    ChildRun r = run_on_pty(4, 20, [] {
        if (console_use_terminal() != 1) return 2;
        const char text[] = "\x93\xfa\x96\x7b\x07\x1b[2J\x9b" "1m\xb1";
        vio_wrt_char_str_att(text, sizeof text - 1, 1, 0, 0x07);
        console_restore_terminal();
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("\u65e5\u672c"), std::string::npos);
    EXPECT_NE(r.output.find("\uff71"), std::string::npos);
    EXPECT_EQ(r.output.find('\a'), std::string::npos);
    EXPECT_EQ(r.output.find("\x1b[2J\x9b"), std::string::npos);
    // Every ESC the child wrote starts one of the renderer's own sequences.
    for (size_t i = r.output.find('\x1b'); i != std::string::npos; i = r.output.find('\x1b', i + 1))
        EXPECT_EQ(r.output[i + 1], '[') << "at " << i;
}

TEST(TerminalConsole, TheKeyboardEndsOnEndOfInputAndOnATerminateSignal) {
    // The far side goes away: a waiting read reports the end at once.
    ChildRun closed = run_on_pty(5, 20, [] {
        signal(SIGHUP, SIG_IGN);  // the hang-up's signal is the other way to learn of it
        if (console_use_terminal() != 1) return 2;
        kbd_set_status();
        say("READY");
        KeyRecord k;
        if (kbd_char_in(&k, 0) != 0 || k.ch != 'a') return 3;
        if (kbd_char_in(&k, 0) != -1 || k.status != 0) return 4;
        if (kbd_char_in(&k, 0) != -1) return 5;
        return 0;
    }, [](int master, pid_t, const std::string& out) {
        if (out.find("READY") == std::string::npos) return go_on;
        ssize_t ignored = write(master, "a", 1);
        (void)ignored;
        usleep(200 * 1000);  // let the key arrive before the hang-up
        return hang_up;
    });
    EXPECT_EQ(closed.status, 0);

    static std::atomic<int> told{0};
    ChildRun terminated = run_on_pty(5, 20, [] {
        if (console_use_terminal() != 1) return 2;
        install_terminate_handlers([] { told = 1; });
        kbd_set_status();
        say("READY");
        KeyRecord k;
        if (kbd_char_in(&k, 0) != -1) return 3;
        if (told != 1 || !terminal_signals::terminate_requested()) return 4;
        if (kbd_char_in(&k, 1) != -1) return 5;  // and stays ended
        console_restore_terminal();
        return 0;
    }, [](int, pid_t pid, const std::string& out) {
        if (out.find("READY") == std::string::npos) return go_on;
        kill(pid, SIGTERM);
        return done;
    });
    EXPECT_EQ(terminated.status, 0);
}

}  // namespace

namespace {

// Shows come faster than frames are drawn: they join the next frame, and the
// last picture still reaches the terminal before it is given back.
TEST(TerminalConsole, ShowsInQuickSuccessionEndInTheLastPicture) {
    ChildRun r = run_on_pty(6, 30, [] {
        if (console_use_terminal() != 1) return 2;
        char line[32];
        for (int i = 0; i <= 3000; ++i) {
            int n = std::snprintf(line, sizeof line, "frame %04d", i);
            vio_wrt_char_str_att(line, static_cast<size_t>(n), i % 5 + 1, 0, 0x07);
        }
        // Cells that were blank until now: they are drawn whole.
        vio_wrt_char_str_att("LAST", 4, 0, 0, 0x07);
        console_restore_terminal();
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("LAST"), std::string::npos);
}

}  // namespace
