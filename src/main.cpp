// Process entry: make the process safe to run children and pipes, then start the application.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/lib.h"
#include "platform/paths.h"
#include "shell/app.h"

namespace {

void reopen_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd == -1) std::abort();
    if (null_fd != fd) {
      if (dup2(null_fd, fd) == -1) std::abort();
      close(null_fd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_streams();
  // Writing to a closed pipe of a child program must fail with an error, not end the process.
  signal(SIGPIPE, SIG_IGN);
  marglets::shell::set_process_args(argc, argv);
  // Recorded before anything can replace the program's folder: a relaunch starts this path.
  (void)marglets::platform::executable_path();
  return marglets::lib::run_app();
}
