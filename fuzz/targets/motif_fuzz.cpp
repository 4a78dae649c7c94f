// fuzz-needs: fx
// The motif definition loader as the motif functions run it: the input,
// with one run of it repeated, is written to a file named .toml and to one
// named .json and loaded (read, suffix, TOML or JSON reader, validation into
// the model) on a thread with the 2 MiB stack of a call thread, so that a
// document which nests deep enough to exhaust that stack is a crash here.
// The repetition lets a short input stand for a long dotted key or a deep
// nesting: an input `head \x01 n body \x01 tail` loads as head, then body
// 1 + 64 n times, then tail (at most 32 KiB in all: a dotted key of 16,000
// parts, and small enough that both readers, built unoptimised under the
// sanitizers, finish within the time limit; 1 MiB took them 16 s).
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "fx/config/document.hpp"
#include "fx/motif/model.hpp"
#include "motif_checks.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

constexpr std::size_t kMaxText = std::size_t{32} << 10;
constexpr std::size_t kCallStack = std::size_t{2} << 20;

std::string expanded(std::string_view input) {
    const std::size_t open = input.find('\x01');
    if (open == std::string_view::npos || open + 1 >= input.size()) return std::string(input);
    const std::size_t close = input.find('\x01', open + 2);
    if (close == std::string_view::npos) return std::string(input);
    const std::size_t times = 1 + 64 * static_cast<unsigned char>(input[open + 1]);
    const std::string_view body = input.substr(open + 2, close - open - 2);
    std::string text(input.substr(0, open));
    for (std::size_t i = 0; i < times && text.size() + body.size() <= kMaxText; ++i) text += body;
    text += input.substr(close + 1);
    return text;
}

void load(const std::string& text, std::string_view suffix) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::string& path = fuzz::scratch_file(bytes, suffix);
    auto document = fx::load_motif_file(path);
    if (!document) {
        require(!document.error().message().empty(), "a motif file refused without a message");
        require(document.error().kind != fx::MotifFileError::Kind::UnsupportedSuffix, "a suffix refused");
        return;
    }
    fuzz::check_motif_document(std::move(*document));
}

struct Job {
    const std::string* text;
};

void* run_job(void* arg) {
    const Job& job = *static_cast<const Job*>(arg);
    load(*job.text, ".toml");
    load(*job.text, ".json");
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = expanded(fuzz::as_text(data, size));
    Job job{&text};
    pthread_attr_t attributes;
    require(pthread_attr_init(&attributes) == 0, "thread attributes");
    require(pthread_attr_setstacksize(&attributes, kCallStack) == 0, "thread stack size");
    pthread_t thread;
    require(pthread_create(&thread, &attributes, run_job, &job) == 0, "thread start");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return 0;
}
