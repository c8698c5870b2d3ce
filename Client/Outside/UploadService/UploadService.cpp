#include "UploadService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BusEnvelope.h"
#include "platform/file_write.h"
#include "platform/paths.h"

namespace upload_service {

const char kDestEnv[] = "KELM_UPLOAD_DIR";

namespace {
constexpr char kEndpointKey[] = "service";
constexpr int kStatDone = 4;
constexpr int kStatFailed = 5;
constexpr int kStatProgress = 6;
constexpr int kStatStarted = 7;
constexpr int kProgressSteps = 4;

// Whether anything (a file, a link, a FIFO, a folder) stands at `path`.
bool Taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Reads exactly `size` bytes; false at an error or an early end.
bool ReadExactly(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

UploadService::UploadService(Options options)
    : options_(std::move(options)),
      registry_([this](const sendling::BusEvent& event) { OnBusEvent(event); }) {}

UploadService::~UploadService() { Stop(); }

bool UploadService::Start() {
  if (options_.dest_dir.empty() || !platform::CreateDirectories(options_.dest_dir)) {
    std::fprintf(stderr, "UploadService: cannot use destination folder \"%s\"\n",
                 options_.dest_dir.c_str());
    return false;
  }
  registry_.Start();
  auto endpoint = std::make_unique<sendling::BusEndpoint>(
      sendling::kRoleService, options_.service_name, options_.base_port);
  if (registry_.Register(kEndpointKey, endpoint) != 0) return false;
  job_thread_ = std::thread(&UploadService::JobLoop, this);
  return true;
}

void UploadService::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (job_thread_.joinable()) job_thread_.join();
  registry_.Stop();
}

std::string UploadService::DestinationFor(uint32_t id, const std::string& source) const {
  std::string name = platform::BaseName(source);
  std::string path = platform::JoinPath(options_.dest_dir, name);
  // Never overwrite an earlier upload of the same name, nor write through what stands there.
  if (Taken(path)) {
    path = platform::JoinPath(options_.dest_dir, std::to_string(id) + "_" + name);
  }
  return path;
}

// On the bus worker: the request is answered at once; the copy runs on the job thread.
void UploadService::OnBusEvent(const sendling::BusEvent& event) {
  if (event.code != sendling::kEventData || !event.reply || !event.reply_length) return;
  sendling::BusEnvelope request;
  if (!request.FromText(event.text, event.length) ||
      request.type() != sendling::kEnvelopeUploadRequest) {
    *event.reply_length = 0;  // the bus's default reply
    return;
  }
  const std::string filename = request.Get("filename");
  const std::string params = request.Get("params");
  bool accepted = platform::FileExists(filename);
  uint32_t id = 0;
  if (accepted) {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
  }
  std::string reply;
  sendling::MakeResult(filename, params, accepted, id).ToText(&reply);
  if (reply.size() > *event.reply_length) {
    // Too long for the bus's reply buffer: refuse rather than send a cut text.
    accepted = false;
    sendling::MakeResult("", "", false, 0).ToText(&reply);
  }
  // Queued only once the answer is settled: the job thread (or Stop) may take from the queue
  // at any moment, so nothing queued is ever taken back from here.
  if (accepted) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) jobs_.push_back({id, event.name, filename});
  }
  *event.reply_length = reply.copy(event.reply, *event.reply_length);
  if (accepted) wake_.notify_all();
}

void UploadService::Publish(const std::string& client, uint32_t id, int stat,
                            const std::string* persent, const std::string* data) {
  sendling::BusEnvelope status = sendling::MakeStatus(id, stat);
  if (persent) status.Set("persent", *persent);
  if (data) status.Set("data", *data);
  std::string text;
  status.ToText(&text);
  registry_.PostRequest(client, text, kEndpointKey);
}

bool UploadService::WaitOrStop(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void UploadService::JobLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = jobs_.front();
      jobs_.pop_front();
    }
    if (!WaitOrStop(options_.first_status_delay_ms)) return;
    RunJob(job);
  }
}

void UploadService::RunJob(const Job& job) {
  Publish(job.client, job.id, kStatStarted, nullptr, nullptr);
  const std::string dest = DestinationFor(job.id, job.source);
  std::string reason;
  // A FIFO or device as the source is not waited on.
  const int in = ::open(job.source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) reason = "cannot read " + job.source;
  // The copy is put in place whole, and only where nothing stands by then.
  platform::ReplaceOptions options;
  options.follow_links = false;
  options.keep_existing = true;
  platform::FileReplacement out;
  if (reason.empty() && !out.Open(dest, options)) reason = "cannot write " + dest;
  if (reason.empty()) {
    const off_t size = st.st_size;
    std::vector<char> buffer(64 * 1024);
    off_t copied = 0;
    for (int step = 1; step <= kProgressSteps && reason.empty(); ++step) {
      const off_t until = size * step / kProgressSteps;
      while (copied < until) {
        const size_t chunk =
            static_cast<size_t>(std::min<off_t>(until - copied, static_cast<off_t>(buffer.size())));
        if (!ReadExactly(in, buffer.data(), chunk) || !out.Write(buffer.data(), chunk)) {
          reason = "copy failed";
          break;
        }
        copied += static_cast<off_t>(chunk);
      }
      if (reason.empty()) {
        const std::string persent = std::to_string(100 * step / kProgressSteps);
        Publish(job.client, job.id, kStatProgress, &persent, nullptr);
      }
    }
    if (reason.empty() && !out.Commit()) reason = "cannot write " + dest;
  }
  if (in >= 0) ::close(in);
  if (!reason.empty()) {
    out.Discard();  // no half copy left behind
    Publish(job.client, job.id, kStatFailed, nullptr, &reason);
    return;
  }
  Publish(job.client, job.id, kStatDone, nullptr, &dest);
}

}  // namespace upload_service
