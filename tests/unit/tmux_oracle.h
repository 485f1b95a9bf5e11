// tmux as a reference terminal: shows given bytes, or runs a program while
// recording what it writes, and reports the screen text and cursor.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tmux_oracle {

inline bool available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Screen {
    std::vector<std::string> rows;  // trailing blanks removed
    int cursor_row = -1;
    int cursor_col = -1;
};

// One tmux server on its own socket in its own directory; stopped on
// destruction, by kill-server and by its process id.
class Server {
public:
    Server() {
        static int counter = 0;
        name_ = "emu-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        dir_ = (std::filesystem::temp_directory_path() / name_).string();
        std::filesystem::create_directories(dir_);
    }
    ~Server() {
        run("kill-server");
        if (pid_ > 0) kill(pid_, SIGTERM);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& file) const { return dir_ + "/" + file; }

    std::string prefix() const { return "tmux -L " + name_ + " -f /dev/null "; }
    int run(const std::string& args) const {
        return std::system((prefix() + args + " >/dev/null 2>&1").c_str());
    }
    std::string output(const std::string& args) const {
        std::string text;
        FILE* p = popen((prefix() + args + " 2>/dev/null").c_str(), "r");
        if (p == nullptr) return text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
        return text;
    }

    // Starts a session of rows × cols running the shell script `script`.
    bool start(const std::string& script, int rows, int cols) {
        write_file(path("run.sh"), script);
        if (run("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " 'sh " +
                path("run.sh") + "'") != 0)
            return false;
        pid_ = std::atoi(output("display -p -t 0 '#{pid}'").c_str());
        return true;
    }

    // Waits (bounded) until the pane title is `title`.
    bool wait_title(const std::string& title) const {
        for (int i = 0; i < 200; ++i) {
            std::string t = output("display -p -t 0 '#{pane_title}'");
            if (t == title + "\n") return true;
            pause_ms(50);
        }
        return false;
    }

    Screen capture() const {
        Screen s;
        std::istringstream lines(output("capture-pane -p -t 0"));
        std::string line;
        while (std::getline(lines, line)) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            s.rows.push_back(line);
        }
        std::istringstream cur(output("display -p -t 0 '#{cursor_y} #{cursor_x}'"));
        cur >> s.cursor_row >> s.cursor_col;
        return s;
    }

private:
    std::string name_;
    std::string dir_;
    int pid_ = 0;
};

// What tmux shows after the bytes were written to its pane.
inline Screen show_bytes(const std::string& bytes, int rows, int cols) {
    Server server;
    write_file(server.path("bytes"), bytes);
    std::string script = "stty -opost -echo\ncat " + server.path("bytes") +
                         "\nprintf '\\033]2;%s\\033\\\\' emu-done\nexec sleep 60\n";
    Screen s;
    if (!server.start(script, rows, cols) || !server.wait_title("emu-done")) return s;
    return server.capture();
}

struct Recording {
    std::string bytes;  // everything the program wrote
    Screen screen;      // what tmux showed at the end
};

// Waits (bounded) until neither the screen nor the recording has changed
// for a few polls in a row.
inline bool settle(const Server& server, const std::string& record, Screen* last) {
    int quiet = 0;
    size_t size = 0;
    for (int i = 0; i < 200 && quiet < 4; ++i) {
        pause_ms(100);
        Screen now = server.capture();
        size_t now_size = read_file(record).size();
        bool same = now.rows == last->rows && now.cursor_row == last->cursor_row &&
                    now.cursor_col == last->cursor_col && now_size == size && now_size > 0;
        quiet = same ? quiet + 1 : 0;
        *last = now;
        size = now_size;
    }
    return quiet >= 4;
}

// Runs `command` under TERM=vt100 in a rows × cols pane, records its output
// from the first byte, and sends each group of keys (tmux send-keys
// arguments) once the screen has settled.
inline bool record_program(const std::string& command, const std::vector<std::string>& key_steps, int rows,
                           int cols, Recording* out, const std::string& setup = "") {
    Server server;
    const std::string record = server.path("record");
    write_file(record, "");
    std::string script = "cd " + server.dir() + "\n" + setup + "\n" + server.prefix() +
                         "wait-for go\nexport TERM=vt100\n" + command + "\nexec sleep 60\n";
    if (!server.start(script, rows, cols)) return false;
    if (server.run("pipe-pane -o -t 0 'cat >> " + record + "'") != 0) return false;
    server.run("wait-for -S go");
    Screen last;
    if (!settle(server, record, &last)) return false;
    for (const auto& keys : key_steps) {
        server.run("send-keys -t 0 " + keys);
        if (!settle(server, record, &last)) return false;
    }
    // The recording and the screen must belong to the same moment.
    for (int attempt = 0; attempt < 5; ++attempt) {
        out->bytes = read_file(record);
        Screen again = server.capture();
        if (again.rows == last.rows && again.cursor_row == last.cursor_row &&
            again.cursor_col == last.cursor_col && read_file(record).size() == out->bytes.size()) {
            out->screen = last;
            return true;
        }
        last = again;
        if (!settle(server, record, &last)) return false;
    }
    return false;
}

}  // namespace tmux_oracle
