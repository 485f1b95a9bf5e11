// Emulation throughput: bytes through a variant's receive routine and the
// screen buffer, flushed once per 1024-byte batch as the display thread does,
// against libvterm with its screen layer fed the same text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "bench/workloads.h"
#include "emulation/emulation.h"
#include "emulation/utf8.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace {

constexpr size_t workload_bytes = 4 << 20;
constexpr size_t batch = 1024;  // what the display thread takes per turn
constexpr int rows = 25, cols = 80;

const EmulationOps* variant_ops(bench::Code c) {
    switch (c) {
    case bench::Code::euc: return &euc_emulation;
    case bench::Code::jis7: return &jis7_emulation;
    case bench::Code::jis8: return &jis8_emulation;
    case bench::Code::utf8: return &utf8_emulation;
    default: return &sjis_emulation;
    }
}

// A fresh 25 x 80 screen on the in-memory console: no rendering at all. The
// UTF-8 line code and the -ansi profile have their extended cells, as at
// start-up.
void fresh_screen(const EmulationOps* ops, bool extended) {
    console_use_memory(rows, cols);
    console_use_ext(extended);
    screen_state_reset();
    display_setup(DisplayOptions{}, " bench ");
    current_emulation = ops;
    ops->reset();
}

void run_dorvik(benchmark::State& state, bench::Workload w, bench::Code code, bool ansi) {
    const std::string input = bench::make_workload(w, code, workload_bytes);
    const EmulationOps* ops = ansi ? emulation_with_ansi(variant_ops(code)) : variant_ops(code);
    const bool extended = ansi || code == bench::Code::utf8;
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    for (auto _ : state) {
        state.PauseTiming();
        fresh_screen(ops, extended);  // also empties the in-memory console's show record
        state.ResumeTiming();
        for (size_t at = 0; at < input.size(); at += batch) {
            size_t n = std::min(batch, input.size() - at);
            ops->receive(bytes + at, static_cast<int>(n));
            screen_flush();
        }
        benchmark::DoNotOptimize(screen.cursor_row);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void run_vterm(benchmark::State& state, bench::Workload w) {
    const std::string input = bench::make_workload(w, bench::Code::utf8, workload_bytes);
    for (auto _ : state) {
        state.PauseTiming();
        VTerm* vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        VTermScreen* vs = vterm_obtain_screen(vt);
        vterm_screen_reset(vs, 1);
        state.ResumeTiming();
        for (size_t at = 0; at < input.size(); at += batch) {
            size_t n = std::min(batch, input.size() - at);
            vterm_input_write(vt, input.data() + at, n);
            vterm_screen_flush_damage(vs);
        }
        state.PauseTiming();
        vterm_free(vt);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

}  // namespace

int main(int argc, char** argv) {
    using bench::Code;
    using bench::Workload;
    const Workload workloads[] = {Workload::ascii, Workload::japanese, Workload::redraw, Workload::scroll};
    const Code variants[] = {Code::sjis, Code::euc, Code::jis7, Code::jis8};
    for (Workload w : workloads) {
        for (Code c : variants) {
            std::string name = std::string("dorvik/") + bench::workload_name(w) + "/" + bench::code_name(c);
            benchmark::RegisterBenchmark(name.c_str(), run_dorvik, w, c, false)->Unit(benchmark::kMillisecond);
        }
        // The -ansi profile over each line code.
        for (Code c : variants) {
            std::string name = std::string("dorvik-ansi/") + bench::workload_name(w) + "/" + bench::code_name(c);
            benchmark::RegisterBenchmark(name.c_str(), run_dorvik, w, c, true)->Unit(benchmark::kMillisecond);
        }
        std::string name = std::string("libvterm/") + bench::workload_name(w) + "/utf8";
        benchmark::RegisterBenchmark(name.c_str(), run_vterm, w)->Unit(benchmark::kMillisecond);
    }
    // The UTF-8 line code on every workload, and text in several scripts.
    for (Workload w : {Workload::ascii, Workload::japanese, Workload::redraw, Workload::scroll, Workload::scripts}) {
        std::string name = std::string("dorvik/") + bench::workload_name(w) + "/utf8";
        benchmark::RegisterBenchmark(name.c_str(), run_dorvik, w, Code::utf8, false)->Unit(benchmark::kMillisecond);
        name = std::string("dorvik-ansi/") + bench::workload_name(w) + "/utf8";
        benchmark::RegisterBenchmark(name.c_str(), run_dorvik, w, Code::utf8, true)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("libvterm/scripts/utf8", run_vterm, Workload::scripts)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
