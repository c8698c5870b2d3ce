#pragma once
// The pad's typing, on a thread of its own and in the order asked: a character may wait for a
// spare key to be free (platform/send_input.h), and meanwhile the window takes ink.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace quillpad {

class CTypist {
 public:
  CTypist() = default;
  // Types what was asked before it, then ends the thread.
  ~CTypist();
  CTypist(const CTypist&) = delete;
  CTypist& operator=(const CTypist&) = delete;

  // Each UTF-16 unit as one key-down, after a pause that gives the receiver time to take it.
  void Type(const std::u16string& units);
  // One press of a virtual key: down, then up.
  void Press(uint8_t virtual_key);
  // Returns once everything asked so far has been typed.
  void Finish();

 private:
  struct Job {
    std::u16string units;
    uint8_t key = 0;
  };
  void Add(Job job);
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool typing_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace quillpad
