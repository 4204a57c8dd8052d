// Wall and processor time of a stretch of a benchmark program: on a loaded machine the
// wall time also counts the time other processes had the processor.
#pragma once
#include <chrono>
#include <ctime>

using bench_clock = std::chrono::steady_clock;

struct stamp {
  bench_clock::time_point wall = bench_clock::now();
  std::clock_t cpu = std::clock();
};
struct took { double wall_ms, cpu_ms; };

inline took since(const stamp& t0) {
  return took{std::chrono::duration<double, std::milli>(bench_clock::now() - t0.wall).count(),
              1000.0 * (double)(std::clock() - t0.cpu) / CLOCKS_PER_SEC};
}
