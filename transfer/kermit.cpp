#include "transfer/kermit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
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
#include "transfer/transfer_options.h"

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

// What the attribute packet told of the file being received.
int64_t receive_size = -1;
int64_t received_bytes = 0;
bool receive_time_known = false;
time_t receive_time = 0;

// The packet last read.
int packet_length = 0;
int packet_seq = 0;

using Clock = std::chrono::steady_clock;

// Round trip of a packet and its ACK, smoothed; the wait for an answer
// follows it once both sides have agreed on more than basic Kermit.
double smoothed_rtt_ms = -1;
// Sending with a window: the shortest round trip seen, and a cap on the bytes
// written and not yet answered (0: none), see queue_sample.
double least_rtt_ms = -1;
long inflight_cap = 0;
// What scheduling on a busy machine may add to a round trip without a queue.
constexpr double queue_slack_ms = 10;
Clock::time_point cap_cut;
constexpr int longest_wait_tenths = 100;
// Field length under errors: halved on each repeat, doubled back after a
// run of clean packets (`line_lost`: a packet of this transfer had to go again).
int field_cap = 0;
int clean_run = 0;
long clean_bytes = 0;
bool line_lost = false;
constexpr int smallest_field = 128;
constexpr int packet_overhead = 12;
constexpr int grow_after = 8;

bool adaptive() { return kermit_params.own_extended && kermit_params.peer_extended; }

// Scheduling on a busy machine, beyond the round trips measured.
constexpr double silence_margin_ms = 1;
// How far round trips stray from the smoothed one, smoothed too.
double rtt_deviation_ms = 0;

// How long the peer may stay silent while it owes an answer: two round
// trips, four deviations and the margin. Only once a round trip was measured.
int silence_us() {
    return static_cast<int>((2 * smoothed_rtt_ms + 4 * rtt_deviation_ms + silence_margin_ms) * 1000);
}

// A round trip that began at `sent_at` ended now.
void round_trip(Clock::time_point sent_at) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent_at).count();
    if (smoothed_rtt_ms < 0) {
        smoothed_rtt_ms = ms;
        rtt_deviation_ms = ms / 2;
    } else {
        rtt_deviation_ms = rtt_deviation_ms * 0.75 + std::abs(ms - smoothed_rtt_ms) * 0.25;
        smoothed_rtt_ms = smoothed_rtt_ms * 0.875 + ms * 0.125;
    }
    kermit_set_inside_wait(silence_us());
}

// An answer to a packet sent once, whose data field was `length` bytes;
// `timing` false when it may have been held back by the receiver (behind a
// gap) and so says nothing of the line.
void measured(Clock::time_point sent_at, bool timing, int length) {
    if (!adaptive()) return;
    if (timing) {
        round_trip(sent_at);
        int tenths = static_cast<int>((2 * smoothed_rtt_ms + 300) / 100);
        kermit_set_wait(std::clamp(tenths, 3, longest_wait_tenths));
    }
    clean_bytes += length;
    // Before any loss the fields grow fast. Once the line lost a packet, a
    // field twice as long is tried only after a clean run of (2L)^2/o bytes
    // (o: the 12 or so bytes a packet carries beyond its field): doubling L
    // pays while the line loses less than o/(2L^2) of its bytes, and a line
    // losing that share gives such a run one time in seven, a line losing
    // twice as much one time in fifty.
    const long needed = 4L * field_cap * field_cap / packet_overhead;
    if (field_cap > 0 && ++clean_run >= grow_after && (!line_lost || clean_bytes >= needed)) {
        clean_run = 0;
        clean_bytes = 0;
        field_cap *= 2;
        if (field_cap >= kermit_long_data) field_cap = 0;
        kermit_set_field_cap(field_cap);
    }
}

// A packet had to go again: the packets made from now on are shorter (one
// already sent goes again as it was). `fresh`: the packet went after the
// fields were last shortened, so its loss is new news of the line.
void repeated(bool fresh = true) {
    if (!adaptive()) return;
    clean_run = 0;
    clean_bytes = 0;
    line_lost = true;
    if (kermit_params.long_send > 0 && fresh) {
        const int now = field_cap > 0 ? field_cap : kermit_field_limit();
        field_cap = std::max(smallest_field, now / 2);
        kermit_set_field_cap(field_cap);
    }
}

// Fields start at this length and grow on a clean line.
constexpr int first_field = 256;

void reset_timing() {
    least_rtt_ms = -1;
    inflight_cap = 0;
    cap_cut = Clock::time_point{};
    smoothed_rtt_ms = -1;
    rtt_deviation_ms = 0;
    field_cap = 0;
    clean_run = 0;
    clean_bytes = 0;
    line_lost = false;
}

void start_field_cap() {
    if (kermit_params.long_send > first_field) {
        field_cap = first_field;
        kermit_set_field_cap(field_cap);
    }
}

// The escape key is asked at most every 50 ms: it costs a system call.
bool escape_asked() {
    static Clock::time_point last;
    const auto now = Clock::now();
    if (now - last < std::chrono::milliseconds(50)) return false;
    last = now;
    return escape_key_pressed() != 0;
}

int previous_seq() { return (kermit_seq + 63) % 64; }
int next_seq() { return (kermit_seq + 1) % 64; }

int read_packet() {
    packet_length = 0;
    packet_seq = -1;
    return kermit_read_packet(&packet_length, &packet_seq, kermit_received_data);
}

void send_empty(char type, int seq) { kermit_send_packet(type, seq, 0, nullptr); }

// Length of the peer's Send-Init data: an answer to a basic one stays basic.
int peer_init_length = 0;

// The answer to a Send-Init goes out with check type 1, whatever was agreed.
void send_init_ack(int seq) {
    unsigned char init[kermit_init_long_size];
    kermit_send_packet_checked('Y', seq, kermit_build_answer(init, peer_init_length), init, 1);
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

// again: an answer that asks for the packet again; silence: nothing good came.
enum class Ack { acknowledged, again, silence, failed };

// Sends this state's packet and reads the answer. A NAK for the next packet
// acknowledges this one, except for the Send-Init.
Ack exchange(char type, int length, const unsigned char* data, bool nak_acknowledges) {
    const auto sent_at = Clock::now();
    kermit_send_packet(type, kermit_seq, length, data);
    switch (read_packet()) {
    case 'Y':
        if (packet_seq != kermit_seq) return Ack::again;
        if (kermit_tries == 1) measured(sent_at, true, length);
        return Ack::acknowledged;
    case 'N':
        return nak_acknowledges && packet_seq == next_seq() ? Ack::acknowledged : Ack::again;
    case 0:
        return Ack::silence;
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
unsigned char init_field[kermit_init_long_size];
unsigned char name_field[kermit_long_data + 8];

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

// A packet goes again as it was: the receiver may hold it (the NAK or the
// time-out crossed it on the line) and take the repeat as the same packet.
int data_packet(const unsigned char** data) {
    *data = kermit_send_data;
    if (kermit_tries == 2) repeated();
    return kermit_send_length;
}

// What follows each acknowledgement: the next state.
char init_acknowledged() {
    kermit_parse_init(kermit_received_data, packet_length);
    kermit_agree(kermit_received_data, packet_length, false);
    start_field_cap();
    return 'F';
}

// The file's length from the start, for attribute packets and the
// progress line; -1 when unknown.
int64_t send_size = -1;

char file_acknowledged() {
    progress_start('s', send_plain_name.c_str());
    send_size = -1;
    if (kermit_params.attributes) {
        if (std::fseek(send_file, 0, SEEK_END) == 0) send_size = std::ftell(send_file);
        if (std::fseek(send_file, 0, SEEK_SET) != 0) return fail(file_open_error);
        if (send_size >= 0) progress_size(send_size);
        return 'T';   // the attribute packet
    }
    return fill_data_field();
}

// The byte count is asked of the file (a system call) at most 20 times a
// second; the line itself shows it at most 10 times.
bool bytes_due() {
    static Clock::time_point last;
    const auto now = Clock::now();
    if (now - last < std::chrono::milliseconds(50)) return false;
    last = now;
    return true;
}

void show_progress() {
    if (kermit_params.attributes && send_size >= 0) {
        if (!bytes_due()) return;
        const long at = std::ftell(send_file);
        progress_bytes(at >= 0 ? at : 0);
    } else {
        progress_step();
    }
}

char data_acknowledged() {
    show_progress();
    return fill_data_field();
}

unsigned char attribute_field[64];

// The attribute packet: the length in bytes ("1") and the time of the last
// change ("#", yyyymmdd hh:mm:ss local time).
int attribute_packet(const unsigned char** data) {
    int n = 0;
    auto add = [&](char tag, const char* value) {
        const int len = static_cast<int>(std::strlen(value));
        if (n + 2 + len > static_cast<int>(sizeof attribute_field)) return;
        attribute_field[n++] = static_cast<unsigned char>(tag);
        attribute_field[n++] = kermit_tochar(len);
        std::memcpy(attribute_field + n, value, len);
        n += len;
    };
    char value[32];
    if (send_size >= 0) {
        std::snprintf(value, sizeof value, "%lld", static_cast<long long>(send_size));
        add('1', value);
    }
    long long modified = 0;
    struct tm when;
    if (files_modified_time(send_full_name.c_str(), &modified)) {
        const time_t modified_time = static_cast<time_t>(modified);
        if (localtime_r(&modified_time, &when) != nullptr &&
            std::strftime(value, sizeof value, "%Y%m%d %H:%M:%S", &when) > 0)
            add('#', value);
    }
    *data = attribute_field;
    return n;
}

char attribute_acknowledged() { return fill_data_field(); }

char eof_acknowledged() {
    if (kermit_params.attributes && send_size >= 0) {
        const long at = std::ftell(send_file);
        progress_bytes(at >= 0 ? at : send_size);
    }
    std::fclose(send_file);
    send_file = nullptr;
    progress_finish(1, "");
    return take_next_name() ? 'F' : 'B';
}

char break_acknowledged() { return 'C'; }

struct SendStep {
    char state;
    char type;               // the type of its packet
    bool nak_acknowledges;   // a NAK for the next packet acknowledges this one
    int (*packet)(const unsigned char** data);   // none: an empty packet
    char (*acknowledged)();
};

const SendStep send_steps[] = {
    {'S', 'S', false, init_packet, init_acknowledged},
    {'F', 'F', true, file_packet, file_acknowledged},
    {'T', 'A', true, attribute_packet, attribute_acknowledged},
    {'D', 'D', true, data_packet, data_acknowledged},
    {'Z', 'Z', true, nullptr, eof_acknowledged},
    {'B', 'B', true, nullptr, break_acknowledged},
};


// --- windows ------------------------------------------------------------------

// A packet of the window: its encoded data while it may go again.
struct WindowSlot {
    unsigned char data[kermit_long_data + 8];
    int length = 0;
    bool used = false;    // sent (sending) or held (receiving)
    bool acked = false;
    bool naked = false;   // receiving: a NAK went out for it
    int tries = 0;
    long order = 0;       // sending: when it last went, counted in packets
    Clock::time_point sent_at;
};
long sent_count = 0;
WindowSlot slots[64];
// Sending: when a packet last went again; an answer to a packet sent before
// then may have waited behind the gap.
Clock::time_point window_trouble;

int seq_distance(int from, int to) { return (to - from + 64) % 64; }

// Sends a packet of the window again, as it was: the packets made after it
// are shorter, once for each packet lost that went after the last shortening.
long cut_mark = 0;
bool resend(int seq) {
    WindowSlot& w = slots[seq];
    if (++w.tries > kermit_retry_limit + 1) {
        kermit_reason = too_many_retries;
        return false;
    }
    const bool fresh = w.order > cut_mark;
    repeated(fresh);
    if (fresh) cut_mark = sent_count;
    kermit_send_packet('D', seq, w.length, w.data);
    w.sent_at = Clock::now();
    window_trouble = w.sent_at;
    w.order = ++sent_count;
    return true;
}

// A slow line (or an adapter's buffer) takes a whole window at once and
// carries it for seconds, and a packet sent again waits behind all of it.
// So the bytes written and not yet answered are held under a cap: it shrinks
// by a quarter when a round trip comes out more than twice the shortest one
// and the slack, once for the packets sent after the last cut, and grows by a
// packet for each quick one. Only a line that lost a packet gets a cap (a
// clean one carries its queue as fast as ever), and on a line without such
// a queue no round trip grows. While there is a cap, the line's round trip
// is about the shortest, and a silence is timed from that.
void queue_sample(const WindowSlot& w, long inflight) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - w.sent_at).count();
    if (least_rtt_ms < 0 || ms < least_rtt_ms) least_rtt_ms = ms;
    if (ms > 2 * least_rtt_ms + queue_slack_ms) {
        if (!line_lost || w.sent_at < cap_cut) return;
        const long now_cap = inflight_cap > 0 ? inflight_cap : inflight;
        inflight_cap = std::max<long>(now_cap * 3 / 4, 2L * (w.length + packet_overhead));
        cap_cut = Clock::now();
    } else if (inflight_cap > 0) {
        inflight_cap += w.length + packet_overhead;
    }
}

// The latest packet (in the order sent) that the receiver is known to have
// had: one it acknowledged, or one it NAKed as a gap (it saw a later one).
long answered_order = 0;

long unanswered_bytes(int base, int outstanding) {
    long n = 0;
    for (int k = 0; k < outstanding; ++k) {
        const WindowSlot& o = slots[(base + k) % 64];
        if (!o.acked && o.order > answered_order) n += o.length + packet_overhead;
    }
    return n;
}

// A receiver holding packets behind a gap answers nothing until the gap is
// filled, so a lost resend leaves the line silent. Waits for an answer two
// round trips (and a little) after the last packet went, times 2 to the
// `shift`; false when none came.
bool answer_soon(Clock::time_point last_sent, int shift) {
    if (smoothed_rtt_ms < 0) return true;
    long long us = silence_us();
    if (inflight_cap > 0) us = std::min<long long>(us, static_cast<long long>((3 * least_rtt_ms + queue_slack_ms) * 1000));
    const auto limit = last_sent + std::chrono::microseconds(us << shift);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(limit - Clock::now()).count();
    return kermit_mark_within(static_cast<int>(std::max<long long>(left, 0)));
}

// Early resends in a row without an answer, each after twice the silence of
// the one before; then the whole wait.
constexpr int early_resends = 3;

// The data packets of a file with up to `window` unacknowledged at once;
// the receiver's NAKs name the packets to send again. Starts with the field
// fill_data_field made ready; returns 'Z' when every packet is acknowledged.
char send_window() {
    const int window = kermit_params.window;
    int base = kermit_seq;
    int next = kermit_seq;
    int outstanding = 0;
    bool end = kermit_send_length == 0;
    bool first = true;
    int early = 0;   // early resends since the last answer
    for (auto& w : slots) w = WindowSlot{};
    window_trouble = Clock::time_point{};
    auto last_sent = [&] {
        Clock::time_point t{};
        for (int k = 0; k < outstanding; ++k) t = std::max(t, slots[(base + k) % 64].sent_at);
        return t;
    };
    for (;;) {
        if (escape_asked()) {
            kermit_reason = user_abort;
            return 'A';
        }
        long inflight = unanswered_bytes(base, outstanding);
        while (!end && outstanding < window && (outstanding == 0 || inflight_cap == 0 || inflight < inflight_cap)) {
            WindowSlot& w = slots[next];
            int n;
            if (first) {
                std::memcpy(w.data, kermit_send_data, kermit_send_length);
                n = kermit_send_length;
                first = false;
            } else {
                n = kermit_encode_file(send_file, w.data);
            }
            if (n < 0) return fail(file_open_error);
            if (n == 0) {
                end = true;
                break;
            }
            w.length = n;
            w.used = true;
            w.acked = false;
            w.tries = 1;
            kermit_send_packet('D', next, n, w.data);
            w.sent_at = Clock::now();
            w.order = ++sent_count;
            next = (next + 1) % 64;
            ++outstanding;
            inflight += n + packet_overhead;
            // Answers waiting are read before the window fills further.
            if (kermit_bytes_waiting()) break;
        }
        if (outstanding == 0 && end) {
            kermit_seq = next;
            kermit_tries = 0;
            return 'Z';
        }
        // A few early resends of the oldest packet for each answer: a peer
        // that is only slow is then waited for as long as ever.
        if (outstanding > 0 && early < early_resends && !answer_soon(last_sent(), early)) {
            // The oldest, and every packet that went again: the receiver
            // still lacks it or its resend was lost too.
            ++early;
            for (int k = 0; k < outstanding; ++k) {
                const int seq = (base + k) % 64;
                if (slots[seq].acked || (k > 0 && slots[seq].tries == 1)) continue;
                if (!resend(seq)) return 'A';
            }
            continue;
        }
        const int type = read_packet();
        if (type != 0) early = 0;
        const bool inside = packet_seq >= 0 && seq_distance(base, packet_seq) < outstanding;
        switch (type) {
        case 'Y':
            if (inside && !slots[packet_seq].acked) {
                answered_order = std::max(answered_order, slots[packet_seq].order);
                slots[packet_seq].acked = true;
                if (slots[packet_seq].tries == 1) {
                    measured(slots[packet_seq].sent_at, slots[packet_seq].sent_at > window_trouble, slots[packet_seq].length);
                    if (slots[packet_seq].sent_at > window_trouble)
                        queue_sample(slots[packet_seq], unanswered_bytes(base, outstanding));
                }
                // The line keeps the order of packets: one that went before
                // the packet just acknowledged and has no answer was lost
                // (or its answer was), and the receiver NAKs a gap only once.
                // A packet sent more than once does not say which copy its
                // answer was for.
                const long order = slots[packet_seq].tries == 1 ? slots[packet_seq].order : 0;
                for (int k = 0; k < outstanding; ++k) {
                    const int seq = (base + k) % 64;
                    if (seq == packet_seq || slots[seq].acked || slots[seq].order >= order) continue;
                    if (!resend(seq)) return 'A';
                }
            }
            while (outstanding > 0 && slots[base].acked) {
                slots[base].used = false;
                base = (base + 1) % 64;
                --outstanding;
            }
            show_progress();
            break;
        case 'N':
            if (inside && slots[packet_seq].tries == 1) answered_order = std::max(answered_order, slots[packet_seq].order);
            if (inside) {
                if (!slots[packet_seq].acked) {
                    // The receiver NAKs a packet when one sent after it
                    // arrives. The oldest packet without an answer, sent
                    // again before this one went, was lost again: had it
                    // come, its ACK (held behind nothing) would have come
                    // first. (The ACKs of later ones may be held behind it.)
                    const bool base_lost = packet_seq != base && slots[packet_seq].tries == 1 &&
                                           !slots[base].acked && slots[base].tries > 1 &&
                                           slots[base].order < slots[packet_seq].order;
                    if (!resend(packet_seq)) return 'A';
                    if (base_lost && !resend(base)) return 'A';
                }
            } else if (outstanding > 0 && packet_seq == next) {
                // The receiver waits for what follows the window: the oldest
                // packet not acknowledged is what it lacks.
                if (!resend(base)) return 'A';
            }
            break;
        case 0:
            if (outstanding > 0 && !resend(base)) return 'A';
            break;
        case 'E':
            host_error();
            return 'A';
        default:
            return fail(unknown_packet);
        }
    }
}

// A receiver ends once it has acknowledged the break, so when that ACK is
// lost no repeat of the break is ever answered; every file was acknowledged
// before. With more than basic Kermit agreed, a break that this many sendings
// in a row leave without an answer ends the transfer as done (a receiver that
// is still there answers one of them).
constexpr int unanswered_breaks = 5;
int silent_breaks = 0;

// One attempt of a send state: its packet goes out and the answer decides
// whether the state moves on, is tried again or fails.
char send_step(char state) {
    if (state == 'D' && kermit_params.window > 1) return send_window();
    for (const SendStep& step : send_steps) {
        if (step.state != state) continue;
        if (!attempt_allowed()) return 'A';
        const unsigned char* data = nullptr;
        const int length = step.packet != nullptr ? step.packet(&data) : 0;
        if (length < 0) return 'A';
        // A receiver with a window NAKs packets it has not had (the next it
        // expects, a gap), so there a NAK for the next packet acknowledges
        // nothing: taken so, it could end a file whose end never came.
        const bool nak_acknowledges = step.nak_acknowledges && kermit_params.window <= 1;
        switch (exchange(step.type, length, data, nak_acknowledges)) {
        case Ack::failed: return 'A';
        case Ack::again:
            silent_breaks = 0;
            return state;
        case Ack::silence:
            if (state == 'B' && adaptive() && ++silent_breaks >= unanswered_breaks) return 'C';
            return state;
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
        peer_init_length = packet_length;
        kermit_agree(kermit_received_data, packet_length, true);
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
        receive_size = -1;
        received_bytes = 0;
        receive_time_known = false;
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
    // The line's last count before it says Complete.
    if (receive_size >= 0 && receive_file != nullptr) {
        const long at = std::ftell(receive_file);
        if (at >= 0) received_bytes = at;
        progress_bytes(received_bytes);
    }
    receive_file = nullptr;
    if (replace_commit(&receive_target) == 0) return false;
    if (receive_time_known) {
        files_set_modified_time(receive_plain_name, receive_time);
    }
    return true;
}

// A file that was not completed is removed; a file of its name stays as it was.
void abandon_receive_file() {
    receive_file = nullptr;
    replace_abandon(&receive_target);
}

// The value of each attribute: a tag, tochar(length), the value.
void take_attributes(const unsigned char* data, int length) {
    for (int i = 0; i + 1 < length;) {
        const unsigned char tag = data[i];
        const int len = kermit_unchar(data[i + 1]);
        if (len < 0 || i + 2 + len > length) break;
        std::string value(reinterpret_cast<const char*>(data + i + 2), static_cast<size_t>(len));
        if (tag == '1' && !value.empty() && value.size() < 19 &&
            value.find_first_not_of("0123456789") == std::string::npos) {
            receive_size = std::stoll(value);
        } else if (tag == '#') {
            // [yy]yymmdd[ hh:mm[:ss]]
            struct tm when = {};
            int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
            const char* v = value.c_str();
            const size_t digits = std::strspn(v, "0123456789");
            if ((digits == 8 && std::sscanf(v, "%4d%2d%2d", &year, &mon, &day) == 3) ||
                (digits == 6 && std::sscanf(v, "%2d%2d%2d", &year, &mon, &day) == 3)) {
                if (digits == 6) year += 1900;
                std::sscanf(v + digits, " %d:%d:%d", &hour, &min, &sec);
                when.tm_year = year - 1900;
                when.tm_mon = mon - 1;
                when.tm_mday = day;
                when.tm_hour = hour;
                when.tm_min = min;
                when.tm_sec = sec;
                when.tm_isdst = -1;
                if (mon >= 1 && mon <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 &&
                    min >= 0 && min < 60 && sec >= 0 && sec <= 60) {
                    receive_time = std::mktime(&when);
                    receive_time_known = receive_time != static_cast<time_t>(-1);
                }
            }
        }
        i += 2 + len;
    }
}

void show_received() {
    if (receive_size >= 0) {
        if (!bytes_due()) return;
        const long at = std::ftell(receive_file);
        received_bytes = at >= 0 ? at : received_bytes;
        progress_bytes(received_bytes);
    } else {
        progress_step();
    }
}

char receive_data_step() {
    if (!attempt_allowed()) return 'A';
    switch (read_packet()) {
    case 'D':
        if (packet_seq != kermit_seq) return answer_repeat(too_many_retries, false, 'D');
        if (!kermit_decode_file(receive_file, kermit_received_data, packet_length))
            return fail(file_open_error);
        send_empty('Y', kermit_seq);
        show_received();
        accept_packet();
        return 'D';
    case 'A':
        if (packet_seq != kermit_seq) return answer_repeat(too_many_retries, false, 'D');
        take_attributes(kermit_received_data, packet_length);
        send_empty('Y', kermit_seq);
        if (receive_size >= 0) progress_size(receive_size);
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


// Data packets with a window: a packet ahead of the one awaited is kept and
// acknowledged, each packet missing before it is NAKed at once, and held
// packets are written in order as the gap fills.
// With a window open the sender's packets follow each other closely: a
// pause this long means the last ones or their ACKs were lost.
constexpr int window_wait_tenths = 3;

// Receiving: a NAK for a packet missing, with when it went (the first one
// for a packet times the round trip of a resend).
void send_nak(int seq) {
    WindowSlot& w = slots[seq];
    w.naked = true;
    ++w.tries;
    w.sent_at = Clock::now();
    send_empty('N', seq);
}

// A packet that was NAKed once came: the time its resend took.
void resend_came(const WindowSlot& w) {
    if (adaptive() && w.naked && w.tries == 1) round_trip(w.sent_at);
}

char receive_window() {
    const int window = kermit_params.window;
    int base = kermit_seq;
    for (auto& w : slots) w = WindowSlot{};
    int silences = 0;
    kermit_set_wait(window_wait_tenths);
    // The header's ACK went just now: the first packet after it times a
    // round trip, so a loss before any resend was timed costs no whole wait.
    const auto entered = Clock::now();
    bool first = true;
    for (;;) {
        if (escape_asked()) {
            kermit_reason = user_abort;
            read_packet();
            return 'A';
        }
        // A sender whose packets, resends or NAKs were lost, or that lacks
        // an ACK of ours, is soon silent with its window full. A silence of
        // two resend times (once one was timed) asks for the oldest packet
        // missing without the whole wait; each silence in a row waits twice
        // as long, up to the whole wait, so a stalled line costs no tries.
        if (smoothed_rtt_ms >= 0) {
            const long wait_us = static_cast<long>(silence_us()) << std::min(silences, 20);
            if (wait_us < window_wait_tenths * 100000L) {
                if (kermit_mark_within(static_cast<int>(wait_us))) {
                    silences = 0;
                } else {
                    ++silences;
                    send_nak(base);
                    continue;
                }
            }
        }
        if (!attempt_allowed()) return 'A';
        const int type = read_packet();
        if (type != 0) silences = 0;
        if (type != 0 && first) {
            first = false;
            if (adaptive() && smoothed_rtt_ms < 0) round_trip(entered);
        }
        const int d = packet_seq >= 0 ? seq_distance(base, packet_seq) : -1;
        const bool old = d >= 64 - window;
        switch (type) {
        case 'D':
            if (d >= 0 && d < window) {
                if (d == 0) {
                    if (!kermit_decode_file(receive_file, kermit_received_data, packet_length))
                        return fail(file_open_error);
                    send_empty('Y', base);
                    resend_came(slots[base]);
                    slots[base] = WindowSlot{};
                    base = (base + 1) % 64;
                    while (slots[base].used) {
                        if (!kermit_decode_file(receive_file, slots[base].data, slots[base].length))
                            return fail(file_open_error);
                        slots[base] = WindowSlot{};
                        base = (base + 1) % 64;
                    }
                    show_received();
                } else {
                    WindowSlot& w = slots[packet_seq];
                    if (!w.used) {
                        std::memcpy(w.data, kermit_received_data, packet_length);
                        w.length = packet_seq >= 0 ? packet_length : 0;
                        w.used = true;
                        resend_came(w);
                    }
                    send_empty('Y', packet_seq);
                    for (int k = 0; k < d; ++k) {
                        WindowSlot& gap = slots[(base + k) % 64];
                        if (!gap.used && !gap.naked) send_nak((base + k) % 64);
                    }
                }
                kermit_tries = 0;
            } else if (old) {
                send_empty('Y', packet_seq);
            }
            break;
        case 'Z':
            if (d == 0) {
                if (!close_receive_file()) return fail(file_open_error);
                send_empty('Y', base);
                kermit_seq = base;
                accept_packet();
                progress_finish(1, "");
                return 'F';
            }
            if (old) {
                send_empty('Y', packet_seq);
            } else {
                send_empty('N', base);
            }
            break;
        case 'A':
            if (d == 0) {
                take_attributes(kermit_received_data, packet_length);
                send_empty('Y', base);
                if (receive_size >= 0) progress_size(receive_size);
                base = (base + 1) % 64;
                kermit_tries = 0;
            } else if (old) {
                send_empty('Y', packet_seq);
            }
            break;
        case 'F':
            if (old) send_empty('Y', packet_seq);
            break;
        case 0:
            // Nothing good came: the oldest packet missing is asked for again.
            send_nak(base);
            break;
        case 'E':
            host_error();
            return fail(error_from_host);
        default:
            return fail(unknown_packet);
        }
    }
}

char receive_step(char state) {
    switch (state) {
    case 'R': return receive_init_step();
    case 'F': return receive_file_step();
    case 'D': return kermit_params.window > 1 ? receive_window() : receive_data_step();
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
    silent_breaks = 0;
    reset_timing();
    progress_reset();
    for (;;) {
        if (kermit_state == 'A') break;
        if (kermit_state == 'C') return 1;
        if (adaptive() ? escape_asked() : escape_key_pressed() != 0) {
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

// Basic Kermit, and the extended fields unless -kermit basic.
static void start_params() {
    kermit_defaults();
    if (!transfer_options.kermit_basic) kermit_offer_extensions();
}

int kermit_send() {
    name_position = 0;
    names_left = send_names.size();
    start_params();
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
    start_params();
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
