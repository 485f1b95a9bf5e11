// Writes a workload to standard output, for the scripted runs of bench/run:
//   bench_workload ascii|japanese|redraw|scroll sjis|euc|jis7|jis8|utf8 BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/workloads.h"

int main(int argc, char** argv) {
    using bench::Code;
    using bench::Workload;
    // Status 2 covers bad arguments here and, inside make_workload, a failed conversion.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WORKLOAD CODE BYTES\n", argv[0]);
        return 2;
    }
    Workload w = Workload::ascii;
    bool found = false;
    // The scripts workload is not among the names accepted here, so asking for it ends as unknown.
    for (Workload x : {Workload::ascii, Workload::japanese, Workload::redraw, Workload::scroll})
        if (std::strcmp(argv[1], bench::workload_name(x)) == 0) w = x, found = true;
    Code c = Code::sjis;
    bool code_found = false;
    for (Code x : {Code::sjis, Code::euc, Code::jis7, Code::jis8, Code::utf8})
        if (std::strcmp(argv[2], bench::code_name(x)) == 0) c = x, code_found = true;
    if (!found || !code_found) {
        std::fprintf(stderr, "%s: unknown workload or code\n", argv[0]);
        return 2;
    }
    // BYTES is a lower bound, met at the end of a whole line or update. For japanese it counts the
    // EUC-JP text before conversion, so utf8 output comes out larger.
    std::string s = bench::make_workload(w, c, std::strtoull(argv[3], nullptr, 10));
    return std::fwrite(s.data(), 1, s.size(), stdout) == s.size() ? 0 : 1;
}
