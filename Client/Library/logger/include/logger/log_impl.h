#pragma once
// The logger object: a configuration of its own, an output and a cross-process lock. It
// dresses each line with its prefix, sends it to the file, the console, the debugger and a
// message box as configured, rolls the file over when full, frames the file with header
// and trailer blocks and re-reads part of its configuration while it runs.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "logger/log_cfg.h"
#include "logger/log_io.h"

// Levels: one bit each.
enum : unsigned {
  LOG_CRT = 1,
  LOG_ERR = 2,
  LOG_WAN = 4,
  LOG_INF = 8,
  LOG_VBS = 16,
  LOG_DBG = 32,
  LOG_PRF = 64,
  LOG_TRC = 128,
  LOG_SPK = 256,
};
// Outputs.
enum : unsigned { LOG_OUT_FILE = 1, LOG_OUT_CONSOLE = 2, LOG_OUT_DEBUGGER = 4, LOG_OUT_MSGBOX = 8 };
// Style bits of the line prefix; LOG_STYLE_NONE means no prefix, header or trailer.
enum : unsigned {
  LOG_STYLE_SHORT_TIME = 1,
  LOG_STYLE_LONG_TIME = 2,
  LOG_STYLE_LEVEL = 4,
  LOG_STYLE_THREAD = 8,
  LOG_STYLE_NEWLINE = 0x10,
  LOG_STYLE_SUBJECT = 0x20,
  LOG_STYLE_PROCESS = 0x40,
  LOG_STYLE_NONE = 256,
};

// Largest line, terminating zero included; longer lines are cut to fit. A wide line has
// room for a prefix beside a text of the longest an entry point makes.
constexpr size_t LOG_LINE_MAX = 81920;
constexpr size_t LOG_LINE_MAX_W = 82020;
// Bytes after which the writers ask the file its length again, though they know it, so a
// program other than the logger that empties or appends to the file is noticed.
constexpr uint64_t LOG_SIZE_RECHECK = 65536;
// Seconds between two looks at the configuration file.
constexpr int64_t LOG_CFG_CHECK_SECONDS = 11;

// ---- helpers shared by every instantiation (Log_Impl.cpp) --------------------------------

int64_t log_now_seconds();
uint32_t log_tick();
// The logger clock: every line of a run advances on the tick counter from start_time.
std::string log_time_stamp(int64_t start_time, uint32_t start_tick, bool file_stamp,
                           bool short_form);
const char* log_level_name(unsigned level);
std::string log_lock_name(const std::string& title);  // "Kelm_Logger_Mutex_" + title, '_' for ' '
// Prefix (per style bits) and, for a narrow line, the blank that separates it from the text.
void log_build_prefix(std::string* line, unsigned style, unsigned level, const char* subject,
                      int64_t start_time, uint32_t start_tick);
// Appends text and, under style bit 0x10, a newline; keeps the line within `max` - 1
// bytes (UTF-16 units for a wide line, counted before its conversion).
void log_finish_line(std::string* line, std::string_view text, unsigned style,
                     size_t max = LOG_LINE_MAX);
std::string log_head_block(const std::string& title, bool created, const std::string& time,
                           Log_Module module);
std::string log_tail_block(const std::string& title, bool end, const std::string& time);
void log_apply_locale(const std::string& locale);
void log_console_write(std::string_view text);
void log_debugger_write(const std::string& text);
void log_message_box(const std::string& text, const std::string& caption, unsigned level);
void log_report(const char* text);  // on standard output, for faults of the logger itself
// The calling thread's scratch texts of the logger. They live in a thread key rather than in
// thread_local objects: a library holding thread_local objects with destructors cannot be
// unloaded while any thread that touched them lives, and one first touched while the library
// unloads would be destroyed after its code is gone.
struct Log_Thread_Texts {
  std::string line;
  std::string large;
  std::string time_text[3];
  int64_t time_second[3] = {-1, -1, -1};
  const char* time_format[3] = {nullptr, nullptr, nullptr};
};
Log_Thread_Texts& log_thread_texts();
// Name of the dated copy for a roll-over: `file` less its extension, "_", the stamp,
// ".log". The name sorts after every dated copy there is (by stamp, then the number
// "_001", "_002" ... of copies that share a stamp), so name order stays age order even when
// copies were deleted or the clock stands behind the newest copy.
std::string log_roll_target(const std::string& file, const std::string& stamp);
// Deletes the oldest rolled files (name = prefix + stamp [+ "_" number] + ".log") in
// `folder` until at most `keep` are left; `spare` is never deleted. Returns how many were
// deleted.
int log_clean_rolled(const std::string& folder, const std::string& prefix, int keep,
                     const std::string& spare);
// Device and inode of an open file; false when it cannot be asked.
bool log_file_id(int fd, uint64_t* dev, uint64_t* ino);
// The byte at `size` - 1; false when there is none.
bool log_last_byte(int fd, uint64_t size, char* byte);
// Folder (with '/', "./" when none) and rolled-name prefix ("name_") of a log file.
void log_rolled_files(const std::string& file, std::string* folder, std::string* prefix);

// ---- the logger -------------------------------------------------------------------------

template <class IO, class LOCK, class CFG>
class Log_Impl_T {
 public:
  using io_type = IO;
  using lock_type = LOCK;
  using cfg_type = CFG;

  Log_Impl_T() : cfg_("kelm.log", "Running Information") {}
  virtual ~Log_Impl_T() { close_impl(); }
  Log_Impl_T(const Log_Impl_T&) = delete;
  Log_Impl_T& operator=(const Log_Impl_T&) = delete;

  // Opens (closing first) with a copy of `cfg`; with `io` the caller's output is used as it
  // is. 0, or the errno of a file that could not be opened (the logger then runs without a
  // file).
  virtual int open(const CFG* cfg, IO* io = nullptr, int reserved = 0) {
    close();
    if (io && io->cfg()) cfg_.assign(*io->cfg());
    if (cfg) cfg_.copy_from(*cfg);
    if (cfg_.start_time == 0) {
      cfg_.start_time = log_now_seconds();
      cfg_.start_tick = log_tick();
    }
    if (!cfg_.locale.empty()) log_apply_locale(cfg_.locale);
    has_filter_ = !cfg_.include.empty() || !cfg_.exclude.empty();  // a reload keeps the lists
    publish_settings();

    if (io && io->lock()) {
      lock_ = io->lock();
      owns_lock_ = false;
    } else {
      std::string name = log_lock_name(cfg_.title);
      Log_Mutex* mutex = create_lock();
      int error = mutex ? mutex->open(name.c_str()) : -1;
      if (error != 0) {
        char text[LOG_MAX_LOCK_NAME + 96];
        std::snprintf(text, sizeof text, "Log_Impl_T::open open lock name %s failed, error = %d.\n",
                      name.c_str(), error);
        log_report(text);
        delete mutex;
        mutex = new Log_Local_Mutex;  // still keeps this process's threads apart
        mutex->open(name.c_str());
      }
      lock_ = mutex;
      owns_lock_ = true;
    }

    if (cfg_.output & LOG_OUT_FILE) {
      int locked = take_lock();
      if (locked != 0) return locked;
      if (io) {
        io_ = io;
        owns_io_ = false;
        track_file();
      } else {
        IO* out = new IO;
        io_ = out;
        owns_io_ = true;
        out->set_lock(lock_);
        std::string folder = cfg_.file;
        normalize_slashes(folder);
        size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash + 1);
        if (!folder.empty()) make_dirs(folder);  // the open below reports a real failure
        int error = out->open(cfg_.file.c_str(), lock_, cfg_.mode, reserved);
        if (error != 0) {
          release_lock();
          return error;
        }
        track_file();  // this open may have emptied the file
        if (cfg_.head) write_head(true);
        out->set_cfg(&cfg_);
      }
      release_lock();
    }
    return 0;
  }

  virtual int close() { return close_impl(); }

  virtual int lock(int timeout_ms) {
    return lock_ ? lock_->lock(static_cast<uint32_t>(timeout_ms)) : -1;
  }
  virtual int unlock() { return lock_ ? lock_->unlock() : -1; }

  virtual int log_msg_w(unsigned level, const char16_t* text) {
    return log_msg_i_w(nullptr, level, 0, text);
  }
  virtual int log_msg(unsigned level, const char* text) {
    return log_msg_i(nullptr, level, 0, text);
  }

  // A wide line: the same as a narrow one, converted to UTF-8; it always has the blank
  // after its prefix and is never filtered.
  virtual int log_msg_i_w(const char16_t* subject, unsigned level, unsigned style,
                          const char16_t* text) {
    check_config();
    unsigned line_style = style ? style : style_.load(std::memory_order_relaxed);
    if (!passes(level)) return 0;
    std::string subject8 = subject ? to_string(subject) : std::string();
    std::u16string_view wide = text ? std::u16string_view(text) : std::u16string_view();
    std::string& line = line_buffer();
    log_build_prefix(&line, line_style, level, subject ? subject8.c_str() : nullptr,
                     cfg_.start_time, cfg_.start_tick);
    if (line.empty() || line.back() != ' ') line += ' ';
    size_t used = line.size() + ((line_style & LOG_STYLE_NEWLINE) ? 1 : 0);
    size_t room = LOG_LINE_MAX_W - 1 - std::min(used, LOG_LINE_MAX_W - 1);
    if (wide.size() > room) {
      wide = wide.substr(0, room);
      if (!wide.empty() && wide.back() >= 0xD800 && wide.back() < 0xDC00)
        wide.remove_suffix(1);  // no half of a surrogate pair
    }
    log_finish_line(&line, to_string(wide), line_style, SIZE_MAX);
    emit(line, level, /*wide=*/true, "Log_Impl_T<IO, LOCK, CFG>::log_msg_i_w");
    return 0;
  }

  virtual int log_msg_i(const char* subject, unsigned level, unsigned style, const char* text) {
    check_config();
    unsigned line_style = style ? style : style_.load(std::memory_order_relaxed);
    if (!passes(level)) return 0;
    if (!text) text = "";
    if (has_filter_ && !cfg_.filter(text, subject)) return 0;
    std::string& line = line_buffer();
    log_build_prefix(&line, line_style, level, subject, cfg_.start_time, cfg_.start_tick);
    log_finish_line(&line, text, line_style);
    emit(line, level, /*wide=*/false, "Log_Impl_T<IO, LOCK, CFG>::log_msg_i");
    return 0;
  }

  virtual int log_raw(const void* bytes, unsigned count) {
    if (!io_) return -1;
    if (take_lock() != 0) return -1;
    file_size();  // ends a line a dead holder left open
    int result;
    if (cfg_.scramble_key != 0) {
      std::string copy(static_cast<const char*>(bytes), count);
      scramble(copy.data(), static_cast<int>(copy.size()));
      result = io_->write(copy.data(), copy.size());
    } else {
      result = io_->write(bytes, count);
    }
    wrote(count, result);
    release_lock();
    return result;
  }

  virtual int log_separator(int fill) {
    if (!io_ || io_->fd() < 0) return 0;
    if (take_lock() != 0) return 0;
    std::string line(80, static_cast<char>(fill));
    line += '\n';
    write_block(line);
    release_lock();
    return 0;
  }

  virtual char* subject_name(unsigned id, char* buffer, int size) {
    if (buffer && size > 8) std::snprintf(buffer, static_cast<size_t>(size), "%8x", id);
    return buffer;
  }
  virtual const char* level_name(unsigned level) { return log_level_name(level); }
  virtual int scramble(char* buffer, int count) {
    if (cfg_.scramble_key != 0 && buffer) {
      char key = static_cast<char>(cfg_.scramble_key & 0xFF);
      for (int i = 0; i < count; ++i) buffer[i] ^= key;
    }
    return count;
  }
  virtual bool accept(int) { return true; }
  virtual bool subject_enabled(int id) {
    return id >= 32 || (id >= 0 && (cfg_.subjects >> id) & 1u);
  }

  // Header and trailer blocks; called with the lock held. A build with its own header
  // overrides write_head and writes through write_block.
  virtual void write_head(bool created) {
    if (style_.load(std::memory_order_relaxed) == LOG_STYLE_NONE) return;
    write_block(log_head_block(cfg_.title, created, time_text(false, false), cfg_.module));
  }
  virtual void write_tail(bool end) {
    if (style_.load(std::memory_order_relaxed) == LOG_STYLE_NONE) return;
    write_block(log_tail_block(cfg_.title, end, time_text(false, false)));
  }

  // Called with the lock held: the file goes to a dated copy (or, overwriting, is only
  // emptied) between a "Continue" trailer and a "Continued" header; then the oldest copies
  // beyond maxcount are deleted. 0 or the errno of the failed copy (the file is kept).
  virtual int roll_over() {
    if (!io_) return -1;
    if (Log_File_Track* t = track()) log_settle_writes(t);  // every reserved line goes along
    std::string target =
        cfg_.overwrite ? cfg_.file : log_roll_target(cfg_.file, time_text(true, false));
    if (cfg_.head) write_tail(false);
    int result = io_->backup(target.c_str());
    if (result != 0) return result;  // the file keeps its content; no second header
    remember_size(io_->size());
    if (cfg_.head) write_head(false);
    if (cfg_.maxcount > 0 && !cfg_.overwrite) {
      std::string folder, prefix;
      rolled_files(&folder, &prefix);
      log_clean_rolled(folder, prefix, cfg_.maxcount, target);
    }
    return 0;
  }

  virtual std::string time_text(bool file_stamp, bool short_form) {
    return log_time_stamp(cfg_.start_time, cfg_.start_tick, file_stamp, short_form);
  }

  // At most once every LOG_CFG_CHECK_SECONDS: when the configuration file changed, takes
  // output, level, flush and style from it (console_level follows level).
  virtual int check_config() {
    int64_t now = log_now_seconds();
    int64_t last = last_check_.load(std::memory_order_relaxed);
    if (now < last || now - last < LOG_CFG_CHECK_SECONDS) return 0;
    if (!last_check_.compare_exchange_strong(last, now)) return 0;  // another thread checks
    if (take_lock() != 0) return 0;
    if (log_cfg_changed(cfg_)) {
      CFG fresh(cfg_);
      log_cfg_load(fresh, nullptr);
      cfg_.output = fresh.output;
      cfg_.level = fresh.level;
      cfg_.flush = fresh.flush;
      cfg_.style = fresh.style;
      cfg_.console_level = fresh.level;
      publish_settings();
    }
    release_lock();
    return 0;
  }

  // ---- hooks for builds that differ -----------------------------------------------------

  // The lock made at open when the output brings none.
  virtual Log_Mutex* create_lock() { return new LOCK; }
  // Where the roll-over's dated copies lie and how their names begin.
  virtual void rolled_files(std::string* folder, std::string* prefix) {
    log_rolled_files(cfg_.file, folder, prefix);
  }

  // ---- access ---------------------------------------------------------------------------

  const CFG& cfg() const { return cfg_; }
  Log_IO* io() const { return io_; }
  Log_Mutex* current_lock() const { return lock_; }
  uint32_t output() const { return output_.load(std::memory_order_relaxed); }
  uint32_t level() const { return level_.load(std::memory_order_relaxed); }

  // Flushes the output under the lock.
  void flush() {
    if (!io_ || take_lock() != 0) return;
    io_->flush();
    release_lock();
  }

 protected:
  // Writes a header, trailer or separator block and flushes; called with the lock held.
  void write_block(const std::string& text) {
    if (!io_) return;
    file_size();  // ends a line a dead holder left open
    wrote(text.size(), io_->write_str(text));
    io_->flush();
  }

  // 0 when the lock is held (or there is none). A time-out is not a lock.
  int take_lock() { return lock_ ? lock_->lock(LOG_INFINITE) : 0; }
  void release_lock() {
    if (lock_) lock_->unlock();
  }

  CFG cfg_;
  Log_IO* io_ = nullptr;
  bool owns_io_ = true;
  Log_Mutex* lock_ = nullptr;
  bool owns_lock_ = false;
  std::atomic<int64_t> last_check_{0};
  bool console_allocated_ = false;  // Linux programs keep the terminal they have

 private:
  int close_impl() {
    output_.store(0, std::memory_order_relaxed);
    if (io_) {
      int locked = take_lock();
      if (Log_File_Track* t = locked == 0 ? track() : nullptr)
        log_settle_writes(t);  // this process's lines on their way use the descriptor
      if (owns_io_) {
        if (cfg_.head && locked == 0) write_tail(true);
        io_->close();
        delete io_;
      }
      io_ = nullptr;  // a caller's output stays untouched, but a closed logger writes nothing
      if (locked == 0) release_lock();
    }
    if (lock_ && owns_lock_) {
      lock_->close();
      delete lock_;
    }
    lock_ = nullptr;
    owns_lock_ = false;
    return 0;
  }

  void publish_settings() {
    output_.store(cfg_.output, std::memory_order_relaxed);
    level_.store(cfg_.level, std::memory_order_relaxed);
    console_level_.store(cfg_.console_level, std::memory_order_relaxed);
    style_.store(cfg_.style, std::memory_order_relaxed);
    flush_.store(cfg_.flush, std::memory_order_relaxed);
  }

  bool passes(unsigned level) const {
    return output_.load(std::memory_order_relaxed) != 0 &&
           (level & level_.load(std::memory_order_relaxed)) != 0;
  }

  static std::string& line_buffer() {
    std::string& line = log_thread_texts().line;
    line.clear();
    if (line.capacity() < 256) line.reserve(256);
    return line;
  }

  void emit(const std::string& line, unsigned level, bool wide, const char* where) {
    uint32_t output = output_.load(std::memory_order_relaxed);
    if ((output & LOG_OUT_FILE) && io_ && take_lock() == 0) {
      int slot = -1;
      try {
        slot = write_file_line(line);
      } catch (...) {
        std::string text = std::string("\n") + where + " catch exception CATCHED.\n";
        log_report(text.c_str());
      }
      Log_File_Track* t = track();
      release_lock();
      if (slot >= 0) {
        // The room is reserved: the line goes in while other writers take the lock.
        io_->write_str(line);
        log_end_write(t, slot);
      }
    }
    if ((output & LOG_OUT_CONSOLE) && (level & console_level_.load(std::memory_order_relaxed)))
      log_console_write(line);
    if (output & LOG_OUT_DEBUGGER) log_debugger_write(line);
    if (output & LOG_OUT_MSGBOX) log_message_box(line, wide ? "Logger" : cfg_.title, level);
  }

  // With the lock held. Writes the line, or reserves its room and returns the write slot
  // taken for it (the caller writes it after releasing the lock); -1 when written.
  int write_file_line(const std::string& line) {
    // The length every writer of the file left, not one this process remembers: with
    // several processes on the file each line must see the others' lines.
    uint64_t size = file_size();
    // A roll-over goes by the file's own word: another program may have emptied it.
    if (size + line.size() > cfg_.maxsize) size = ask_file_size();
    if (size + line.size() > cfg_.maxsize && io_->fd() >= 0) {
      int64_t now = log_now_seconds();
      if (now >= roll_retry_at_) {
        // A copy that failed is tried again only after a pause, not on every line.
        roll_retry_at_ = roll_over() == 0 ? 0 : now + LOG_CFG_CHECK_SECONDS;
      }
    }
    Log_File_Track* t = track();
    if (t && t->known && owns_io_ && cfg_.scramble_key == 0) {
      int slot = log_begin_write(t);
      if (slot < 0 && t->repair) {  // a writer died: settle the file before this line
        ask_file_size();
        slot = log_begin_write(t);
      }
      if (slot >= 0 && t->known) {
        t->size += line.size();
        t->unchecked += line.size();
        return slot;
      }
      if (slot >= 0) log_end_write(t, slot);
    }
    int written;
    if (cfg_.scramble_key != 0) {
      std::string copy = line;
      scramble(copy.data(), static_cast<int>(copy.size()));
      written = io_->write(copy.data(), copy.size());
    } else {
      written = io_->write_str(line);
    }
    wrote(line.size(), written);
    if (flush_.load(std::memory_order_relaxed)) io_->flush();
    return -1;
  }

  // ---- the file's length, with the lock held ---------------------------------------------
  // Kept in the lock's shared record when the lock has one, so a line costs no system call
  // to learn it; asked of the file otherwise.

  Log_File_Track* track() const { return lock_ && file_id_known_ ? lock_->file_track() : nullptr; }

  void track_file() {
    file_id_known_ = io_ && log_file_id(io_->fd(), &file_dev_, &file_ino_);
    if (Log_File_Track* t = track()) t->known = 0;  // ask the file on the next line
  }

  uint64_t file_size() {
    if (!io_) return 0;
    Log_File_Track* t = track();
    if (t && t->known && t->dev == file_dev_ && t->ino == file_ino_ &&
        t->unchecked < LOG_SIZE_RECHECK)
      return t->size;
    return ask_file_size();
  }

  uint64_t ask_file_size() {
    Log_File_Track* t = track();
    if (t) log_settle_writes(t);
    uint64_t size = io_->size();
    if (t && t->repair) {
      // A holder died: when it left half a line, end it so the next line stands alone.
      char end = '\n', last;
      scramble(&end, 1);
      if (log_last_byte(io_->fd(), size, &last) && last != end && io_->write(&end, 1) == 1) ++size;
      t->repair = 0;
    }
    remember_size(size);
    return size;
  }

  void remember_size(uint64_t size) {
    if (Log_File_Track* t = track()) {
      t->dev = file_dev_;
      t->ino = file_ino_;
      t->size = size;
      t->unchecked = 0;
      t->known = 1;
    }
  }

  // After a write of `count` bytes that reported `result`.
  void wrote(size_t count, int result) {
    Log_File_Track* t = track();
    if (!t || !t->known || t->dev != file_dev_ || t->ino != file_ino_) return;
    if (result >= 0 && static_cast<size_t>(result) == count) {
      t->size += count;
      t->unchecked += count;
    } else {
      t->known = 0;  // a short write: the file knows how much went in
    }
  }

  std::atomic<uint32_t> output_{0};  // 0 until open: a closed logger writes nothing
  std::atomic<uint32_t> level_{0};
  std::atomic<uint32_t> console_level_{0};
  std::atomic<uint32_t> style_{255};
  std::atomic<bool> flush_{false};
  bool has_filter_ = false;
  int64_t roll_retry_at_ = 0;   // under the lock
  bool file_id_known_ = false;  // the output's file, to match the lock's shared record
  uint64_t file_dev_ = 0;
  uint64_t file_ino_ = 0;
};

// The library's logger: the file output, the named per-file mutex, the standard record.
using Log_Impl = Log_Impl_T<Log_File_Output, Log_Win32_Process_Mutex, Log_Cfg_Std>;
extern template class Log_Impl_T<Log_File_Output, Log_Win32_Process_Mutex, Log_Cfg_Std>;
