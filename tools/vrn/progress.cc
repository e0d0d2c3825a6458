// The load's progress bar (see progress.h).
#include "tools/vrn/progress.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vrn_tool {

namespace {

// Decides when a load deserves a progress line on stderr and redraws that line in place. The
// constructor finds out whether stderr is a terminal and how large a regular input file is, Update
// holds calls back until a redraw is due, and Draw sets the flag by which Finish knows that a line
// needs ending.
constexpr int64_t kLargeFile = 1 << 20;
constexpr int64_t kLargeCount = 50000;
constexpr int kBarWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(FILE* sized_input) : input_(sized_input) {
  terminal_ = isatty(2) != 0;
  struct stat st {};
  if (input_ != nullptr && fstat(fileno(input_), &st) == 0 && S_ISREG(st.st_mode)) {
    total_bytes_ = st.st_size;
  }
}

void Progress::Update(int64_t records) {
  // Only multiples of 1024 pass, so the clock is not read for each record.
  if (!terminal_ || (records & 1023) != 0) return;
  if (!shown_ && !(total_bytes_ >= kLargeFile || (total_bytes_ < 0 && records >= kLargeCount))) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw(records);
}

void Progress::Finish(int64_t records) {
  if (!shown_) return;
  if (records >= 0) Draw(records);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Progress::Draw(int64_t records) {
  shown_ = true;
  if (total_bytes_ > 0) {
    const long position = std::ftell(input_);
    const int64_t done = position < 0 ? 0 : position;
    // Multiplied before dividing: 524288 of 1048576 bytes give 524288 * 40 / 1048576 = 20 cells.
    const int filled = static_cast<int>(done * kBarWidth / total_bytes_);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %lld records", bar,
                 static_cast<int>(done * 100 / total_bytes_), static_cast<long long>(records));
  } else {
    std::fprintf(stderr, "\r%lld records", static_cast<long long>(records));
  }
  std::fflush(stderr);
}

}  // namespace vrn_tool
