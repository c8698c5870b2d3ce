#pragma once
// A libzip source that deflates a file while libzip writes the archive. All the entries of one
// update share one deflate stream: libzip's own file source sets up a fresh one per entry,
// whose allocation churn made an update of many small files several times slower than zip.
#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace packbridge {

class DeflateStream {
 public:
  DeflateStream();
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  bool Ready() const { return ready_; }
  z_stream* Stream() { return &stream_; }
  std::vector<unsigned char>& Input() { return input_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  std::vector<unsigned char> input_;
};

// The file's bytes as of when libzip reads them, deflated, with the file's time; nullptr when
// `path` is no regular file now. The source reads no more than the size the file had when
// libzip opened it, so a file that keeps growing cannot make the update endless. `stream`
// must outlive the archive's close.
zip_source_t* DeflateFileSource(zip_t* archive, const std::string& path, DeflateStream* stream);

}  // namespace packbridge
