#pragma once
// A connection to the sound server (PulseAudio, or PipeWire's service of its protocol) on a main
// loop that the calling thread runs: the sound's own thread makes one for each sound and lets it
// go after. Nothing here is touched by another thread; a descriptor of the caller's ends any wait.
#include <cstdint>
#include <functional>

struct pa_context;
struct pa_io_event;
struct pa_mainloop;

namespace vigla {

// How long a sound server may take to answer before it counts as missing.
inline constexpr std::uint64_t ServerAnswerUs = 3'000'000;

class PulseConnection
{
public:
    // Once wakeFd turns readable every wait ends, and so does the connection's use.
    explicit PulseConnection(int wakeFd);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // True once the server has answered and has a device to play on, within ServerAnswerUs.
    bool connect();
    // Runs the loop until done() holds (true), or the server goes, wakeFd is written or
    // timeoutUs passes (false). done() is asked at least every pollUs.
    bool waitFor(const std::function<bool()>& done, std::uint64_t timeoutUs, std::uint64_t pollUs = 20'000);
    bool woken() const { return woken_; }
    bool ready() const;
    pa_context* context() const { return context_; }

private:
    // Runs one round of the loop, waiting at most timeoutUs for something to happen; false when
    // the loop itself failed.
    bool iterate(std::uint64_t timeoutUs);

    int wakeFd_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_io_event* wake_ = nullptr;
    bool woken_ = false;
};

} // namespace vigla
