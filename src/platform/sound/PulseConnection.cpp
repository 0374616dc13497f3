/*
 * Connects to the sound server and checks that it has an output, on a main loop turned by hand in
 * the calling thread. The server's answers come through callbacks that run inside iterate() and
 * only set flags, while waitFor() turns the loop until a condition on such flags holds. connect()
 * waits in turn for the context, the default sink's name and that sink's presence, all under one
 * deadline. Once woken_ is set it stays set, so later waits fail unless their condition already
 * holds.
 */
#include "platform/sound/PulseConnection.h"

#include <algorithm>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/timeval.h>
#include <string>
#include <time.h>

namespace vigla {

namespace {

// Monotonic, so setting the system clock moves no deadline.
std::uint64_t nowUs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1'000'000 + std::uint64_t(t.tv_nsec) / 1000;
}

// What an introspection query's callback leaves for the wait.
struct SinkQuery
{
    std::string name; // the server's default sink
    bool found = false; // a sink of that name is there
    bool answered = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data)
{
    auto* query = static_cast<SinkQuery*>(data);
    if (info && info->default_sink_name)
        query->name = info->default_sink_name;
    // Set even without info, so a failed query ends the wait at once, with the name left empty.
    query->answered = true;
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* query = static_cast<SinkQuery*>(data);
    if (info)
        query->found = true;
    // A sink found is reported first with eol 0; the closing call, or a failure, has it non-zero.
    if (eol != 0)
        query->answered = true;
}

void onWake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data)
{
    *static_cast<bool*>(data) = true;
}

} // namespace

PulseConnection::PulseConnection(int wakeFd)
    : wakeFd_(wakeFd)
{
}

PulseConnection::~PulseConnection()
{
    // The context and the wake event live on the loop, so they go before it. The null checks cover
    // a connect() that stopped midway.
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) {
        if (wake_)
            pa_mainloop_get_api(loop_)->io_free(wake_);
        pa_mainloop_free(loop_);
    }
}

bool PulseConnection::connect()
{
    loop_ = pa_mainloop_new();
    if (!loop_)
        return false;
    pa_mainloop_api* const api = pa_mainloop_get_api(loop_);
    wake_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, &onWake, &woken_);
    context_ = pa_context_new(api, "Vigla");
    if (!wake_ || !context_)
        return false;
    // No flags: the user's client.conf decides whether a missing server is started (then the
    // connection waits for it to come up).
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return false;
    const std::uint64_t deadline = nowUs() + ServerAnswerUs;
    // What remains for all the waits together: if the context took 2 of the 3 seconds, the queries
    // share 1. Past the deadline it gives 0, as the unsigned difference would wrap to a huge wait.
    const auto left = [deadline] {
        const std::uint64_t now = nowUs();
        return now < deadline ? deadline - now : 0;
    };
    if (!waitFor([this] { return ready(); }, left()))
        return false;
    // A server without an output names no default sink, or (PipeWire's) one that is not there.
    SinkQuery query;
    const auto await = [&](pa_operation* op) {
        query.answered = false;
        if (!op)
            return false;
        const bool answered = waitFor([&query] { return query.answered; }, left());
        // An operation left running could still call back into query, which is gone once connect()
        // returns.
        if (!answered)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return answered;
    };
    if (!await(pa_context_get_server_info(context_, &onServerInfo, &query)) || query.name.empty())
        return false;
    return await(pa_context_get_sink_info_by_name(context_, query.name.c_str(), &onSinkInfo, &query)) && query.found;
}

bool PulseConnection::ready() const
{
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::waitFor(const std::function<bool()>& done, std::uint64_t timeoutUs, std::uint64_t pollUs)
{
    // The sum must not wrap: UINT64_MAX / 2 fits as a practically endless timeout, UINT64_MAX
    // would not.
    const std::uint64_t deadline = nowUs() + timeoutUs;
    for (;;) {
        // Asked before the wake and the deadline, so a condition already met wins even with a
        // timeout of 0.
        if (done())
            return true;
        const std::uint64_t now = nowUs();
        if (woken_ || now >= deadline || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            return false;
        // With 5 ms left and a poll of 20 ms, this round waits 5 ms.
        if (!iterate(std::min(pollUs, deadline - now)))
            return false;
    }
}

bool PulseConnection::iterate(std::uint64_t timeoutUs)
{
    // The loop needs these three steps in this order, and a negative result from one skips the
    // rest.
    return pa_mainloop_prepare(loop_, int(timeoutUs)) >= 0 && pa_mainloop_poll(loop_) >= 0
        && pa_mainloop_dispatch(loop_) >= 0;
}

} // namespace vigla
