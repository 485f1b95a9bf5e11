// The line editor with random keys and preset texts (double-byte characters
// as two key records, lead then trail). A model of the editor's key table
// decides the outcome; the editor must match it: the same result,
// the same text, the same number of keys taken, a terminated buffer that is
// never written past its size (the buffer is exactly that big on the heap),
// the field drawn after the prompt in the message colour and nothing else on
// the console touched.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands/message_line.h"
#include "platform/console.h"
#include "screen/screen.h"
#include "tests/fuzz/harness.h"
#include "tests/unit/support.h"

namespace {

bool space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool punct(int c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return c >= 0x21 && c <= 0x7E && !alnum;
}
bool lead(int c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool trail(int c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// The text as characters, found from the front: a lead byte with a trail byte
// behind it is one character of two bytes.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = i + 1 < text.size() && lead(static_cast<unsigned char>(text[i])) &&
                                 trail(static_cast<unsigned char>(text[i + 1]))
                             ? 2
                             : 1;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

enum Class { white, mark, word };
Class class_of(const std::string& ch) {
    if (ch.size() == 2) return word;
    const int c = static_cast<unsigned char>(ch[0]);
    return space(c) ? white : punct(c) ? mark : word;
}

struct Outcome {
    bool accepted = false;
    std::string text;
    size_t keys_used = 0;
};

Outcome model(std::string text, int size, const std::vector<uint8_t>& keys) {
    Outcome o;
    if (static_cast<int>(text.size()) >= size - 1) {
        text.resize(static_cast<size_t>(size - 1));
        return {true, text, 0};
    }
    // The text is bytes; its characters are found from the front each time,
    // so a lone lead byte of a preset pairs with what is typed behind it.
    auto last_class = [&] { return class_of(characters(text).back()); };
    auto drop_last = [&] { text.resize(text.size() - characters(text).back().size()); };
    auto erase_run = [&](Class c) {
        while (!text.empty() && last_class() == c) drop_last();
    };
    while (static_cast<int>(text.size()) < size - 1) {
        if (o.keys_used == keys.size()) return {false, text, o.keys_used};  // the keyboard ended
        int k = keys[o.keys_used++];
        if (lead(k)) {
            // The record behind a lead byte is its trail; a lead byte alone
            // is ignored, and a record that is no trail byte counts as itself.
            if (o.keys_used == keys.size()) continue;
            const int t = keys[o.keys_used++];
            if (trail(t)) {
                if (static_cast<int>(text.size()) + 2 <= size - 1) {
                    text += static_cast<char>(k);
                    text += static_cast<char>(t);
                }
                continue;
            }
            k = t;
        }
        if (k == 3 || k == 7 || k == 0x1B) return {false, text, o.keys_used};
        if (k == '\n' || k == '\r') return {true, text, o.keys_used};
        if (k == 8 || k == 0x7F) {
            if (!text.empty()) drop_last();
        } else if (k == 0x15 || k == 0x18) {
            text.clear();
        } else if (k == 0x17) {
            if (!text.empty() && last_class() != word) erase_run(last_class());
            erase_run(word);
        } else if (k >= 0x20 && k <= 0x7E) {
            text += static_cast<char>(k);
        }
    }
    return {true, text, o.keys_used};
}

// What the field's cells show: the characters that fit whole in `width`
// cells, a space where the edge cuts a double-byte character, spaces after.
std::string field_cells(const std::string& text, int width) {
    std::string shown;
    for (const std::string& ch : characters(text)) {
        if (static_cast<int>(shown.size() + ch.size()) > width) break;
        shown += ch;
    }
    shown.resize(static_cast<size_t>(width), ' ');
    return shown;
}

std::vector<uint16_t> cells() {
    std::vector<uint16_t> v(static_cast<size_t>(screen.rows) * screen.cols);
    size_t bytes = v.size() * 2;
    vio_read_cell_str(v.data(), &bytes, 0, 0);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int rows = in.range(2, 30);
    const int cols = in.range(2, 100);
    const int buffer_size = in.range(1, 140);
    const int prompt_length = in.range(0, 110);
    const size_t preset_length = in.range(0, 150);
    std::string preset = in.bytes(preset_length);
    const size_t nul = preset.find('\0');
    if (nul != std::string::npos) preset.resize(nul);
    std::vector<uint8_t> keys;
    while (!in.empty() && keys.size() < 400) keys.push_back(in.byte());

    use_memory_screen(rows, cols);
    for (int r = 1; r < rows; ++r)
        for (int c = 0; c < cols; ++c) screen.buffer[r * cols + c] = static_cast<uint16_t>(0x1700 | ('a' + (r + c) % 26));
    vio_show_buf(0, static_cast<size_t>(screen.buffer_length));
    show_message(std::string(static_cast<size_t>(prompt_length), 'P').c_str());
    int row = 0, start = 0;
    vio_get_cur_pos(&row, &start);
    const std::vector<uint16_t> before = cells();
    for (uint8_t k : keys) memconsole::push_key(k);

    // The caller's buffer: exactly buffer_size bytes, holding the preset text
    // when it fits (a longer one is cut and terminated, as callers keep it).
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(buffer_size)]);
    const std::string initial = preset.substr(0, static_cast<size_t>(buffer_size - 1));
    std::memcpy(buffer.get(), initial.c_str(), initial.size() + 1);

    const Outcome want = model(initial, buffer_size, keys);
    char* got = read_line(buffer.get(), buffer_size);

    FUZZ_CHECK((got != nullptr) == want.accepted, "read_line %s, the model %s", got ? "accepted" : "abandoned",
               want.accepted ? "accepts" : "abandons");
    FUZZ_CHECK(got == nullptr || got == buffer.get(), "result is not the buffer");
    FUZZ_CHECK(std::memchr(buffer.get(), '\0', static_cast<size_t>(buffer_size)) != nullptr, "buffer not terminated");
    FUZZ_CHECK(std::string(buffer.get()) == want.text, "text '%s', the model '%s'", buffer.get(), want.text.c_str());
    FUZZ_CHECK(keys.size() - memconsole::keys_left() == want.keys_used, "took %zu keys, the model %zu",
               keys.size() - memconsole::keys_left(), want.keys_used);

    const std::vector<uint16_t> after = cells();
    const bool drew = static_cast<int>(initial.size()) < buffer_size - 1;
    const uint16_t attr = static_cast<uint16_t>(colour_table[7] << 8);
    const std::string shown = field_cells(want.text, cols - start);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const size_t i = static_cast<size_t>(r) * cols + c;
            if (r != row || c < start || !drew) {
                FUZZ_CHECK(after[i] == before[i], "cell %d,%d outside the field changed", r, c);
                continue;
            }
            // Ending keys change nothing, so the last drawing shows the final text.
            const uint16_t ch = after[i] & 0xFF;
            const size_t at = static_cast<size_t>(c - start);
            FUZZ_CHECK((after[i] & 0xFF00) == attr, "field cell %d,%d not in the message colour", r, c);
            const uint16_t want_ch = static_cast<unsigned char>(shown[at]);
            FUZZ_CHECK(ch == want_ch, "field cell %d,%d holds 0x%02x, 0x%02x expected", r, c, ch, want_ch);
        }
    }
    return 0;
}
