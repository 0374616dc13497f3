#pragma once
// A connection to the sound server (PulseAudio, or PipeWire's service of its protocol), with a
// thread of its own that serves it; the player makes one for each sound and lets it go after.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

namespace vigla {

// How long a sound server may take to answer before it counts as missing.
inline constexpr pa_usec_t kServerAnswerUs = 3'000'000;

// Holds the connection's thread off while the caller touches what it serves.
class PulseLock
{
public:
    explicit PulseLock(pa_threaded_mainloop* loop)
        : loop_(loop)
    {
        pa_threaded_mainloop_lock(loop_);
    }
    ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

class PulseConnection
{
public:
    PulseConnection() = default;
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    ~PulseConnection()
    {
        if (!loop_)
            return;
        if (context_) {
            const PulseLock lock(loop_);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // True once the server has answered and has a device to play on, within kServerAnswerUs.
    bool connect()
    {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vigla");
        if (!context_)
            return false;
        pa_context_set_state_callback(context_, &PulseConnection::wake, this);
        if (pa_threaded_mainloop_start(loop_) < 0)
            return false;

        const PulseLock lock(loop_);
        // No flags: the user's client.conf decides whether a missing server is started (then
        // connect waits for it to come up).
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return false;
        const struct Deadline
        {
            pa_time_event* event;
            const pa_mainloop_api* api;
            ~Deadline()
            {
                if (event)
                    api->time_free(event);
            }
        } deadline { pa_context_rttime_new(
                         context_, pa_rtclock_now() + kServerAnswerUs, &PulseConnection::expire, this),
            pa_threaded_mainloop_get_api(loop_) };
        if (!deadline.event)
            return false;

        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state) || late_)
                return false;
            pa_threaded_mainloop_wait(loop_);
        }

        // A server without an output names no default sink, or (PipeWire's) one that is not there.
        std::string sink;
        result_ = &sink;
        if (!await(pa_context_get_server_info(context_, &PulseConnection::onServerInfo, this)) || sink.empty())
            return false;
        bool exists = false;
        result_ = &exists;
        return await(pa_context_get_sink_info_by_name(context_, sink.c_str(), &PulseConnection::onSinkInfo, this))
            && exists;
    }

    // Call with the loop locked.
    bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

private:
    // Waits, with the loop locked, for an operation whose callback fills *result_ and sets answered_.
    bool await(pa_operation* op)
    {
        answered_ = false;
        if (!op)
            return false;
        while (!answered_ && !late_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        if (!answered_)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return answered_;
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data)
    {
        auto* self = static_cast<PulseConnection*>(data);
        if (info && info->default_sink_name)
            *static_cast<std::string*>(self->result_) = info->default_sink_name;
        self->answered_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* self = static_cast<PulseConnection*>(data);
        if (info)
            *static_cast<bool*>(self->result_) = true;
        if (eol != 0) {
            self->answered_ = true;
            pa_threaded_mainloop_signal(self->loop_, 0);
        }
    }

    static void wake(pa_context*, void* data)
    {
        pa_threaded_mainloop_signal(static_cast<PulseConnection*>(data)->loop_, 0);
    }
    static void expire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        auto* self = static_cast<PulseConnection*>(data);
        self->late_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    void* result_ = nullptr; // where the pending operation's callback puts its answer, on connect()'s stack
    bool answered_ = false;
    bool late_ = false;
};

} // namespace vigla
