// The V4L2 camera backend.
#include "platform/camera.h"

namespace platform {

std::shared_ptr<V4l2Io> SystemV4l2Io() { return nullptr; }
std::shared_ptr<CameraBackend> MakeV4l2Camera(std::shared_ptr<V4l2Io>) {
  return std::make_shared<FakeCamera>(FakeCameraScript{});
}

}  // namespace platform
