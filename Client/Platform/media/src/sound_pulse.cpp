// The sound server backend: one PulseAudio client connection per stream, each on its own
// threaded mainloop. The mainloop's thread only runs the library's callbacks, which just wake
// whoever waits; every decision is taken by the caller's thread under the mainloop lock.
// Closing a stream stops and joins that thread and frees everything, so nothing outlives the
// library. PipeWire desktops answer the same protocol through pipewire-pulse.
//
// Every wait on the server is bounded: a server that neither answers nor goes in time (frozen,
// or stuck) is given up as a dead one is, so Stop, Pause and the blocked writer or reader
// return and the stream counts as dropped.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "sound_internal.h"

namespace platform {
namespace sound_pulse {
namespace {

// How long the server may take to answer a connected stream: a cork, a flush, or a sign of
// life while a writer or reader waits.
constexpr pa_usec_t kAnswerTimeoutUs = PA_USEC_PER_SEC * kSlowBuildFactor;
// Connecting and starting a stream take the server more work; a loaded machine must not turn
// a live server into none.
constexpr pa_usec_t kConnectTimeoutUs = 3 * PA_USEC_PER_SEC * kSlowBuildFactor;
// Playback keeps a buffer of kBufferMs, so a writer held up by a loaded machine does not leave
// the sink without data. It starts once that buffer is full (less a request) or a drain asks
// for what is queued: a sink nobody else holds at a low latency takes up to 2 s in one go (its
// latency), and a stream that has less to give runs dry inside it and is heard cut up, or not
// at all (paplay's 2 s, less a request, falls short of it). Stop corks and flushes (a quick
// stop whatever is queued). The server asks for more once kRequestMs have room: a writer
// blocked on a full buffer goes on in steps of about the pieces the players write.
constexpr uint64_t kBufferMs = 2500;
constexpr uint64_t kRequestMs = 100;
// The longest a drain waits, after the server took the last sample, for the sink to play what
// it holds: a sink keeps at most about 2 s.
constexpr pa_usec_t kLongestSinkLatencyUs = 3 * PA_USEC_PER_SEC;
constexpr uint64_t kCaptureFragmentMs = 20;
// The longest a playback position runs on past what the server's last answer confirms as
// played (less when the sink holds less of the stream than that): between two answers the
// clock runs on, but a server that stopped answering gets nothing more told as heard.
constexpr pa_usec_t kUnconfirmedRunUs = 100 * PA_USEC_PER_MSEC;

// The library's callbacks, on the mainloop's thread: each wakes every waiter of the loop.
void WakeLoop(void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
void WakeOnContext(pa_context*, void* loop) { WakeLoop(loop); }
void WakeOnStream(pa_stream*, void* loop) { WakeLoop(loop); }
void WakeOnRequest(pa_stream*, size_t, void* loop) { WakeLoop(loop); }
void WakeOnSuccess(pa_stream*, int, void* loop) { WakeLoop(loop); }

// Lock held for the life of a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A mainloop with its thread and one connected context.
class Connection {
 public:
  Connection() = default;
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to the server the environment names (PULSE_SERVER, else the user's socket);
  // never starts one. False with `error` when none answers.
  bool Connect(std::string* error) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return Fail(error, "cannot create the sound mainloop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vantrel");
    if (!context_) return Fail(error, "cannot create the sound server context");
    pa_context_set_state_callback(context_, WakeOnContext, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Fail(error, pa_strerror(pa_context_errno(context_)));
    if (pa_threaded_mainloop_start(loop_) < 0)
      return Fail(error, "cannot start the sound mainloop");
    LoopLock lock(loop_);
    const pa_usec_t deadline = pa_rtclock_now() + kConnectTimeoutUs;
    pa_context_state_t state;
    bool late = false;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(state) && !late)
      late = WaitUntil(deadline);
    if (state == PA_CONTEXT_READY) return true;
    if (error)
      *error = late ? "the sound server does not answer" : pa_strerror(pa_context_errno(context_));
    return false;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Lock held. False once the server has gone, or has been given up for not answering.
  bool Alive() const { return answering_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

  // Lock held. The server is treated as gone from now on.
  void GiveUp() {
    if (!answering_) return;
    answering_ = false;
    pa_threaded_mainloop_signal(loop_, 0);  // every waiter of the stream looks again
  }

  // Lock held. Waits for a wake-up of the loop or for `deadline` (pa_rtclock_now's clock),
  // whichever comes first; true when the deadline has passed.
  bool WaitUntil(pa_usec_t deadline) {
    if (pa_rtclock_now() >= deadline) return true;
    Timer timer{loop_, false};
    pa_time_event* event =
        pa_context_rttime_new(context_, deadline, &Connection::TimerFired, &timer);
    pa_threaded_mainloop_wait(loop_);
    if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return timer.fired || pa_rtclock_now() >= deadline;
  }

  // Lock held. Waits until `op` is done; gives up (cancelling it) when the server goes,
  // `give_up` turns true, or no answer comes within `timeout_us`, which gives the server up.
  // True when it completed.
  bool Await(pa_operation* op, const bool* give_up = nullptr,
             pa_usec_t timeout_us = kAnswerTimeoutUs) {
    if (!op) return false;
    const pa_usec_t deadline = pa_rtclock_now() + timeout_us;
    bool done = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!Alive() || (give_up && *give_up)) {
        done = false;
        break;
      }
      if (WaitUntil(deadline) && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        GiveUp();
        done = false;
        break;
      }
    }
    if (!done) pa_operation_cancel(op);
    done = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

 private:
  struct Timer {
    pa_threaded_mainloop* loop;
    bool fired;
  };
  static void TimerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* timer = static_cast<Timer*>(data);
    timer->fired = true;
    WakeLoop(timer->loop);
  }

  bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }

  // Disconnects, stops and joins the mainloop's thread, frees the lot.
  void Close() {
    if (context_) {
      if (loop_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
      if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool answering_ = true;
};

pa_sample_spec SampleSpec(const SoundFormat& format) {
  pa_sample_spec spec;
  spec.format = format.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(format.sample_rate);
  spec.channels = static_cast<uint8_t>(format.channels);
  return spec;
}

uint32_t BytesFor(const SoundFormat& format, uint64_t ms) {
  const uint64_t frames = std::max<uint64_t>(1, format.sample_rate * ms / 1000);
  return static_cast<uint32_t>(frames * format.BytesPerFrame());
}

// Lock held. Waits until the stream is ready; false (with `error`) when it fails first or the
// server does not answer in time.
bool AwaitReady(Connection& connection, pa_stream* stream, std::string* error) {
  const pa_usec_t deadline = pa_rtclock_now() + kConnectTimeoutUs;
  pa_stream_state_t state;
  while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(state) || !connection.Alive()) {
      if (error) *error = pa_strerror(pa_context_errno(connection.context()));
      return false;
    }
    if (connection.WaitUntil(deadline) && pa_stream_get_state(stream) != PA_STREAM_READY) {
      connection.GiveUp();
      if (error) *error = "the sound server does not answer";
      return false;
    }
  }
  return true;
}

// Lock held. Takes the stream off the server at once and releases it.
void ReleaseStream(pa_stream*& stream) {
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream, nullptr, nullptr);
  pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

// The connection and the stream that an output or an input owns.
class StreamBase {
 public:
  explicit StreamBase(const SoundFormat& format) : format_(format) {}
  ~StreamBase() {
    if (connection_.loop()) {
      LoopLock lock(connection_.loop());
      ReleaseStream(stream_);
    }
  }
  StreamBase(const StreamBase&) = delete;
  StreamBase& operator=(const StreamBase&) = delete;

  Connection& connection() { return connection_; }

 protected:
  // Lock held. A stream in the format whose state changes wake the loop.
  bool NewStream(const char* name, std::string* error) {
    const pa_sample_spec spec = SampleSpec(format_);
    stream_ = pa_stream_new(connection_.context(), name, &spec, nullptr);
    if (!stream_) return Refused(error);
    pa_stream_set_state_callback(stream_, WakeOnStream, connection_.loop());
    return true;
  }
  // Lock held. After pa_stream_connect_*: waits until the stream is ready.
  bool Connected(int result, std::string* error) {
    if (result < 0) return Refused(error);
    return AwaitReady(connection_, stream_, error);
  }

  // Lock held. Waits for the server's next word (a request, data, a state change) or for
  // another thread's wake-up. A quiet second is normal only when `may_be_quiet` (a corked
  // stream); otherwise the server is asked for a sign of life, and given up when none comes.
  void AwaitServer(bool may_be_quiet) {
    const bool quiet = connection_.WaitUntil(pa_rtclock_now() + kAnswerTimeoutUs);
    if (!quiet || may_be_quiet || !stream_ || !connection_.Alive() ||
        pa_stream_get_state(stream_) != PA_STREAM_READY)
      return;
    connection_.Await(pa_stream_update_timing_info(stream_, WakeOnSuccess, connection_.loop()));
  }

  Connection connection_;
  SoundFormat format_;
  pa_stream* stream_ = nullptr;

 private:
  bool Refused(std::string* error) {
    if (error) *error = pa_strerror(pa_context_errno(connection_.context()));
    return false;
  }
};

// A playback stream on the default sink.
class PulseOutput final : public SoundOutput, private StreamBase {
 public:
  explicit PulseOutput(const SoundFormat& format) : StreamBase(format) {}
  ~PulseOutput() override { Stop(); }

  using StreamBase::connection;

  // Lock held.
  bool Open(std::string* error) {
    if (!NewStream("Vantrel playback", error)) return false;
    pa_threaded_mainloop* loop = connection_.loop();
    pa_stream_set_write_callback(stream_, WakeOnRequest, loop);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::OnUnderflow, this);
    pa_stream_set_latency_update_callback(stream_, &PulseOutput::OnTimingAnswer, this);
    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = BytesFor(format_, kBufferMs);
    attr.minreq = BytesFor(format_, kRequestMs);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    return Connected(pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr),
                     error);
  }

  bool Write(const void* data, size_t bytes) override {
    const size_t frame = static_cast<size_t>(format_.BytesPerFrame());
    if (bytes % frame) return false;
    const char* at = static_cast<const char*>(data);
    LoopLock lock(connection_.loop());
    while (bytes > 0) {
      if (!Running()) return false;
      size_t room = pa_stream_writable_size(stream_);
      if (room == static_cast<size_t>(-1)) return false;
      room = std::min(room, bytes) / frame * frame;
      if (room == 0) {  // the server's buffer is full (or corked): wait for its request
        AwaitServer(paused_);
        continue;
      }
      if (pa_stream_write(stream_, at, room, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
      played_out_ = false;
      written_ += room;
      at += room;
      bytes -= room;
    }
    return true;
  }

  // The drain ends when the buffer has played, which takes as long as it holds (longer while
  // paused): the wait is bounded by the server's signs of life, not by a time. The server
  // answers once the sink has taken the last sample, which the sink plays only later; until
  // then a Stop, or the caller's next step, would take the end back from the sink. So the
  // drain also waits until the end is heard (Stop cuts that wait short), as the stream's
  // clock tells it: read afresh while the stream runs, the clock tells it exactly. Once the
  // stream has run dry its clock stands still short of the end, and a sink that renders far
  // ahead (up to 2 s when nobody asks for less) holds silence behind the end: each reckoning
  // then comes later than the end, never before it, and the earliest one is kept.
  bool Drain() override {
    LoopLock lock(connection_.loop());
    if (!Running()) return false;
    pa_operation* op = pa_stream_drain(stream_, WakeOnSuccess, connection_.loop());
    if (!op) return false;
    end_at_ = 0;
    ReckonTheEnd();
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Running()) {
      AwaitServer(paused_);
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Running()) ReckonTheEnd();
    }
    const bool drained = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!drained) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!drained || !Running()) return false;
    ReckonTheEnd();
    const pa_usec_t now = pa_rtclock_now();
    pa_usec_t heard_at = now + std::min(StillInTheSinkUs(), kLongestSinkLatencyUs);
    if (end_at_) heard_at = std::min(heard_at, end_at_);
    while (Running() && !connection_.WaitUntil(heard_at)) {
    }
    played_out_ = Running();
    // Played out: all of it was heard, whatever the clock of a starved stream still says.
    if (played_out_) last_ms_ = std::max(last_ms_, written_ * 1000 / format_.BytesPerSecond());
    return played_out_;
  }

  uint64_t PositionMs() const override {
    LoopLock lock(connection_.loop());
    return HeardMs();
  }

  void Pause() override { Cork(true); }
  void Resume() override { Cork(false); }

  void Stop() override {
    if (!connection_.loop()) return;
    LoopLock lock(connection_.loop());
    if (!stopped_) {
      frozen_ms_ = HeardMs();
      stopped_ = true;
      if (timing_asked_) {
        if (pa_operation_get_state(timing_asked_) == PA_OPERATION_RUNNING)
          pa_operation_cancel(timing_asked_);
        pa_operation_unref(timing_asked_);
        timing_asked_ = nullptr;
      }
      // Corking silences the sink at once (it rewinds what it had mixed ahead); the flush
      // drops the queue; taking the stream off leaves nothing to play. A stream played out
      // has nothing left to silence.
      if (!played_out_ && stream_ && connection_.Alive() &&
          pa_stream_get_state(stream_) == PA_STREAM_READY) {
        connection_.Await(pa_stream_cork(stream_, 1, WakeOnSuccess, connection_.loop()));
        connection_.Await(pa_stream_flush(stream_, WakeOnSuccess, connection_.loop()));
      }
      ReleaseStream(stream_);
    }
    pa_threaded_mainloop_signal(connection_.loop(), 0);  // wakes a blocked Write or Drain
  }

  const SoundFormat& Format() const override { return format_; }
  uint64_t Underruns() const override { return underruns_; }

 private:
  static void OnUnderflow(pa_stream*, void* self) { ++static_cast<PulseOutput*>(self)->underruns_; }

  // On the mainloop's thread (the lock held there): keeps what each timing answer of the
  // server, asked for by anyone, confirms: how much of the stream the sink had taken, how
  // much of that it had played (all it had taken while corked: the sink gives back what it
  // had not played yet), and whether it was playing on.
  static void OnTimingAnswer(pa_stream* stream, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt) return;
    const pa_sample_spec spec = SampleSpec(out->format_);
    const pa_usec_t taken = timing->read_index > 0
                                ? pa_bytes_to_usec(static_cast<uint64_t>(timing->read_index), &spec)
                                : 0;
    out->taken_usec_ = taken;
    const pa_usec_t in_the_sink = out->paused_ ? 0 : timing->sink_usec;
    out->confirmed_usec_ = taken > in_the_sink ? taken - in_the_sink : 0;
    out->confirmed_at_ = pa_rtclock_now();
    out->confirmed_playing_ = timing->playing != 0;
  }

  // Lock held. The most that can have been heard by now, as the server's last answer tells
  // it: what it confirmed played, and since the answer came, while it played on, the time
  // gone by, never beyond kUnconfirmedRunUs nor beyond what the sink had taken.
  pa_usec_t ConfirmedUsec() const {
    if (paused_ || !confirmed_playing_) return confirmed_usec_;
    const pa_usec_t run = std::min(pa_rtclock_now() - confirmed_at_, kUnconfirmedRunUs);
    return std::min(confirmed_usec_ + run, taken_usec_);
  }

  // Lock held, running. Asks the server for a fresh timing answer unless one is on its way,
  // so that a position read again and again is confirmed as it goes.
  void AskForTiming() const {
    if (timing_asked_) {
      if (pa_operation_get_state(timing_asked_) == PA_OPERATION_RUNNING) return;
      pa_operation_unref(timing_asked_);
    }
    timing_asked_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
  }

  // Lock held. How long, from now, the sink takes to play what the server holds of the
  // stream: the part it has not taken yet and the sink's latency, as the server tells them
  // afresh. 0 when it does not tell.
  pa_usec_t StillInTheSinkUs() {
    if (!connection_.Await(
            pa_stream_update_timing_info(stream_, WakeOnSuccess, connection_.loop())) ||
        !Running())
      return 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (!timing) return 0;
    const pa_sample_spec spec = SampleSpec(format_);
    const int64_t queued = timing->write_index - timing->read_index;
    return (queued > 0 ? pa_bytes_to_usec(static_cast<uint64_t>(queued), &spec) : 0) +
           timing->sink_usec;
  }

  // Lock held. Keeps in end_at_ the earliest time (pa_rtclock_now's clock) by which the
  // stream's clock, as the server tells it afresh, will have reached all that was written. Not
  // while corked (the clock stands still), nor before the sink has taken anything (it starts
  // later than its clock says).
  void ReckonTheEnd() {
    if (paused_ ||
        !connection_.Await(
            pa_stream_update_timing_info(stream_, WakeOnSuccess, connection_.loop())) ||
        !Running())
      return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    pa_usec_t usec = 0;
    if (!timing || timing->read_index <= 0 || pa_stream_get_time(stream_, &usec) != 0) return;
    // Without what the clock adds for the report's way here (drawn out on a loaded machine): a
    // clock a little behind puts the end a little later, never before it is heard.
    usec -= std::min(usec, timing->transport_usec);
    const pa_sample_spec spec = SampleSpec(format_);
    const pa_usec_t written_usec = pa_bytes_to_usec(written_, &spec);
    const pa_usec_t end = pa_rtclock_now() + (written_usec > usec ? written_usec - usec : 0);
    end_at_ = end_at_ ? std::min(end_at_, end) : end;
  }

  // Lock held. Not stopped, and neither the stream nor the server has gone.
  bool Running() const {
    return !stopped_ && stream_ && connection_.Alive() &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // Lock held. What the server says has been heard: its playback clock, which stands still
  // while corked or starved and runs smoothly between the server's answers, never beyond
  // what the last answer confirms (ConfirmedUsec): the clock goes on by itself when the
  // server stops answering (frozen), until the stream is given up. Never beyond what was
  // written either.
  uint64_t HeardMs() const {
    if (stopped_) return frozen_ms_;
    pa_usec_t usec = 0;
    if (Running() && written_ > 0 && pa_stream_get_time(stream_, &usec) == 0) {
      const uint64_t written_ms = written_ * 1000 / format_.BytesPerSecond();
      last_ms_ = std::max(last_ms_, std::min({usec / 1000, ConfirmedUsec() / 1000, written_ms}));
      AskForTiming();
    }
    return last_ms_;
  }

  void Cork(bool cork) {
    LoopLock lock(connection_.loop());
    if (!Running()) return;
    paused_ = cork;
    end_at_ = 0;  // reckoned while it ran: a pause puts the end later
    connection_.Await(pa_stream_cork(stream_, cork ? 1 : 0, WakeOnSuccess, connection_.loop()));
    // A fresh timing report, so the position read next is the one where it stopped or restarts.
    if (Running())
      connection_.Await(pa_stream_update_timing_info(stream_, WakeOnSuccess, connection_.loop()));
  }

  uint64_t written_ = 0;  // bytes
  bool stopped_ = false;
  bool played_out_ = false;  // a Drain saw everything written played, nothing written since
  bool paused_ = false;      // corked by Pause: the server asks for nothing meanwhile
  pa_usec_t end_at_ = 0;     // a Drain's reckoning of when the end is heard; 0: none yet
  uint64_t frozen_ms_ = 0;
  mutable uint64_t last_ms_ = 0;
  // The server's last timing answer (OnTimingAnswer): the stream's time the sink had taken and
  // had played, when the answer came (pa_rtclock_now's clock), and whether it played on.
  pa_usec_t taken_usec_ = 0;
  pa_usec_t confirmed_usec_ = 0;
  pa_usec_t confirmed_at_ = 0;
  bool confirmed_playing_ = false;
  mutable pa_operation* timing_asked_ = nullptr;  // the answer HeardMs asked for, if any
  std::atomic<uint64_t> underruns_{0};
};

// A capture stream from the default source.
class PulseInput final : public SoundInput, private StreamBase {
 public:
  explicit PulseInput(const SoundFormat& format) : StreamBase(format) {}
  ~PulseInput() override { Stop(); }

  using StreamBase::connection;

  // Lock held.
  bool Open(std::string* error) {
    if (!NewStream("Vantrel recording", error)) return false;
    pa_stream_set_read_callback(stream_, WakeOnRequest, connection_.loop());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = BytesFor(format_, kCaptureFragmentMs);
    return Connected(pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY),
                     error);
  }

  size_t Read(void* data, size_t bytes) override {
    const size_t frame = static_cast<size_t>(format_.BytesPerFrame());
    const size_t wanted = bytes / frame * frame;
    char* out = static_cast<char*>(data);
    size_t got = 0;
    LoopLock lock(connection_.loop());
    while (got < wanted) {
      if (stopped_) return 0;
      if (!Running()) break;  // dropped: what was captured so far, then nothing
      if (!fragment_ready_) {
        const void* fragment = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream_, &fragment, &length) < 0) break;
        if (length == 0) {
          AwaitServer(false);
          continue;
        }
        fragment_ = static_cast<const char*>(fragment);  // null: a hole, heard as silence
        fragment_length_ = length;
        fragment_used_ = 0;
        fragment_ready_ = true;
      }
      const size_t n = std::min(fragment_length_ - fragment_used_, wanted - got);
      if (fragment_)
        std::memcpy(out + got, fragment_ + fragment_used_, n);
      else
        std::memset(out + got, format_.bits == 8 ? 0x80 : 0, n);
      got += n;
      fragment_used_ += n;
      if (fragment_used_ == fragment_length_) {
        pa_stream_drop(stream_);
        fragment_ready_ = false;
      }
    }
    got = got / frame * frame;
    delivered_ += got / frame;
    return got;
  }

  uint64_t PositionMs() const override {
    LoopLock lock(connection_.loop());
    return delivered_ * 1000 / format_.sample_rate;
  }

  void Stop() override {
    if (!connection_.loop()) return;
    LoopLock lock(connection_.loop());
    stopped_ = true;
    pa_threaded_mainloop_signal(connection_.loop(), 0);
  }

  const SoundFormat& Format() const override { return format_; }

 private:
  bool Running() const {
    return stream_ && connection_.Alive() && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  bool stopped_ = false;
  uint64_t delivered_ = 0;  // frames
  // The fragment being read out (pa_stream_peek), kept until it is used up.
  bool fragment_ready_ = false;
  const char* fragment_ = nullptr;
  size_t fragment_length_ = 0;
  size_t fragment_used_ = 0;
};

template <typename Stream>
std::unique_ptr<Stream> OpenStream(const SoundFormat& format, std::string* error,
                                   bool* server_answered) {
  *server_answered = false;
  auto stream = std::make_unique<Stream>(format);
  if (!stream->connection().Connect(error)) return nullptr;
  *server_answered = true;
  LoopLock lock(stream->connection().loop());
  if (!stream->Open(error)) return nullptr;
  return stream;
}

}  // namespace

std::unique_ptr<SoundOutput> OpenOutput(const SoundFormat& format, std::string* error,
                                        bool* server_answered) {
  return OpenStream<PulseOutput>(format, error, server_answered);
}

std::unique_ptr<SoundInput> OpenInput(const SoundFormat& format, std::string* error,
                                      bool* server_answered) {
  return OpenStream<PulseInput>(format, error, server_answered);
}

int SinkCount(std::string* error) {
  Connection connection;
  if (!connection.Connect(error)) return -1;
  LoopLock lock(connection.loop());
  struct Count {
    pa_threaded_mainloop* loop;
    int sinks;
  } count{connection.loop(), 0};
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* c = static_cast<Count*>(userdata);
    if (!eol && info) ++c->sinks;
    if (eol) pa_threaded_mainloop_signal(c->loop, 0);
  };
  if (!connection.Await(pa_context_get_sink_info_list(connection.context(), on_sink, &count),
                        nullptr, kConnectTimeoutUs)) {
    if (error) *error = "the sound server went away";
    return -1;
  }
  return count.sinks;
}

}  // namespace sound_pulse
}  // namespace platform
