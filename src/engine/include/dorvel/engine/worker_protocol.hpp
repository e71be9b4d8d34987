// The three formats of the long-lived worker: its configuration file, one
// request line per conversion and one response line per request, and the
// reader that turns the worker's standard output into messages.
#pragma once

#include "dorvel/engine/engine_run.hpp"
#include "dorvel/error.hpp"
#include "dorvel/platform/process.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvel::engine {

namespace fs = std::filesystem;

struct WorkerConfig {
    std::vector<std::string> pandoc_args;
    fs::path project_dir;
    std::vector<fs::path> work_dirs;
};

// One conversion. Optional fields left empty are not written.
struct ConversionRequest {
    fs::path input;
    fs::path output;
    std::optional<std::string> mode;  // "ast", "preview", else the configured conversion
    std::optional<std::string> input_format;
    std::optional<std::string> asset_fingerprint;
    std::optional<fs::path> metadata_file;
    std::optional<std::vector<fs::path>> resource_paths;
    std::optional<FilterEnvironment> filter_environment;
    std::optional<fs::path> lua_bundle;
    std::optional<std::vector<fs::path>> lua_bundle_paths;
    std::optional<std::map<std::string, fs::path>> remote_resources;
};

struct WorkerResponse {
    bool ok = false;
    std::optional<std::string> error;
    std::uint64_t elapsed_ms = 0;
    bool citeproc_cache_hit = false;
    std::map<std::string, double> filters_ms;
};

// A response line may be at most this long, its line feed included.
inline constexpr std::size_t kWorkerLineLimit = 1024 * 1024;

// The compact JSON of the configuration. Fails only on a path that is not
// valid UTF-8: "path contains invalid UTF-8 characters".
Result<std::string> write_worker_config(const WorkerConfig& config);

// The request line: compact JSON and one line feed. Fails on a path that is
// not valid UTF-8, like write_worker_config.
Result<std::string> encode_conversion_request(const ConversionRequest& request);

// Reads one response line (an object, or an array of the five values in
// order). Errors are the JSON reader's, or "missing field `ok`", "duplicate
// field `{}`", a type error, an array length error, each followed by the
// line and column.
Result<WorkerResponse> decode_worker_response(std::string_view line);

// ---- the reader's channel ----

// What the reader hands on: a line with its line feed, or a failure text
// after which the stream is done.
struct WorkerLine {
    std::string text;
};
struct WorkerFailure {
    std::string text;
};
using WorkerMessage = std::variant<WorkerLine, WorkerFailure>;

// A channel that holds one message: a sender waits while a message is
// pending. Either side going away wakes the other.
class ResponseChannel {
public:
    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> make();

    enum class RecvError { Timeout, Disconnected };

    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept;
        ~Sender();
        // False when the receiver has gone (the message is dropped).
        bool send(WorkerMessage message);

    private:
        friend class ResponseChannel;
        std::shared_ptr<struct ChannelState> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept;
        ~Receiver();
        // The next message, waiting at most `timeout`. A message sent
        // before the sender went is still delivered.
        std::variant<WorkerMessage, RecvError> recv_for(std::chrono::nanoseconds timeout);

    private:
        friend class ResponseChannel;
        std::shared_ptr<struct ChannelState> state_;
    };
};

// The body of the reader thread: reads lines from `fd` (through an 8 KiB
// buffer) and sends each, until the stream ends ("worker stdout closed
// without a response"), fails ("cannot read worker stdout: {}"), a line
// exceeds kWorkerLineLimit ("worker response exceeds the protocol limit";
// the rest of that line is never buffered), or nobody receives. Closes the
// descriptor when it stops.
void read_worker_responses(platform::UniqueFd fd, ResponseChannel::Sender sender);

}  // namespace dorvel::engine
