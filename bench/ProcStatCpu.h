#pragma once
// The processor time (user + system) that a /proc stat file reports, for the benchmarks that
// weigh a process's or a thread's CPU per unit of work: /proc/PID/stat covers a process with all
// its threads, /proc/self/task/TID/stat one thread.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

// In microseconds; 0 when the file cannot be read.
inline double StatCpuMicros(const std::string& AStatPath) {
  std::FILE* file = std::fopen(AStatPath.c_str(), "r");
  if (file == nullptr) return 0;
  char text[1024] = {};
  const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr || size == 0) return 0;
  unsigned long user = 0, system = 0;
  if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) !=
      2) {
    return 0;
  }
  return static_cast<double>(user + system) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace bench
