// The Kermit packet layer. The packet reader takes a random byte stream, cut
// into random arrivals with stretches of silence between them; a reader
// model written from the packet format must give the same packets, the same
// time-outs and the same leftover bytes. Then the peer's Send-Init is parsed
// from random data, and every packet sent must be well formed for those
// parameters; encoding random bytes and decoding them again must give them
// back, within the field's bound. Last the same with the extended fields:
// random Send-Inits agree on bounded values, packets of every check type and
// length are built and read back, a damaged one is never taken, and the
// encodings round-trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "link/receive_queue.h"
#include "tests/fuzz/harness.h"
#include "tests/unit/support.h"
#include "transfer/kermit_packet.h"

namespace {

// Arrivals: bytes, or a number of empty polls.
struct Event {
    std::string bytes;
    // A positive value makes this an event of silence and its bytes are ignored. Zero means the
    // bytes arrive together in one poll, and if they are empty that poll brings nothing.
    int silence = 0;
};

std::vector<Event> events;
// Cursor of the real reader's side. The model walks the same list with cursors of its own, so the
// list must not change while either is reading.
size_t next_event = 0;
int silence_left = 0;

// Feeder for the receive queue. One call handles one event or one poll of a silence, so the number
// of calls is the measure of time here.
void feed() {
    if (silence_left > 0) {
        --silence_left;
        return;
    }
    if (next_event >= events.size()) return;
    const Event& e = events[next_event++];
    // The call that picks up the silence is itself the first empty poll, so one less remains: a
    // silence of 11 leaves 10 for the calls that follow.
    if (e.silence > 0) silence_left = e.silence - 1;
    else fuzz::queue_push(e.bytes);
}

// The same arrivals seen by a model of the reader.
struct ModelReader {
    // Stands in for the receive queue: bytes that have arrived but have not been fetched into
    // buffer yet.
    std::deque<unsigned char> waiting;
    // These two mirror next_event and silence_left. They are separate because the real reader runs
    // first in each round and has already moved the shared cursors.
    size_t next = 0;
    int silence = 0;
    std::vector<unsigned char> buffer;
    size_t position = 0;

    // One poll: a new event is taken only when nothing is waiting, then at most 128 bytes move to
    // out. The chunk size matters, because check_reader compares the bytes left in buffer with the
    // real reader's count after each call.
    int get(std::vector<unsigned char>& out) {
        if (waiting.empty()) {
            if (silence > 0) {
                --silence;
            } else if (next < events.size()) {
                const Event& e = events[next++];
                if (e.silence > 0) silence = e.silence - 1;
                else waiting.insert(waiting.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        out.clear();
        while (out.size() < 128 && !waiting.empty()) {
            out.push_back(waiting.front());
            waiting.pop_front();
        }
        return static_cast<int>(out.size());
    }

    // A byte, or -1 after eleven empty polls.
    int byte() {
        // When eleven polls bring nothing, buffer is empty and position is 0, so the two still
        // match and the next call polls afresh. Any arrival ends the count, so the eleven empty
        // polls have to be consecutive.
        if (position == buffer.size()) {
            int polls = 0;
            while (polls < 11 && get(buffer) == 0) ++polls;
            position = 0;
            if (buffer.empty()) return -1;
        }
        return buffer[position++];
    }

    // Returns the type of the next packet, or 0 for a time-out, an impossible length or a wrong
    // check. Bytes consumed by a failed attempt are gone; the next call hunts for a mark from
    // there.
    int packet(int* length, int* seq, unsigned char* data) {
        int b;
        // While hunting, the top bit is ignored, so 0x81 also opens a packet. Inside a packet only
        // a plain 0x01 does so.
        do {
            if ((b = byte()) < 0) return 0;
        } while ((b & 0x7F) != 1);
    restart:
        const int len = byte();
        if (len < 0) return 0;
        // A mark inside a packet means the earlier one was cut off. It serves as the mark of a new
        // packet, so reading resumes at the length, not at the hunt, and the sum starts again.
        if (len == 1) goto restart;
        if (len < 0x23 || len > 0x7F) return 0;  // cannot announce a basic packet
        const int s = byte();
        if (s < 0) return 0;
        if (s == 1) goto restart;
        const int type = byte();
        if (type < 0) return 0;
        if (type == 1) goto restart;
        // The sum takes the characters as they came, with their offset of 32 still on, and leaves
        // out the mark.
        unsigned sum = static_cast<unsigned>(len + s + type);
        // The length character carries 32 plus SEQ, TYPE and one check character, hence 35. 0x23
        // gives no data and 0x7F gives 92 bytes, so data needs room for 93 with the closing NUL.
        for (int i = 0; i < len - 35; ++i) {
            if ((b = byte()) < 0) return 0;
            if (b == 1) goto restart;
            data[i] = static_cast<unsigned char>(b);
            sum += static_cast<unsigned>(b);
        }
        data[len - 35] = 0;
        const int check = byte();
        if (check < 0) return 0;
        if (check == 1) goto restart;
        // The terminator is consumed whatever its value, except that a mark here starts a new
        // packet. If it does not arrive, the packet is lost even though its check was already
        // read.
        const int end = byte();
        if (end < 0) return 0;
        if (end == 1) goto restart;
        *length = len - 35;
        *seq = s - 32;
        // Length and sequence number are already stored at this point, also for a packet whose
        // check turns out wrong. They mean something only when the returned type is not 0.
        sum &= 0xFF;
        return static_cast<int>((sum + ((sum & 0xC0) >> 6)) & 0x3F) == check - 32 ? type : 0;
    }
};

void check_reader(fuzz::Input& in) {
    events.clear();
    next_event = 0;
    silence_left = 0;
    const int count = in.range(0, 24);
    size_t total = 0;
    for (int i = 0; i < count && !in.empty(); ++i) {
        const uint8_t k = in.byte();
        Event e;
        // The remainder plus one gives silences of 1 to 14 polls, so a single event can fall short
        // of the eleven or go past them.
        if (k < 0x30) e.silence = k % 14 + 1;  // around the 11 polls of a time-out
        else e.bytes = in.bytes(k % 200 + 1);
        total += e.bytes.size();
        events.push_back(e);
    }
    fuzz::queue_reset();
    fuzz::queue_set_feeder(feed);
    // Bytes left over from an earlier run would put the real reader ahead of the model, which
    // starts with an empty buffer.
    kermit_reader_clear();
    ModelReader model;
    // The bound only keeps the loop finite; the usual way out is the break below, once both events
    // and bytes are used up.
    for (size_t call = 0; call < total + events.size() + 2; ++call) {
        int length = -7, seq = -7, m_length = -7, m_seq = -7;
        unsigned char data[kermit_data_size], m_data[kermit_data_size];
        // The filler shows whether the reader wrote its closing NUL: the comparison below covers
        // length + 1 bytes, so a missing NUL differs from the model's.
        std::memset(data, 0xEE, sizeof data);
        const int type = kermit_read_packet(&length, &seq, data);
        const int m_type = model.packet(&m_length, &m_seq, m_data);
        FUZZ_CHECK(type == m_type, "call %zu read type %d, the model %d", call, type, m_type);
        if (type != 0) {
            FUZZ_CHECK(length == m_length && seq == m_seq, "length %d seq %d, the model %d %d", length, seq, m_length,
                       m_seq);
            FUZZ_CHECK(length >= 0 && length <= kermit_max_received, "length %d", length);
            FUZZ_CHECK(std::memcmp(data, m_data, static_cast<size_t>(length) + 1) == 0, "data differs");
        }
        FUZZ_CHECK(kermit_reader_pending() == static_cast<int>(model.buffer.size() - model.position),
                   "%d bytes left unread, the model %zu", kermit_reader_pending(), model.buffer.size() - model.position);
        // A zero type alone is no reason to stop, since it also stands for a bad packet or a
        // time-out in mid-stream. The remaining silence counts too, as it can still cause another
        // time-out.
        if (type == 0 && next_event >= events.size() && queue_count() == 0 && kermit_reader_pending() == 0 &&
            silence_left == 0)
            break;
    }
}

// One-character check: the sum is cut to 8 bits, its top two bits are added to the low ones, and 6
// bits are kept. For "# Y" the sum is 35 + 32 + 89 = 156, the top bits give 2, and 158 & 0x3F is
// 30, sent as '>'.
int check_of(const std::string& body) {
    unsigned s = 0;
    for (unsigned char c : body) s += c;
    s &= 0xFF;
    return static_cast<int>((s + ((s & 0xC0) >> 6)) & 0x3F);
}

void check_sending(fuzz::Input& in) {
    kermit_defaults();
    // Up to nine random bytes, so the Send-Init may be empty, end in the middle of its fields or
    // run beyond the basic ones.
    const std::string init = in.bytes(in.range(0, 9));
    kermit_parse_init(reinterpret_cast<const unsigned char*>(init.data()), static_cast<int>(init.size()));
    // A copy, because own_qctl in the global is overwritten further down while the checks still
    // need the parsed values.
    const KermitParams p = kermit_params;
    // 94 is the most a length character can express: 94 + 32 is '~', the last printable one.
    FUZZ_CHECK(p.peer_maxl <= 94, "peer MAXL %d taken", p.peer_maxl);
    scripted::install();
    const char type = static_cast<char>(in.range('A', 'Z'));
    const int seq = in.range(0, 63);
    const std::string data = in.bytes(in.range(0, 100));
    kermit_send_packet(type, seq, static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()));
    const std::string w = scripted::written();
    const size_t pads = p.peer_npad;
    // Six is the packet without data: mark, LEN, SEQ, TYPE, check and terminator. Checking this
    // first keeps the indexing below inside the string.
    FUZZ_CHECK(w.size() >= pads + 6, "packet of %zu bytes", w.size());
    for (size_t i = 0; i < pads; ++i) FUZZ_CHECK(static_cast<uint8_t>(w[i]) == p.peer_padc, "pad %zu", i);
    FUZZ_CHECK(w[pads] == '\x01', "no mark");
    const int len = static_cast<uint8_t>(w[pads + 1]) - 32;
    const size_t sent = std::min<size_t>(data.size(), kermit_max_data);
    // LEN counts SEQ, TYPE, data and check but neither the mark, itself nor the terminator. Ten
    // data bytes give LEN 13 and a packet of 16 bytes after the padding.
    FUZZ_CHECK(len == static_cast<int>(sent) + 3 && w.size() == pads + len + 3, "LEN %d for %zu data bytes", len,
               data.size());
    FUZZ_CHECK(w[pads + 2] - 32 == seq && w[pads + 3] == type, "SEQ or TYPE");
    FUZZ_CHECK(w.compare(pads + 4, sent, data, 0, sent) == 0, "data changed");
    // The check covers LEN up to the last data byte. That stretch is also len characters long,
    // since it gains LEN itself and loses the check character.
    FUZZ_CHECK(static_cast<uint8_t>(w[w.size() - 2]) - 32 == check_of(w.substr(pads + 1, len)), "block check");
    FUZZ_CHECK(static_cast<uint8_t>(w.back()) == p.peer_eol, "terminator");

    // Encoding with the peer's prefix, decoding with the same one as ours.
    const std::string raw = in.bytes(in.range(0, 300));
    // In-memory files: the layer only reads and writes through FILE.
    std::string source = raw;
    // fmemopen may refuse a size of zero, so an empty input is read from /dev/null. Otherwise
    // source is the stream's buffer and has to outlive it.
    std::FILE* f = raw.empty() ? std::fopen("/dev/null", "rb") : fmemopen(source.data(), source.size(), "rb");
    std::string back;
    kermit_params.own_qctl = p.peer_qctl;
    // With at least one raw byte in each field, 300 bytes need no more than 301 calls, the last
    // returning 0. An encoder that stops making progress ends the loop and fails the comparison
    // after it.
    for (int field = 0; field < 400; ++field) {
        unsigned char out[kermit_data_size];
        const int n = kermit_encode_file(f, out);
        FUZZ_CHECK(n >= 0 && n <= kermit_max_data, "encoded field of %d bytes", n);
        if (n == 0) break;
        const int bound = p.peer_maxl - 8;
        // The extra one allows a prefix and its character to straddle the bound. For a tiny MAXL
        // such as 5 the bound is negative and the limit becomes 2, just enough for one quoted
        // character.
        FUZZ_CHECK(n <= std::max(bound, 1) + 1, "field of %d bytes for MAXL %d", n, p.peer_maxl);
        for (int i = 0; i < n; ++i) {
            // The top bit is masked off first, so 0x81 or 0xFF counts as a control character as
            // well.
            const uint8_t b7 = out[i] & 0x7F;
            FUZZ_CHECK(b7 >= 0x20 && b7 != 0x7F, "control byte 0x%02x in an encoded field", out[i]);
        }
        char* decoded = nullptr;
        size_t decoded_size = 0;
        std::FILE* g = open_memstream(&decoded, &decoded_size);
        FUZZ_CHECK(kermit_decode_file(g, out, n) == 1, "decode failed");
        // The pointer and size from open_memstream are settled only after a flush or close, so the
        // close must come before the append. The buffer then belongs to the caller and is freed
        // here.
        std::fclose(g);
        back.append(decoded, decoded_size);
        std::free(decoded);
    }
    std::fclose(f);
    FUZZ_CHECK(back == raw, "decoding gave %zu bytes for %zu (first 0x%02x for 0x%02x, prefix 0x%02x)", back.size(),
               raw.size(), back.empty() ? 0 : static_cast<uint8_t>(back[0]), raw.empty() ? 0 : static_cast<uint8_t>(raw[0]),
               p.peer_qctl);

    // A text into a small buffer stays terminated and inside it.
    const std::string text = in.bytes(in.range(0, 94));
    const int out_size = in.range(1, 70);
    // Allocated at exactly the size passed on, with texts of up to 94 bytes against at most 70
    // places, so truncation is exercised too.
    std::vector<char> out(static_cast<size_t>(out_size));
    kermit_decode_text(out.data(), out_size, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size()));
    FUZZ_CHECK(std::memchr(out.data(), '\0', out.size()) != nullptr, "decoded text not terminated");
}

// --- the extended fields ------------------------------------------------------

std::string check_chars(int type, const std::string& body) {
    std::string out;
    // The 16-bit CRC starts at 0 and takes the low bit first, then is split into 4, 6 and 6 bits,
    // each offset by 32. A CRC of 0x1234 gives 1, 8 and 52, sent as "!(T".
    if (type == 3) {
        unsigned crc = 0;
        for (unsigned char c : body) {
            crc ^= c;
            for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        }
        out += static_cast<char>(((crc >> 12) & 0x0F) + 32);
        out += static_cast<char>(((crc >> 6) & 0x3F) + 32);
        out += static_cast<char>((crc & 0x3F) + 32);
    } else if (type == 2) {
        // Unlike the one-character check, this sum is not folded: its low 12 bits go out in two
        // halves. A sum of 300 gives 4 and 44, sent as "$L".
        unsigned sum = 0;
        for (unsigned char c : body) sum += c;
        out += static_cast<char>(((sum >> 6) & 0x3F) + 32);
        out += static_cast<char>((sum & 0x3F) + 32);
    } else {
        out += static_cast<char>(check_of(body) + 32);
    }
    return out;
}

// A packet from the wire format alone: normal when it fits, else long.
std::string packet(char type, int seq, const std::string& data, int check) {
    std::string body;
    // LEN would be the data plus SEQ, TYPE and the check, and 94 is its limit. Beyond that LEN is
    // a space, meaning 0, and the real length follows in base 95.
    if (data.size() + 2 + check > 94) {
        // The long length counts only what follows the header: data and check. With 200 data bytes
        // and check 3 it is 203, written as 2 and 13, that is '"' and '-'.
        const int rest = static_cast<int>(data.size()) + check;
        body = std::string{' ', static_cast<char>(seq + 32), type, static_cast<char>(rest / 95 + 32),
                           static_cast<char>(rest % 95 + 32)};
        // The header has a one-character check of its own over the five characters so far,
        // whatever the packet's check type. It joins the body, so the final check covers it too.
        body += static_cast<char>(check_of(body) + 32);
    } else {
        body = std::string{static_cast<char>(data.size() + 2 + check + 32), static_cast<char>(seq + 32), type};
    }
    body += data;
    return "\x01" + body + check_chars(check, body) + "\r";
}

// The gap from 0x3F to 0x5F is where control characters land when quoted by flipping 0x40: 0x01
// becomes 'A' and 0x7F becomes '?'. A prefix from that range would be ambiguous.
bool prefix_char(unsigned char c) { return (c >= 0x21 && c <= 0x3E) || (c >= 0x60 && c <= 0x7E); }

void check_extended(fuzz::Input& in) {
    kermit_defaults();
    kermit_offer_extensions();
    // Mostly well-formed extended fields, sometimes anything.
    std::string init = "p> @-#";
    if (in.range(0, 3) == 0) {
        init = in.bytes(in.range(0, 20));
    } else {
        // Besides usable answers this holds '#', which collides with the control prefix in init,
        // and a space and a control byte, which prefix_char rejects.
        const char qbin[] = {'Y', 'N', '&', '#', ' ', '\x01'};
        init += qbin[in.range(0, 5)];
        // One step beyond the valid check types 1 to 3 on either side.
        init += static_cast<char>(in.range('0', '4'));
        init += in.range(0, 1) ? '~' : static_cast<char>(in.range(0, 127));
        init += static_cast<char>(32 + in.range(0, 63));
        // The low bit of a capability character announces another one, so this makes the parser
        // look for a further character that may be random or absent.
        if (in.range(0, 3) == 0) init += static_cast<char>(32 + (in.range(0, 63) | 1));
        init += in.bytes(in.range(0, 4));
    }
    const bool answering = in.range(0, 1) == 1;
    kermit_parse_init(reinterpret_cast<const unsigned char*>(init.data()), static_cast<int>(init.size()));
    kermit_agree(reinterpret_cast<const unsigned char*>(init.data()), static_cast<int>(init.size()), answering);
    const KermitParams p = kermit_params;
    FUZZ_CHECK(p.check_type >= 1 && p.check_type <= 3, "check type %d", p.check_type);
    FUZZ_CHECK(p.window >= 1 && p.window <= kermit_window_max, "window %d", p.window);
    // Zero means that long packets are off. Otherwise the limit must exceed 94, since anything
    // shorter fits a normal packet.
    FUZZ_CHECK(p.long_send == 0 || (p.long_send > 94 && p.long_send <= kermit_long_max), "long packets of %d",
               p.long_send);
    FUZZ_CHECK(p.qbin == 0 || (prefix_char(p.qbin) && p.qbin != p.peer_qctl), "eighth-bit prefix 0x%02x", p.qbin);
    // The prefixes in use must all differ, or a decoder could not tell which one it had met.
    FUZZ_CHECK(p.rept == 0 || (prefix_char(p.rept) && p.rept != p.peer_qctl && p.rept != p.qbin),
               "repeat prefix 0x%02x", p.rept);
    FUZZ_CHECK(p.peer_extended || (p.check_type == 1 && p.qbin == 0 && p.rept == 0 && p.long_send == 0 &&
                                   p.window == 1), "a basic peer got more");

    // A packet sent is well formed for what was agreed, cut to the longest.
    scripted::install();
    const std::string data = in.bytes(in.range(0, 1) ? in.range(0, 120) : in.range(0, 10000));
    const int seq = in.range(0, 63);
    kermit_send_packet('D', seq, static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()));
    const std::string w = scripted::written();
    const size_t pads = p.peer_npad;
    // The check type is also the number of check characters, which the size arithmetic below
    // relies on.
    const int k = p.peer_extended ? p.check_type : 1;
    FUZZ_CHECK(w.size() > pads + 5 && w[pads] == '\x01', "no packet");
    const bool long_form = w[pads + 1] == ' ';
    FUZZ_CHECK(!long_form || p.long_send > 0, "long packet without agreement");
    const size_t header = long_form ? 6 : 3;
    // Worked back from the total by removing padding, mark, header, check and terminator. Should
    // the packet be too short, the unsigned result wraps to a huge value and the comparison with
    // data.size() catches it.
    const size_t sent = w.size() - pads - 1 - header - static_cast<size_t>(k) - 1;
    FUZZ_CHECK(sent <= data.size() && w.compare(pads + 1 + header, sent, data, 0, sent) == 0, "data changed");
    if (long_form) {
        // The five are SEQ, TYPE, two length characters and the header check. A limit of 1000 with
        // check 3 therefore leaves 992 data bytes.
        FUZZ_CHECK(sent + 5 + static_cast<size_t>(k) <= static_cast<size_t>(p.long_send), "%zu bytes past %d", sent,
                   p.long_send);
        const std::string body = w.substr(pads + 1, w.size() - pads - 2 - static_cast<size_t>(k));
        FUZZ_CHECK(check_chars(k, body) == w.substr(w.size() - 1 - static_cast<size_t>(k), static_cast<size_t>(k)),
                   "block check of a long packet");
    } else {
        const int len = static_cast<uint8_t>(w[pads + 1]) - 32;
        FUZZ_CHECK(len >= 2 + k && len <= 94 && static_cast<size_t>(len) == sent + 2 + static_cast<size_t>(k),
                   "LEN %d for %zu bytes", len, sent);
        const std::string body = w.substr(pads + 1, w.size() - pads - 2 - static_cast<size_t>(k));
        FUZZ_CHECK(check_chars(k, body) == w.substr(w.size() - 1 - static_cast<size_t>(k), static_cast<size_t>(k)),
                   "block check");
    }

    // Reading: packets of the agreed check, right ones come back whole; one
    // data byte changed under check 3 never passes. Random bytes between.
    events.clear();
    next_event = 0;
    silence_left = 0;
    struct Expect {
        std::string data;
        bool good;
    };
    std::vector<Expect> expected;
    const int count = in.range(0, 6);
    for (int i = 0; i < count && !in.empty(); ++i) {
        std::string d = in.bytes(in.range(0, 1) ? in.range(0, 90) : in.range(0, 7000));
        // Maps each byte into 0x20 to 0x7E. A mark in the data would make the reader restart, and
        // an undamaged packet would then be missed.
        for (char& c : d) c = static_cast<char>(0x20 + (static_cast<uint8_t>(c) % 0x5F));  // no marks
        // Without long packets on our side the data must fit a normal one: 80 bytes plus 2 and a
        // check of 3 make 85, under the limit of 94.
        if (p.own_long == 0 && d.size() + 2 + static_cast<size_t>(p.check_type) > 94) d.resize(80);
        // Built by the test's own packet(), not by kermit_send_packet, so an error shared by
        // sender and reader would still show. The sequence number doubles as the index into
        // expected.
        std::string bytes = packet('D', i, d, p.check_type);
        bool good = true;
        if (in.range(0, 3) == 0 && !d.empty() && p.check_type == 3) {
            // The position can fall on the character just before the data. In a normal packet that
            // is TYPE, which is why the read loop allows for a type other than 'D'.
            const size_t at = bytes.size() - 2 - 3 - d.size() + static_cast<size_t>(in.range(0, static_cast<int>(d.size()) - 1));
            // The shift is 1 to 91 modulo 95, so the character does change and stays printable:
            // '~' shifted by 1 wraps round to a space.
            bytes[at] = static_cast<char>(0x20 + ((bytes[at] - 0x20 + 1 + in.range(0, 90)) % 0x5F));
            good = false;
        }
        expected.push_back({d, good});
        Event e;
        e.bytes = bytes;
        events.push_back(e);
        if (in.range(0, 2) == 0) {
            // Bytes between packets, none of them a mark.
            Event junk;
            junk.bytes = in.bytes(in.range(1, 40));
            // 0x81 is replaced along with 0x01, because the hunt for a mark ignores the top bit.
            for (char& c : junk.bytes)
                if ((static_cast<uint8_t>(c) & 0x7F) == 0x01) c = 'j';
            events.push_back(junk);
        }
    }
    fuzz::queue_reset();
    fuzz::queue_set_feeder(feed);
    kermit_reader_clear();
    std::set<int> read_good;
    for (size_t call = 0; call < events.size() * 3 + 3; ++call) {
        int length = -1, got_seq = -1;
        std::memset(kermit_received_data, 0xEE, sizeof kermit_received_data);
        const int type = kermit_read_packet(&length, &got_seq, kermit_received_data);
        if (type == 0) {
            // No silences are queued in this part, so the end of the events, an empty queue and no
            // leftover bytes mean that all has been read.
            if (next_event >= events.size() && queue_count() == 0 && kermit_reader_pending() == 0) break;
            continue;
        }
        FUZZ_CHECK(length >= 0 && length <= kermit_long_data, "length %d", length);
        FUZZ_CHECK(kermit_received_data[length] == 0, "no NUL behind the data");
        // Every packet starts at one of the marks placed, so a packet read
        // is the packet of its number.
        FUZZ_CHECK(got_seq >= 0 && got_seq < static_cast<int>(expected.size()), "type %d seq %d", type, got_seq);
        const Expect& x = expected[static_cast<size_t>(got_seq)];
        if (type != 'D') {
            // A Send-Init always goes with the one-character check, so a
            // damaged TYPE that became 'S' passes one time in 64; nothing
            // else may come out of a data packet.
            FUZZ_CHECK(type == 'S' && !x.good, "type %d seq %d from a packet sent as D", type, got_seq);
            continue;
        }
        const std::string got(reinterpret_cast<char*>(kermit_received_data), static_cast<size_t>(length));
        FUZZ_CHECK(x.good, "packet %d taken with a changed byte under check 3", got_seq);
        FUZZ_CHECK(got == x.data, "packet %d read with other data", got_seq);
        read_good.insert(got_seq);
    }
    // The loop above only judges packets that came out; this catches an undamaged one that the
    // reader dropped.
    for (size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(!expected[i].good || read_good.count(static_cast<int>(i)), "packet %zu was never read", i);

    // Encoding random bytes for what was agreed and decoding them again.
    const std::string raw = in.bytes(in.range(0, 3000));
    std::string source = raw;
    std::FILE* f = raw.empty() ? std::fopen("/dev/null", "rb") : fmemopen(source.data(), source.size(), "rb");
    std::string back;
    // The encoder quotes for the peer and the decoder expects our own prefix, so the two are made
    // equal for the round trip.
    kermit_params.own_qctl = p.peer_qctl;
    const int limit = kermit_field_limit();
    static unsigned char out[kermit_long_data + 8];
    for (int field = 0; field < 4000; ++field) {
        const int n = kermit_encode_file(f, out);
        // The longest group for one character is five bytes: repeat prefix, count, eighth-bit
        // prefix, control prefix and the character. Started with one place left, it ends four past
        // the limit.
        FUZZ_CHECK(n >= 0 && n <= std::max(limit, 1) + 4, "encoded field of %d bytes, limit %d", n, limit);
        if (n == 0) break;
        for (int i = 0; i < n; ++i) {
            // Narrower than the test in check_sending: only bytes that would upset the framing are
            // refused, among them 0x81, which a hunting reader takes for a mark.
            FUZZ_CHECK(out[i] != 0x01 && out[i] != 0x81 && out[i] != 0x0D && out[i] != 0x00,
                       "mark, terminator or NUL bare in a field");
            if (p.qbin != 0) FUZZ_CHECK(out[i] < 0x80, "bit 7 with eighth-bit prefixing");
        }
        char* decoded = nullptr;
        size_t decoded_size = 0;
        std::FILE* g = open_memstream(&decoded, &decoded_size);
        FUZZ_CHECK(kermit_decode_file(g, out, n) == 1, "decode failed");
        std::fclose(g);
        back.append(decoded, decoded_size);
        std::free(decoded);
    }
    std::fclose(f);
    FUZZ_CHECK(back == raw, "decoding gave %zu bytes for %zu", back.size(), raw.size());
    // The parameters are global and check_reader does not reset them. Its model knows only basic
    // packets, so an agreement left standing here would reach the next input's run.
    kermit_defaults();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The three checks draw from the same input in turn, each taking what the one before left.
    // Changing their order or the amount one draws changes what a stored input tests.
    fuzz::Input in(data, size);
    use_memory_screen(25, 80);  // "write failed" goes to the message line
    check_reader(in);
    check_sending(in);
    check_extended(in);
    return 0;
}
