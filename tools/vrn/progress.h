// A progress bar on stderr for long loads, shown only when stderr is a
// terminal and the input is large (a file of 1 MiB or more, or from a pipe
// once 50,000 records have gone in). Redrawn at most ten times a second.
#ifndef TOOLS_VRN_PROGRESS_H_
#define TOOLS_VRN_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vrn_tool {

class Progress {
 public:
  // `sized_input`: the file being read, for the share done; null for a pipe.
  explicit Progress(FILE* sized_input);
  void Update(int64_t records);
  // Draws the last state and ends the line; `records` < 0 after a failure.
  void Finish(int64_t records);

 private:
  void Draw(int64_t records);

  FILE* input_;
  int64_t total_bytes_ = -1;
  bool terminal_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace vrn_tool

#endif  // TOOLS_VRN_PROGRESS_H_
