// The engine library's own share of a worker conversion: encoding a request,
// decoding a response, and framing response lines off a pipe.
#include "dorvel/engine/worker_protocol.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <thread>

namespace dorvel::engine {
namespace {

ConversionRequest typical_request() {
    ConversionRequest r{"/home/u/paper/.dorvel-server/input.md", "/tmp/dorvel-server-AbC123/output.html"};
    r.asset_fingerprint = std::string(64, 'a');
    r.metadata_file = "/tmp/dorvel-server-AbC123/metadata.yml";
    r.resource_paths = std::vector<fs::path>{"/home/u/paper", "/home/u/paper/figures"};
    r.filter_environment = FilterEnvironment{{"VQD_CITATION_NUMBER_RANGE_DELIMITER", "\xe2\x80\x93"}};
    r.lua_bundle = "/tmp/dorvel-server-AbC123/dorvel-html-filter-bundle.lua";
    r.lua_bundle_paths =
        std::vector<fs::path>(5, "/home/u/.dorvel/runtime/x/pandoc/filters/shared/merge_table_cells.lua");
    r.remote_resources = std::map<std::string, fs::path>{{"https://example.org/style.csl", "/home/u/remote/style.csl"}};
    return r;
}

void BM_EncodeRequest(benchmark::State& state) {
    const ConversionRequest request = typical_request();
    for (auto _ : state) benchmark::DoNotOptimize(encode_conversion_request(request));
}
BENCHMARK(BM_EncodeRequest);

void BM_DecodeResponse(benchmark::State& state) {
    const std::string line =
        R"({"ok":true,"error":null,"elapsed_ms":412,"citeproc_cache_hit":false,"filters_ms":{)"
        R"("dorvel-embedded-crossref":40.1,"dorvel-html-filter-bundle.lua":12.5,"dorvel-embedded-citeproc":120.25}})"
        "\n";
    for (auto _ : state) benchmark::DoNotOptimize(decode_worker_response(line));
}
BENCHMARK(BM_DecodeResponse);

// Lines of the given size read off a pipe and handed over the channel.
void BM_ReadResponses(benchmark::State& state) {
    const std::string line = std::string(static_cast<std::size_t>(state.range(0)) - 1, 'x') + "\n";
    constexpr int kLines = 64;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) state.SkipWithError("pipe");
        platform::UniqueFd read_end(fds[0]);
        platform::UniqueFd write_end(fds[1]);
        auto [sender, receiver] = ResponseChannel::make();
        std::thread reader(read_worker_responses, std::move(read_end), std::move(sender));
        std::thread writer([&line, fd = std::move(write_end)]() mutable {
            for (int i = 0; i < kLines; ++i) (void)platform::write_all(fd.get(), line);
        });
        for (int i = 0; i < kLines; ++i) benchmark::DoNotOptimize(receiver.recv_for(std::chrono::seconds(5)));
        writer.join();
        benchmark::DoNotOptimize(receiver.recv_for(std::chrono::seconds(5)));
        reader.join();
    }
    state.SetBytesProcessed(state.iterations() * kLines * state.range(0));
}
BENCHMARK(BM_ReadResponses)->Arg(256)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

}  // namespace
}  // namespace dorvel::engine
