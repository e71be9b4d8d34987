/*
 * Checks the text protocol between the engine library and its long-lived worker, from the JSON
 * written to it to the messages read back. Configurations and requests are compared as exact
 * strings, so key order, escaping and the closing newline are part of the contract. Responses are
 * checked for the values they decode to and for exact error texts with line and column. The last
 * tests run the reader thread on a real pipe and follow its messages through `ResponseChannel`,
 * which holds one undelivered message and tells a timeout from a closed end.
 */
#include "dorvel/engine/worker_protocol.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace dorvel::engine {
namespace {

TEST(WorkerConfig, CompactJsonInKeyOrder) {
    WorkerConfig config{
        {"--defaults", "/r/pandoc-html.yml", "--resource-path", "a:b"}, "/p/项目", {"/tmp/w1", "/tmp/w\"2"}};
    auto json = write_worker_config(config);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(*json, R"({"pandocArgs":["--defaults","/r/pandoc-html.yml","--resource-path","a:b"],)"
                     R"("projectDir":"/p/项目","workDirs":["/tmp/w1","/tmp/w\"2"]})");
    // The byte `ff` cannot occur in UTF-8. One such path among several good ones must fail the
    // whole configuration instead of being dropped or altered.
    config.work_dirs.push_back(std::string("/tmp/\xff"));
    auto bad = write_worker_config(config);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

// Fields left unset are missing from the line, while a field set to an empty map is still written
// as `{}`.
TEST(ConversionRequest, Encoding) {
    struct Case {
        const char* name;
        ConversionRequest request;
        const char* line;
    };
    ConversionRequest full;
    full.input = "in.md";
    full.output = "out.html";
    full.mode = "preview";
    full.input_format = "markdown";
    full.asset_fingerprint = "abc-3";
    full.metadata_file = "/w/meta.yml";
    full.resource_paths = std::vector<fs::path>{"/p", "/p/img"};
    // The first value is an en dash given as UTF-8 bytes and is expected unescaped. A name without
    // a value becomes JSON `null`, which stays distinct from an empty string.
    full.filter_environment =
        FilterEnvironment{{"VQD_CITATION_NUMBER_RANGE_DELIMITER", "\xe2\x80\x93"}, {"X", std::nullopt}};
    full.lua_bundle = "/t/bundle.lua";
    full.lua_bundle_paths = std::vector<fs::path>{"a.lua", "b.lua"};
    full.remote_resources = std::map<std::string, fs::path>{{"https://x/a.csl", "/w/remote/a.csl"}};
    // Both maps are set but empty, so an encoder that tested for emptiness instead of presence
    // would lose them. The newline in `output` must be escaped as `\n`, because a raw one would
    // split the request into two lines.
    ConversionRequest empty_maps;
    empty_maps.input = "a";
    empty_maps.output = "b\n";
    empty_maps.filter_environment = FilterEnvironment{};
    empty_maps.remote_resources = std::map<std::string, fs::path>{};
    const Case cases[] = {
        {"input_and_output_only", ConversionRequest{"in.md", "out.html"},
         "{\"input\":\"in.md\",\"output\":\"out.html\"}\n"},
        {"empty_maps_are_written", empty_maps,
         "{\"input\":\"a\",\"output\":\"b\\n\",\"filterEnvironment\":{},\"remoteResources\":{}}\n"},
        {"every_field_in_order", full,
         "{\"input\":\"in.md\",\"output\":\"out.html\",\"mode\":\"preview\",\"inputFormat\":\"markdown\","
         "\"assetFingerprint\":\"abc-3\",\"metadataFile\":\"/w/meta.yml\",\"resourcePaths\":[\"/p\",\"/p/img\"],"
         "\"filterEnvironment\":{\"VQD_CITATION_NUMBER_RANGE_DELIMITER\":\"\xe2\x80\x93\",\"X\":null},"
         "\"luaBundle\":\"/t/bundle.lua\",\"luaBundlePaths\":[\"a.lua\",\"b.lua\"],"
         "\"remoteResources\":{\"https://x/a.csl\":\"/w/remote/a.csl\"}}\n"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message. A failing `ASSERT_` leaves the whole test, so the
        // cases after it do not run.
        SCOPED_TRACE(c.name);
        auto line = encode_conversion_request(c.request);
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(*line, c.line);
    }
    ConversionRequest bad{"in.md", "out.html"};
    // `c3` opens a two-byte UTF-8 sequence that never continues. It sits in a map value, so the
    // check on paths has to reach into `remote_resources` too.
    bad.remote_resources = std::map<std::string, fs::path>{{"u", fs::path(std::string("/\xc3"))}};
    auto refused = encode_conversion_request(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
}

TEST(WorkerResponse, DecodesObjectsAndArrays) {
    // Only `ok` is required; the other fields take their defaults when absent.
    auto only_ok = decode_worker_response("{\"ok\":false}\n");
    ASSERT_TRUE(only_ok.ok());
    EXPECT_FALSE(only_ok->ok);
    EXPECT_EQ(only_ok->error, std::nullopt);
    EXPECT_EQ(only_ok->elapsed_ms, 0u);
    EXPECT_FALSE(only_ok->citeproc_cache_hit);
    EXPECT_TRUE(only_ok->filters_ms.empty());

    // Covers what the decoder tolerates: blanks around the object, the unknown key `version`, a
    // `null` error and a whole number where `filters_ms` holds doubles.
    auto full =
        decode_worker_response(R"( {"version":"x","ok":true,"error":null,"elapsed_ms":12,"citeproc_cache_hit":true,)"
                               R"("filters_ms":{"dorvel-embedded-crossref":1.5,"a.lua":2}} )");
    ASSERT_TRUE(full.ok()) << full.error().message();
    EXPECT_TRUE(full->ok);
    EXPECT_EQ(full->elapsed_ms, 12u);
    EXPECT_TRUE(full->citeproc_cache_hit);
    EXPECT_EQ(full->filters_ms, (std::map<std::string, double>{{"a.lua", 2.0}, {"dorvel-embedded-crossref", 1.5}}));

    // An array carries the same fields by position: `ok`, `error`, `elapsed_ms`,
    // `citeproc_cache_hit`, `filters_ms`.
    auto array = decode_worker_response(R"([false,"pandoc said no",3,false,{}])");
    ASSERT_TRUE(array.ok()) << array.error().message();
    EXPECT_EQ(array->error, "pandoc said no");
    EXPECT_EQ(array->elapsed_ms, 3u);
}

TEST(WorkerResponse, DecodingErrors) {
    struct Case {
        const char* name;
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"missing_ok", R"({"error":"x"})", "missing field `ok` at line 1 column 13"},
        {"duplicate_ok", R"({"ok":true,"ok":false})", "duplicate field `ok` at line 1 column 21"},
        {"fractional_elapsed", R"({"ok":true,"elapsed_ms":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 27"},
        {"negative_elapsed", R"({"ok":true,"elapsed_ms":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 26"},
        {"text_for_ok", R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
        {"empty_array", "[]", "invalid length 0, expected struct WorkerResponse with 5 elements at line 1 column 2"},
        {"trailing_characters", R"({"ok":true} x)", "trailing characters at line 1 column 13"},
        {"blank_line", "\n", "EOF while parsing a value at line 2 column 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = decode_worker_response(c.line);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().message(), c.message);
    }
}

// Feeds `bytes` to the reader through a pipe and collects every message until
// the channel closes.
std::vector<WorkerMessage> read_all(std::string bytes) {
    int fds[2];
    // The function returns a value, so the `ASSERT_` macros cannot be used here.
    EXPECT_EQ(::pipe(fds), 0);
    platform::UniqueFd read_end(fds[0]);
    platform::UniqueFd write_end(fds[1]);
    auto [sender, receiver] = ResponseChannel::make();
    std::thread reader(read_worker_responses, std::move(read_end), std::move(sender));
    // Writing needs its own thread: the larger inputs exceed what a pipe normally buffers, so a
    // write from this thread would block before the loop below takes any message. The thread owns
    // the only write end, and closing it is what gives the reader its end of input.
    std::thread writer([fd = std::move(write_end), bytes = std::move(bytes)]() mutable {
        (void)platform::write_all(fd.get(), bytes);
        fd.reset();
    });
    std::vector<WorkerMessage> messages;
    for (;;) {
        // Both a timeout and a closed channel end the loop. The 10 seconds keep a silent reader
        // from holding the loop forever.
        auto message = receiver.recv_for(std::chrono::seconds(10));
        if (!std::holds_alternative<WorkerMessage>(message)) break;
        messages.push_back(std::get<WorkerMessage>(std::move(message)));
    }
    // Joining comes after the loop because the reader can block on a full channel until its
    // message is taken.
    writer.join();
    reader.join();
    return messages;
}

// Reduces a message to a short string so that whole sequences compare with `==`. A line is shown
// by its size, which counts the newline: `{"ok":true}` is 11 characters and gives `line:12`.
std::string describe(const WorkerMessage& m) {
    if (auto* line = std::get_if<WorkerLine>(&m)) return "line:" + std::to_string(line->text.size());
    return "failure:" + std::get<WorkerFailure>(m).text;
}

TEST(ReadWorkerResponses, Framing) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> messages;
    };
    // The limit includes the newline: this line has exactly `kWorkerLineLimit` bytes and passes,
    // while the next one is a single byte longer and fails.
    const std::string limit_line = std::string(kWorkerLineLimit - 1, 'a') + "\n";
    const std::string over_line = std::string(kWorkerLineLimit, 'a') + "\n";
    // Each sequence ends in one failure, also after good lines. An unfinished last line is still
    // delivered, as with the 3 bytes `{"o`, before the closing is reported. The input without a
    // newline must fail by its length.
    const Case cases[] = {
        {"closed_without_writing", "", {"failure:worker stdout closed without a response"}},
        {"lines_then_partial_line",
         "{\"ok\":true}\n{}\n{\"o",
         {"line:12", "line:3", "line:3", "failure:worker stdout closed without a response"}},
        {"line_of_exactly_the_limit", limit_line, {"line:1048576", "failure:worker stdout closed without a response"}},
        {"line_one_byte_over", "{}\n" + over_line, {"line:3", "failure:worker response exceeds the protocol limit"}},
        {"runaway_line_without_end",
         std::string(3 * kWorkerLineLimit, 'x'),
         {"failure:worker response exceeds the protocol limit"}},
        {"invalid_utf8", "\xff\xfe\n", {"failure:cannot read worker stdout: stream did not contain valid UTF-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const auto& m : read_all(c.bytes)) got.push_back(describe(m));
        EXPECT_EQ(got, c.messages);
    }
}

TEST(ResponseChannel, ReceiverTimeoutAndDisconnection) {
    // The order matters: first a timeout while the sender lives, then a message sent before the
    // sender goes, which must still arrive, and only then the disconnection.
    auto [sender, receiver] = ResponseChannel::make();
    auto first = receiver.recv_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::holds_alternative<ResponseChannel::RecvError>(first));
    EXPECT_EQ(std::get<ResponseChannel::RecvError>(first), ResponseChannel::RecvError::Timeout);
    EXPECT_TRUE(sender.send(WorkerLine{"x\n"}));
    { auto gone = std::move(sender); }
    auto pending = receiver.recv_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::holds_alternative<WorkerMessage>(pending));
    auto closed = receiver.recv_for(std::chrono::milliseconds(20));
    EXPECT_EQ(std::get<ResponseChannel::RecvError>(closed), ResponseChannel::RecvError::Disconnected);
}

TEST(ResponseChannel, SenderBlockedOnAFullSlotWakesWhenTheReceiverGoes) {
    auto [sender, receiver] = ResponseChannel::make();
    // Fills the single slot, so the second send has to wait for a receiver that never takes
    // anything.
    ASSERT_TRUE(sender.send(WorkerLine{"1\n"}));
    // The sender is moved in by an init-capture, so the thread owns it. `send` reports by `false`
    // that the message can no longer be delivered.
    std::thread blocked([s = std::move(sender)]() mutable { EXPECT_FALSE(s.send(WorkerLine{"2\n"})); });
    // Gives the thread time to block in `send`. Should it start later than that, the receiver is
    // already gone and `false` is expected all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { auto gone = std::move(receiver); }
    blocked.join();
}

}  // namespace
}  // namespace dorvel::engine
