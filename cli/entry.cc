#include "cli/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "cli/output.h"
#include "cli/styled_text.h"

namespace ostrivel::cli {
namespace {

void print_parse_exit(const ParseExit& exit) {
  const int fd = exit.stream == OutputStream::kStdout ? STDOUT_FILENO : STDERR_FILENO;
  const bool colour = stream_wants_colour(::isatty(fd) == 1, process_env());
  // The parse ends the program whatever happens to this write; nothing is left to report to.
  (void)write_fd(fd, exit.text.render(colour));
}

}  // namespace

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

CommandResult run(std::span<const std::string> args, const CommandHandlers& handlers) {
  Result<Cli, ParseExit> cli = parse_cli(args);
  if (!cli) {
    print_parse_exit(cli.error());
    return cli.error().status;
  }
  return dispatch(*cli, handlers);
}

ExitStatus program_main(int argc, char** argv) {
  prepare_process();
  const std::vector<std::string> args(argv, argv + argc);
  CommandResult result = run(args, program_handlers());
  if (result) return *result;
  // A failed write of the error line changes nothing: the status is 2 either way.
  (void)write_stderr("ostrivel: " + result.error().display() + "\n");
  return 2;
}

}  // namespace ostrivel::cli
