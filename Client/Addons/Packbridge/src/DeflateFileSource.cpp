/*
 * Hands files to libzip as data that is already deflated. DeflateFileSource ties a FileDeflate
 * record to Callback, and libzip then drives that record through open, reads, close and stat until
 * it frees it. The reads gather the CRC and both sizes, which Stat reports only after a close that
 * followed the end of the stream. The deflate stream and its input buffer are shared between
 * sources, so one source must be closed before the next is opened.
 */
#include "DeflateFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace packbridge {

// A failed set-up does not throw: it shows in Ready(), and Open then answers ZIP_ER_ZLIB.
DeflateStream::DeflateStream() : input_(64 * 1024) {
  // zip's own default level; raw deflate, as zip entries hold it.
  ready_ = deflateInit2(&stream_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

DeflateStream::~DeflateStream() {
  if (ready_) deflateEnd(&stream_);
}

namespace {

// State of one entry. It belongs to the libzip source once that exists and is deleted on
// ZIP_SOURCE_FREE; the shared stream is only borrowed.
struct FileDeflate {
  std::string path;
  time_t mtime = 0;
  DeflateStream* shared = nullptr;
  int fd = -1;
  uint64_t left = 0;  // bytes still to read, from the size at open
  // No more file bytes will come, though deflate may still hold output; `finished` follows once
  // that is drained.
  bool input_done = false;
  bool finished = false;
  bool complete = false;  // the whole file went through
  uLong crc = 0;
  uint64_t size = 0;
  uint64_t compressed = 0;
  zip_error_t error;
};

// Keeps the error until libzip fetches it with ZIP_SOURCE_ERROR; the -1 is what tells libzip to
// ask.
zip_int64_t Fail(FileDeflate* file, int zip_error) {
  zip_error_set(&file->error, zip_error, errno);
  return -1;
}

zip_int64_t Open(FileDeflate* file) {
  // The scan named the file itself: a link put in its place since is not followed.
  file->fd = open(file->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  // The checks run on the open descriptor, so they hold for the very file that is read. O_NONBLOCK
  // lets the open of a pipe return, and it is then refused here.
  struct stat st;
  if (file->fd < 0 || fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    return Fail(file, ZIP_ER_OPEN);
  }
  // A reset keeps zlib's allocations and settings, which is the gain of sharing the stream.
  if (!file->shared->Ready() || deflateReset(file->shared->Stream()) != Z_OK)
    return Fail(file, ZIP_ER_ZLIB);
  // deflateReset leaves the input fields alone; bytes left from an entry that stopped midway would
  // otherwise run into this one.
  file->shared->Stream()->avail_in = 0;
  file->left = static_cast<uint64_t>(st.st_size);
  file->input_done = file->finished = file->complete = false;
  file->crc = crc32(0, nullptr, 0);
  file->size = file->compressed = 0;
  return 0;
}

// Fills `data` with the next deflated bytes. An answer of 0 after the stream's end tells libzip
// that the data is over.
zip_int64_t Read(FileDeflate* file, void* data, zip_uint64_t length) {
  z_stream* z = file->shared->Stream();
  std::vector<unsigned char>& input = file->shared->Input();
  z->next_out = static_cast<Bytef*>(data);
  // zlib counts in 32 bits; a larger request is answered in part and libzip reads on.
  z->avail_out = static_cast<uInt>(std::min<zip_uint64_t>(length, UINT_MAX));
  uInt asked = z->avail_out;
  while (z->avail_out > 0 && !file->finished) {
    if (z->avail_in == 0 && !file->input_done) {
      // Growth past the size at open is ignored. A file that shrank ends early at got == 0, and
      // `size` counts what was really read.
      size_t want = static_cast<size_t>(std::min<uint64_t>(input.size(), file->left));
      ssize_t got = want == 0 ? 0 : read(file->fd, input.data(), want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Fail(file, ZIP_ER_READ);
      if (got == 0) {
        file->input_done = true;
      } else {
        // CRC and size cover the bytes before deflating, as a zip entry records them.
        file->crc = crc32(file->crc, input.data(), static_cast<uInt>(got));
        file->size += static_cast<uint64_t>(got);
        file->left -= static_cast<uint64_t>(got);
        z->next_in = input.data();
        z->avail_in = static_cast<uInt>(got);
      }
    }
    // Z_FINISH is repeated, across calls if the output fills, until Z_STREAM_END. An empty file
    // goes straight to it and yields 2 bytes, with size 0.
    int r = deflate(z, file->input_done ? Z_FINISH : Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      file->finished = true;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      return Fail(file, ZIP_ER_ZLIB);
    }
  }
  // With 8,192 bytes asked and 1,000 still free, 7,192 were produced.
  zip_int64_t produced = asked - z->avail_out;
  file->compressed += static_cast<uint64_t>(produced);
  return produced;
}

zip_int64_t Stat(FileDeflate* file, void* data, zip_uint64_t length) {
  if (length < sizeof(zip_stat_t)) return Fail(file, ZIP_ER_INVAL);
  zip_stat_t* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  // Naming deflate as the method makes libzip store the bytes as they come instead of compressing
  // them again.
  st->valid = ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
  st->comp_method = ZIP_CM_DEFLATE;
  st->mtime = file->mtime;
  // Sizes and CRC are known once the file went through; libzip asks again then.
  if (file->complete) {
    st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    st->size = file->size;
    st->comp_size = file->compressed;
    st->crc = static_cast<zip_uint32_t>(file->crc);
  }
  return sizeof(zip_stat_t);
}

zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  FileDeflate* file = static_cast<FileDeflate*>(user);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      // No seeking is offered, so libzip reads the data front to back; -1 ends the list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_OPEN:
      return Open(file);
    case ZIP_SOURCE_READ:
      return Read(file, data, length);
    case ZIP_SOURCE_CLOSE:
      if (file->fd >= 0) close(file->fd);
      file->fd = -1;
      // A close before the stream's end leaves this false, so partial sizes are not reported.
      file->complete = file->finished;
      return 0;
    case ZIP_SOURCE_STAT:
      return Stat(file, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file->error, data, length);
    case ZIP_SOURCE_FREE:
      // The descriptor is still open here when Open failed at the stream's reset.
      if (file->fd >= 0) close(file->fd);
      zip_error_fini(&file->error);
      delete file;
      return 0;
    default:
      zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

zip_source_t* DeflateFileSource(zip_t* archive, const std::string& path, DeflateStream* stream) {
  struct stat st;
  // An early check only: Open repeats it, as the file may change before libzip gets to it.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FileDeflate* file = new FileDeflate;
  file->path = path;
  file->mtime = st.st_mtime;
  file->shared = stream;
  zip_error_init(&file->error);
  zip_source_t* source = zip_source_function(archive, Callback, file);
  // Without a source libzip never sends ZIP_SOURCE_FREE, so the record is released here.
  if (!source) {
    zip_error_fini(&file->error);
    delete file;
  }
  return source;
}

}  // namespace packbridge
