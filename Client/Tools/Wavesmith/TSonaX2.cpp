/*
 * Loads the waveform control's library, makes a control through its factory function and wraps it
 * in an object that owns both. Calls go through the wrapper to the control, and events come back
 * through the sink to the handlers set on the wrapper. The controls share one load of the library,
 * which must stay in memory until the last of them is released.
 */
#include "TSonaX2.h"

#include <mutex>

#include "Util.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace wavesmith {

namespace {

// One load of the control's library while any control lives, as COM keeps a server loaded.
std::mutex g_library_mu;
std::weak_ptr<platform::Library> g_library;

// A load still in use wins, then the registered path if its file exists, then the program folder's
// copy. The global pointer is weak, so it does not keep the library loaded, and a failed load is
// tried afresh next time.
std::shared_ptr<platform::Library> ControlLibrary(std::string* error) {
  std::lock_guard<std::mutex> lock(g_library_mu);
  if (auto loaded = g_library.lock()) return loaded;
  std::string path;
  if (platform::RegQueryString(platform::RegRoot::kCurrentUser, sonax2::kClassKey, "", &path) !=
          platform::ERROR_SUCCESS ||
      !platform::FileExists(path)) {
    path = platform::JoinPath(Folders().program, "SonaX2.ocx");
  }
  std::shared_ptr<platform::Library> library = platform::Library::Load(path, "", error);
  if (library) g_library = library;
  return library;
}

}  // namespace

std::unique_ptr<TSonaX2> TSonaX2::Create(platform::HWND parent, const platform::RECT& rect,
                                         std::string* error) {
  auto library = ControlLibrary(error);
  if (!library) return nullptr;
  auto create = library->Function<sonax2::CreateControlFn>(sonax2::kFactorySymbol);
  if (!create) {
    if (error) *error = library->path() + ": not the waveform control";
    return nullptr;
  }
  sonax2::ISonaX2* control = create(parent, rect.left, rect.top, rect.width(), rect.height());
  if (!control) {
    if (error) *error = "the waveform control could not be made";
    return nullptr;
  }
  control->SetIsDrawWav(1);
  return std::unique_ptr<TSonaX2>(new TSonaX2(std::move(library), control));
}

TSonaX2::TSonaX2(std::shared_ptr<platform::Library> library, sonax2::ISonaX2* control)
    : library_(std::move(library)), c_(control) {
  // The owner is set before Advise, since the sink follows that pointer as soon as an event
  // arrives.
  sink_.owner = this;
  c_->Advise(&sink_);
}

// Events are cut off first, so that shutting the control down cannot call handlers of an object
// being destroyed. library_ goes after this body, when no control code is left to run.
TSonaX2::~TSonaX2() {
  c_->Advise(nullptr);
  c_->Uninitialize();
  c_->Release();
}

platform::HWND TSonaX2::Handle() const { return c_->GetWindow(); }

void TSonaX2::SetBounds(const platform::RECT& rect) {
  platform::MoveWindow(c_->GetWindow(), rect.left, rect.top, rect.width(), rect.height());
}

int32_t TSonaX2::OpenFile(const std::string& path) {
  return c_->OpenFile(platform::Utf8ToUtf16(path).c_str());
}

int32_t TSonaX2::SaveFile(const std::string& path) {
  return c_->SaveFile(platform::Utf8ToUtf16(path).c_str());
}

void TSonaX2::Sink::OnEndPlay() {
  // Calling an empty std::function throws, so an event without a handler is dropped here.
  if (owner->OnEndPlay) owner->OnEndPlay();
}

void TSonaX2::Sink::OnChangeSelPos(int32_t start, int32_t end) {
  if (owner->OnChangeSelPos) owner->OnChangeSelPos(start, end);
}

}  // namespace wavesmith
