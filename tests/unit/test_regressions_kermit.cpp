// Faults the fuzz targets found in the Kermit packet layer, kept as cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "transfer/kermit_packet.h"

namespace {

// Encodes bytes with the prefix the peer asked for, then decodes them the way
// that peer does (its prefix is its own QCTL).
std::string round_trip(unsigned char prefix, const std::string& raw) {
    kermit_defaults();
    const unsigned char init[6] = {'p', '>', ' ', '@', '-', prefix};
    kermit_parse_init(init, 6);
    std::FILE* in = std::tmpfile();
    std::fwrite(raw.data(), 1, raw.size(), in);
    std::rewind(in);
    unsigned char field[kermit_data_size];
    const int n = kermit_encode_file(in, field);
    std::fclose(in);
    kermit_params.own_qctl = kermit_params.peer_qctl;
    std::FILE* out = std::tmpfile();
    kermit_decode_file(out, field, n);
    std::rewind(out);
    std::string back;
    for (int c; (c = std::fgetc(out)) != EOF;) back += static_cast<char>(c);
    std::fclose(out);
    kermit_defaults();
    return back;
}

TEST(KermitRegressions, PrefixOfferedByPeerNeverGarblesData) {
    struct Case {
        unsigned char prefix;
        unsigned char used;
    };
    // 0x3F-0x5F are what a prefixed control or DEL turns into; a prefix
    // from there made a NUL arrive as '@' (and DEL as '?').
    const Case cases[] = {
        {'#', '#'}, {'!', '!'}, {'>', '>'}, {'`', '`'}, {'~', '~'}, {'&', '&'},
        {'?', '#'}, {'@', '#'}, {'A', '#'}, {'Z', '#'}, {'_', '#'}, {' ', '#'}, {0x7F, '#'}, {0x05, '#'},
    };
    const std::string raw("\x00\x01\x1f\x7f\x80\x9f\xff@?#&A_`~ a", 17);
    for (const Case& c : cases) {
        kermit_defaults();
        const unsigned char init[6] = {'p', '>', ' ', '@', '-', c.prefix};
        kermit_parse_init(init, 6);
        EXPECT_EQ(kermit_params.peer_qctl, c.used) << "offered 0x" << std::hex << int(c.prefix);
        EXPECT_EQ(round_trip(c.prefix, raw), raw) << "offered 0x" << std::hex << int(c.prefix);
    }
}

}  // namespace
