#include "UploadService.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "BusEnvelope.h"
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
  // Never overwrite an earlier upload of the same name.
  if (platform::FileExists(path)) {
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
  std::ifstream in(job.source, std::ios::binary);
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  std::string reason;
  if (!in) reason = "cannot read " + job.source;
  if (reason.empty() && !out) reason = "cannot write " + dest;
  if (reason.empty()) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::vector<char> buffer(64 * 1024);
    std::streamoff copied = 0;
    for (int step = 1; step <= kProgressSteps && reason.empty(); ++step) {
      const std::streamoff until = size * step / kProgressSteps;
      while (copied < until) {
        const std::streamsize chunk = static_cast<std::streamsize>(
            std::min<std::streamoff>(until - copied, static_cast<std::streamoff>(buffer.size())));
        if (!in.read(buffer.data(), chunk) || !out.write(buffer.data(), chunk)) {
          reason = "copy failed";
          break;
        }
        copied += chunk;
      }
      if (reason.empty()) {
        const std::string persent = std::to_string(100 * step / kProgressSteps);
        Publish(job.client, job.id, kStatProgress, &persent, nullptr);
      }
    }
    out.close();
    if (reason.empty() && !out) reason = "cannot write " + dest;
  }
  if (!reason.empty()) {
    if (out.is_open()) out.close();
    std::remove(dest.c_str());  // no half copy left behind
    Publish(job.client, job.id, kStatFailed, nullptr, &reason);
    return;
  }
  Publish(job.client, job.id, kStatDone, nullptr, &dest);
}

}  // namespace upload_service
