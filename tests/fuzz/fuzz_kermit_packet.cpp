// The Kermit packet layer. The packet reader takes a random byte stream, cut
// into random arrivals with stretches of silence between them; a reader
// model written from the packet format must give the same packets, the same
// time-outs and the same leftover bytes. Then the peer's Send-Init is parsed
// from random data, and every packet sent must be well formed for those
// parameters; encoding random bytes and decoding them again must give them
// back, within the field's bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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
    int silence = 0;
};

std::vector<Event> events;
size_t next_event = 0;
int silence_left = 0;

void feed() {
    if (silence_left > 0) {
        --silence_left;
        return;
    }
    if (next_event >= events.size()) return;
    const Event& e = events[next_event++];
    if (e.silence > 0) silence_left = e.silence - 1;
    else fuzz::queue_push(e.bytes);
}

// The same arrivals seen by a model of the reader.
struct ModelReader {
    std::deque<unsigned char> waiting;
    size_t next = 0;
    int silence = 0;
    std::vector<unsigned char> buffer;
    size_t position = 0;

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
        if (position == buffer.size()) {
            int polls = 0;
            while (polls < 11 && get(buffer) == 0) ++polls;
            position = 0;
            if (buffer.empty()) return -1;
        }
        return buffer[position++];
    }

    int packet(int* length, int* seq, unsigned char* data) {
        int b;
        do {
            if ((b = byte()) < 0) return 0;
        } while ((b & 0x7F) != 1);
    restart:
        const int len = byte();
        if (len < 0) return 0;
        if (len == 1) goto restart;
        if (len < 0x23 || len > 0x7F) return 0;  // cannot announce a basic packet
        const int s = byte();
        if (s < 0) return 0;
        if (s == 1) goto restart;
        const int type = byte();
        if (type < 0) return 0;
        if (type == 1) goto restart;
        unsigned sum = static_cast<unsigned>(len + s + type);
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
        const int end = byte();
        if (end < 0) return 0;
        if (end == 1) goto restart;
        *length = len - 35;
        *seq = s - 32;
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
        if (k < 0x30) e.silence = k % 14 + 1;  // around the 11 polls of a time-out
        else e.bytes = in.bytes(k % 200 + 1);
        total += e.bytes.size();
        events.push_back(e);
    }
    fuzz::queue_reset();
    fuzz::queue_set_feeder(feed);
    kermit_reader_clear();
    ModelReader model;
    for (size_t call = 0; call < total + events.size() + 2; ++call) {
        int length = -7, seq = -7, m_length = -7, m_seq = -7;
        unsigned char data[kermit_data_size], m_data[kermit_data_size];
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
        if (type == 0 && next_event >= events.size() && queue_count() == 0 && kermit_reader_pending() == 0 &&
            silence_left == 0)
            break;
    }
}

int check_of(const std::string& body) {
    unsigned s = 0;
    for (unsigned char c : body) s += c;
    s &= 0xFF;
    return static_cast<int>((s + ((s & 0xC0) >> 6)) & 0x3F);
}

void check_sending(fuzz::Input& in) {
    kermit_defaults();
    const std::string init = in.bytes(in.range(0, 9));
    kermit_parse_init(reinterpret_cast<const unsigned char*>(init.data()), static_cast<int>(init.size()));
    const KermitParams p = kermit_params;
    FUZZ_CHECK(p.peer_maxl <= 94, "peer MAXL %d taken", p.peer_maxl);
    scripted::install();
    const char type = static_cast<char>(in.range('A', 'Z'));
    const int seq = in.range(0, 63);
    const std::string data = in.bytes(in.range(0, 100));
    kermit_send_packet(type, seq, static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()));
    const std::string w = scripted::written();
    const size_t pads = p.peer_npad;
    FUZZ_CHECK(w.size() >= pads + 6, "packet of %zu bytes", w.size());
    for (size_t i = 0; i < pads; ++i) FUZZ_CHECK(static_cast<uint8_t>(w[i]) == p.peer_padc, "pad %zu", i);
    FUZZ_CHECK(w[pads] == '\x01', "no mark");
    const int len = static_cast<uint8_t>(w[pads + 1]) - 32;
    const size_t sent = std::min<size_t>(data.size(), kermit_max_data);
    FUZZ_CHECK(len == static_cast<int>(sent) + 3 && w.size() == pads + len + 3, "LEN %d for %zu data bytes", len,
               data.size());
    FUZZ_CHECK(w[pads + 2] - 32 == seq && w[pads + 3] == type, "SEQ or TYPE");
    FUZZ_CHECK(w.compare(pads + 4, sent, data, 0, sent) == 0, "data changed");
    FUZZ_CHECK(static_cast<uint8_t>(w[w.size() - 2]) - 32 == check_of(w.substr(pads + 1, len)), "block check");
    FUZZ_CHECK(static_cast<uint8_t>(w.back()) == p.peer_eol, "terminator");

    // Encoding with the peer's prefix, decoding with the same one as ours.
    const std::string raw = in.bytes(in.range(0, 300));
    // In-memory files: the layer only reads and writes through FILE.
    std::string source = raw;
    std::FILE* f = raw.empty() ? std::fopen("/dev/null", "rb") : fmemopen(source.data(), source.size(), "rb");
    std::string back;
    kermit_params.own_qctl = p.peer_qctl;
    for (int field = 0; field < 400; ++field) {
        unsigned char out[kermit_data_size];
        const int n = kermit_encode_file(f, out);
        FUZZ_CHECK(n >= 0 && n <= kermit_max_data, "encoded field of %d bytes", n);
        if (n == 0) break;
        const int bound = p.peer_maxl - 8;
        FUZZ_CHECK(n <= std::max(bound, 1) + 1, "field of %d bytes for MAXL %d", n, p.peer_maxl);
        for (int i = 0; i < n; ++i) {
            const uint8_t b7 = out[i] & 0x7F;
            FUZZ_CHECK(b7 >= 0x20 && b7 != 0x7F, "control byte 0x%02x in an encoded field", out[i]);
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
    FUZZ_CHECK(back == raw, "decoding gave %zu bytes for %zu (first 0x%02x for 0x%02x, prefix 0x%02x)", back.size(),
               raw.size(), back.empty() ? 0 : static_cast<uint8_t>(back[0]), raw.empty() ? 0 : static_cast<uint8_t>(raw[0]),
               p.peer_qctl);

    // A text into a small buffer stays terminated and inside it.
    const std::string text = in.bytes(in.range(0, 94));
    const int out_size = in.range(1, 70);
    std::vector<char> out(static_cast<size_t>(out_size));
    kermit_decode_text(out.data(), out_size, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size()));
    FUZZ_CHECK(std::memchr(out.data(), '\0', out.size()) != nullptr, "decoded text not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    use_memory_screen(25, 80);  // "write failed" goes to the message line
    check_reader(in);
    check_sending(in);
    return 0;
}
