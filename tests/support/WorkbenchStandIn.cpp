// A program the orphan tests start in place of the workbench and kill with SIGKILL: it starts a fake agent
// (`/bin/sh -c <script>`) the way the workbench does, from a worker thread, and then waits to be killed.
//
//   workbench_stand_in child <script> <ready-file>   starts it as a ChildProcess from a thread that then
//                                                    ends, and holds it, unreaped
//   workbench_stand_in runner <script> <ready-file>  runs it with the ProcessRunner on a thread that
//                                                    stays in the run until the agent ends
//
// It creates <ready-file> once the thread that started the agent has ended (child) or has been started
// (runner). With a last argument "exit" it ends normally instead, once the thread has ended.
#include "foundation/ChildProcess.hpp"
#include "foundation/ProcessRunner.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

using namespace tolvarine;

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "exit")) {
        std::fputs("usage: workbench_stand_in child|runner <script> <ready-file> [exit]\n", stderr);
        return 2;
    }
    // A crash the test causes leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const std::string mode = argv[1];
    const std::string script = argv[2];
    const std::string ready = argv[3];
    std::optional<ChildProcess> agent;
    std::optional<std::jthread> runner;
    if (mode == "child") {
        std::thread([&] {
            agent = ChildProcess::spawn("/bin/sh", {"-c", script}, std::nullopt, ChildProcess::Input::nullDevice);
        }).join();
    } else if (mode == "runner") {
        runner.emplace([script] { ProcessRunner().run("/bin/sh", {"-c", script}); });
    } else {
        return 2;
    }
    std::ofstream(ready) << "ready\n";
    if (argc == 5) return 0;
    // Only SIGKILL ends it.
    while (true) ::pause();
}
