#include "transfer/kermit.h"

#include <cstring>
#include <string>
#include <vector>

#include "commands/directory.h"
#include "commands/message_line.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/files_replace.h"
#include "platform/locale_text.h"
#include "screen/screen.h"
#include "transfer/kermit_packet.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

char kermit_state = 'S';
int kermit_seq = 0;
int kermit_tries = 0;
int kermit_repeats = 0;
int kermit_retry_limit = 100;
int kermit_repeat_limit = 100;
const char* kermit_reason = "";

namespace {

constexpr int start_limit = 100;
constexpr int largest_doubled_limit = 16383;

const char* const too_many_retries = "too many retires";
const char* const ack_lost = "ACK lost";
const char* const seq_error = "SEQ error";
const char* const unknown_packet = "unknown packet";
const char* const error_packet = "error packet";
const char* const error_from_host = "Error from HOST";
const char* const file_open_error = "File Open Error";
const char* const user_abort = "User Abort";

bool receiving = false;

// Sending: the names in the order given, each with the directory part of its
// pattern, so the file opened is the file matched.
std::vector<std::string> send_names;
size_t name_position = 0;
size_t names_left = 0;
std::string send_full_name;
std::string send_plain_name;
std::FILE* send_file = nullptr;

// A decoded name is never longer than the data field it came in, so the
// whole of it fits; only its last part is held to the name size.
char receive_full_name[kermit_data_size + 1];
char receive_plain_name[kermit_name_size];
// The file being received, under a temporary name until its end-of-file.
ReplaceFile receive_target;
std::FILE* receive_file = nullptr;

// The packet last read.
int packet_length = 0;
int packet_seq = 0;

int previous_seq() { return (kermit_seq + 63) % 64; }
int next_seq() { return (kermit_seq + 1) % 64; }

int read_packet() {
    packet_length = 0;
    packet_seq = -1;
    return kermit_read_packet(&packet_length, &packet_seq, kermit_received_data);
}

void send_empty(char type, int seq) { kermit_send_packet(type, seq, 0, nullptr); }

void send_init_ack(int seq) {
    unsigned char init[kermit_init_size];
    kermit_send_packet('Y', seq, kermit_build_init(init), init);
}

// Checked at the top of every step; with the limit at 100 a packet gets 101
// attempts.
bool attempt_allowed() {
    if (kermit_tries > kermit_retry_limit) {
        kermit_reason = too_many_retries;
        return false;
    }
    ++kermit_tries;
    return true;
}

// A packet that needed more than half the limit makes the line look poor:
// from then on every packet gets twice as many attempts.
void accept_packet() {
    if (kermit_tries > kermit_retry_limit / 2) {
        kermit_repeat_limit = kermit_retry_limit;
        if (kermit_retry_limit <= largest_doubled_limit) kermit_retry_limit *= 2;
    }
    if (receiving) kermit_repeats = kermit_tries;
    kermit_tries = 0;
    kermit_seq = next_seq();
}

bool repeat_allowed(const char* reason) {
    if (kermit_repeats > kermit_repeat_limit) {
        kermit_reason = reason;
        return false;
    }
    ++kermit_repeats;
    return true;
}

char host_error() {
    kermit_reason = error_packet;
    progress_host_abort(reinterpret_cast<const char*>(kermit_received_data), packet_length);
    return 'A';
}

char fail(const char* reason) {
    kermit_reason = reason;
    return 'A';
}

// --- sending ------------------------------------------------------------------

enum class Ack { acknowledged, again, failed };

// Sends this state's packet and reads the answer. A NAK for the next packet
// acknowledges this one, except for the Send-Init.
Ack exchange(char type, int length, const unsigned char* data, bool nak_acknowledges) {
    kermit_send_packet(type, kermit_seq, length, data);
    switch (read_packet()) {
    case 'Y':
        return packet_seq == kermit_seq ? Ack::acknowledged : Ack::again;
    case 'N':
        return nak_acknowledges && packet_seq == next_seq() ? Ack::acknowledged : Ack::again;
    case 0:
        return Ack::again;
    case 'E':
        host_error();
        return Ack::failed;
    default:
        kermit_reason = unknown_packet;
        return Ack::failed;
    }
}

bool take_next_name() {
    if (names_left == 0) return false;
    send_full_name = send_names[name_position++];
    --names_left;
    size_t cut = send_full_name.find_last_of("/\\");
    send_plain_name = cut == std::string::npos ? send_full_name : send_full_name.substr(cut + 1);
    return true;
}

bool open_send_file() {
    // A directory opens for reading here but yields no bytes.
    bool is_directory = false;
    if (files_path_info(send_full_name.c_str(), &is_directory) == 0 && is_directory) return false;
    send_file = std::fopen(send_full_name.c_str(), "rb");
    return send_file != nullptr;
}

char fill_data_field() {
    int n = kermit_encode_file(send_file, kermit_send_data);
    if (n < 0) return fail(file_open_error);
    kermit_send_length = n;
    return n > 0 ? 'D' : 'Z';
}

// Data fields of the Send-Init and the file header, kept while they may be
// sent again.
unsigned char init_field[kermit_init_size];
unsigned char name_field[kermit_data_size];

// The packets of the send states. Each makes its data field ready and
// returns its length, or -1 when the transfer cannot go on.
int init_packet(const unsigned char** data) {
    *data = init_field;
    return kermit_build_init(init_field);
}

int file_packet(const unsigned char** data) {
    if (send_file == nullptr && !open_send_file()) {
        kermit_reason = file_open_error;
        return -1;
    }
    *data = name_field;
    return kermit_encode_text(send_plain_name.c_str(), name_field);
}

int data_packet(const unsigned char** data) {
    *data = kermit_send_data;
    return kermit_send_length;
}

// What follows each acknowledgement: the next state.
char init_acknowledged() {
    kermit_parse_init(kermit_received_data, packet_length);
    return 'F';
}

char file_acknowledged() {
    progress_start('s', send_plain_name.c_str());
    return fill_data_field();
}

char data_acknowledged() {
    progress_step();
    return fill_data_field();
}

char eof_acknowledged() {
    std::fclose(send_file);
    send_file = nullptr;
    progress_finish(1, "");
    return take_next_name() ? 'F' : 'B';
}

char break_acknowledged() { return 'C'; }

struct SendStep {
    char state;              // also the type of its packet
    bool nak_acknowledges;   // a NAK for the next packet acknowledges this one
    int (*packet)(const unsigned char** data);   // none: an empty packet
    char (*acknowledged)();
};

const SendStep send_steps[] = {
    {'S', false, init_packet, init_acknowledged},
    {'F', true, file_packet, file_acknowledged},
    {'D', true, data_packet, data_acknowledged},
    {'Z', true, nullptr, eof_acknowledged},
    {'B', true, nullptr, break_acknowledged},
};

// One attempt of a send state: its packet goes out and the answer decides
// whether the state moves on, is tried again or fails.
char send_step(char state) {
    for (const SendStep& step : send_steps) {
        if (step.state != state) continue;
        if (!attempt_allowed()) return 'A';
        const unsigned char* data = nullptr;
        const int length = step.packet != nullptr ? step.packet(&data) : 0;
        if (length < 0) return 'A';
        switch (exchange(state, length, data, step.nak_acknowledges)) {
        case Ack::failed: return 'A';
        case Ack::again: return state;
        case Ack::acknowledged: break;
        }
        accept_packet();
        return step.acknowledged();
    }
    return 'A';
}

// --- receiving ----------------------------------------------------------------

char receive_init_step() {
    if (!attempt_allowed()) return 'A';
    switch (read_packet()) {
    case 'S':
        kermit_parse_init(kermit_received_data, packet_length);
        send_init_ack(kermit_seq);
        accept_packet();
        return 'F';
    case 0:
        send_empty('N', kermit_seq);
        return 'R';
    case 'E':
        return host_error();
    default:
        return fail(unknown_packet);
    }
}

bool open_receive_file() {
    kermit_decode_text(receive_full_name, sizeof receive_full_name, kermit_received_data,
                       packet_length);
    if (!kermit_plain_receive_name(receive_full_name, receive_plain_name,
                                   sizeof receive_plain_name))
        return false;
    if (!replace_open(&receive_target, receive_plain_name)) return false;
    receive_file = receive_target.file;
    return true;
}

// Answers a repeat of the previous packet again; anything older or newer is
// out of step.
char answer_repeat(const char* reason, bool with_init, char stay) {
    if (!repeat_allowed(reason)) return 'A';
    if (packet_seq != previous_seq()) return fail(seq_error);
    if (with_init)
        send_init_ack(previous_seq());
    else
        send_empty('Y', previous_seq());
    kermit_tries = 0;
    return stay;
}

char receive_file_step() {
    if (!attempt_allowed()) return 'A';
    switch (read_packet()) {
    case 'F':
        if (packet_seq != kermit_seq) return fail(seq_error);
        // The file is created before the header is acknowledged, so a name
        // that cannot be used is refused rather than acknowledged.
        if (!open_receive_file()) return fail(file_open_error);
        send_empty('Y', kermit_seq);
        accept_packet();
        progress_start('r', receive_plain_name);
        return 'D';
    case 'S':
        return answer_repeat(ack_lost, true, 'F');
    case 'Z':
        return answer_repeat(too_many_retries, false, 'F');
    case 'B':
        if (packet_seq != kermit_seq) return fail(seq_error);
        send_empty('Y', kermit_seq);
        return 'C';
    case 0:
        send_empty('N', kermit_seq);
        return 'F';
    case 'E':
        return host_error();
    default:
        return fail(unknown_packet);
    }
}

// A file is complete only when every byte reached the disk and it has taken
// its name.
bool close_receive_file() {
    receive_file = nullptr;
    return replace_commit(&receive_target) != 0;
}

// A file that was not completed is removed; a file of its name stays as it was.
void abandon_receive_file() {
    receive_file = nullptr;
    replace_abandon(&receive_target);
}

char receive_data_step() {
    if (!attempt_allowed()) return 'A';
    switch (read_packet()) {
    case 'D':
        if (packet_seq != kermit_seq) return answer_repeat(too_many_retries, false, 'D');
        if (!kermit_decode_file(receive_file, kermit_received_data, packet_length))
            return fail(file_open_error);
        send_empty('Y', kermit_seq);
        progress_step();
        accept_packet();
        return 'D';
    case 'F':
        return answer_repeat(ack_lost, false, 'D');
    case 'Z':
        if (packet_seq != kermit_seq) return fail(seq_error);
        if (!close_receive_file()) return fail(file_open_error);
        send_empty('Y', kermit_seq);
        accept_packet();
        progress_finish(1, "");
        return 'F';
    case 0:
        send_empty('N', kermit_seq);
        return 'D';
    case 'E':
        host_error();
        return fail(error_from_host);
    default:
        return fail(unknown_packet);
    }
}

char receive_step(char state) {
    switch (state) {
    case 'R': return receive_init_step();
    case 'F': return receive_file_step();
    case 'D': return receive_data_step();
    default: return 'A';
    }
}

// The loop both directions share. The escape key is noticed between steps.
int run_machine(bool sending) {
    receiving = !sending;
    kermit_state = sending ? 'S' : 'R';
    kermit_seq = 0;
    kermit_tries = 0;
    if (receiving) kermit_repeats = 0;
    progress_reset();
    for (;;) {
        if (kermit_state == 'A') break;
        if (kermit_state == 'C') return 1;
        if (escape_key_pressed()) {
            kermit_reason = user_abort;
            // The sender's next packet is on its way behind our last ACK, and
            // a sender that clears its input before each packet would throw
            // away an error packet sent at once: let that packet come first.
            if (receiving && kermit_state != 'R') read_packet();
            break;
        }
        kermit_state = sending ? send_step(kermit_state) : receive_step(kermit_state);
    }
    kermit_send_packet('E', kermit_seq, static_cast<int>(std::strlen(kermit_reason)),
                       reinterpret_cast<const unsigned char*>(kermit_reason));
    return 0;
}

void end_tones(int ok) {
    if (ok) {
        dos_beep(880, 50);
    } else {
        dos_beep(440, 50);
        progress_finish(0, kermit_reason);
    }
}

// Splits the line in place at blanks, tabs, CR and LF; returns the words.
std::vector<char*> split_words(char* line) {
    std::vector<char*> words;
    char* p = line;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') *p++ = '\0';
        if (*p == '\0') break;
        words.push_back(p);
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    }
    return words;
}

}  // namespace

void kermit_set_send_names(const char* const* names, int count) {
    send_names.clear();
    for (int i = 0; i < count; ++i) send_names.emplace_back(names[i]);
}

void kermit_clear_send_names() { send_names.clear(); }

int kermit_plain_receive_name(const char* full, char* plain, int size) {
    if (size <= 0) return 0;
    // Converted first: a Shift-JIS trail byte can look like a backslash.
    const std::string name = locale_text::name_from_peer(full);
    const size_t last = name.find_last_of("/\\:");
    std::string part = last == std::string::npos ? name : name.substr(last + 1);
    const size_t limit = static_cast<size_t>(size - 1);
    if (part.size() > limit) {
        // Cut where a character ends, so the name stays text of the locale.
        size_t cut = limit;
        if (locale_text::is_locale_text(part))
            while (cut > 0 && !locale_text::is_locale_text(std::string_view(part).substr(0, cut))) --cut;
        part.resize(cut);
    }
    std::snprintf(plain, static_cast<size_t>(size), "%s", part.c_str());
    return part != "" && part != "." && part != "..";
}

void kermit_limits_reset() {
    kermit_retry_limit = start_limit;
    kermit_repeat_limit = start_limit;
}

int kermit_send() {
    name_position = 0;
    names_left = send_names.size();
    kermit_defaults();
    send_full_name.clear();
    send_plain_name.clear();
    take_next_name();
    send_file = nullptr;
    int ok = run_machine(true);
    if (send_file != nullptr) {
        std::fclose(send_file);
        send_file = nullptr;
    }
    end_tones(ok);
    return ok;
}

int kermit_receive() {
    kermit_defaults();
    receive_file = nullptr;
    int ok = run_machine(false);
    abandon_receive_file();
    end_tones(ok);
    return ok;
}

void kermit_send_command() {
    static char line[64];
    screen_save();
    show_message("Kermit Send File Name ? ");
    if (read_line(line, sizeof line) != nullptr) {
        std::vector<char*> words = split_words(line);
        if (!words.empty()) {
            name_list_clear();
            send_names.clear();
            for (char* word : words) {
                int first = name_list_count;
                // Typed in the console's code; the file system's names are
                // in the locale's.
                name_list_add_matches(locale_text::from_sjis(word).c_str());
                for (int i = first; i < name_list_count; ++i)
                    if (name_list[i] != nullptr) send_names.emplace_back(name_list[i]);
            }
            if (send_names.empty())
                show_message("no such file");
            else
                kermit_send();
            wait_key();
        }
    }
    screen_restore();
}

void kermit_receive_command() {
    screen_save();
    kermit_receive();
    wait_key();
    screen_restore();
}
