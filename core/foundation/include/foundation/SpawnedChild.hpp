// A child process started with its three standard streams on pipes: the common start of every outside
// program the core runs.
#pragma once

#include "foundation/FileDescriptor.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct SpawnedChild {
    enum class Input { nullDevice, pipe };

    pid_t pid = -1;
    /// The writing end of the child's standard input (Input::pipe only), non-blocking.
    FileDescriptor standardInput;
    /// The reading ends of the child's standard output and error, non-blocking.
    FileDescriptor standardOutput;
    FileDescriptor standardError;
    /// Readable once the child ended; closed on kernels without process descriptors.
    FileDescriptor processDescriptor;

    /// Starts `executable` as given (no PATH search, no shell; a relative path is relative to the
    /// application's current folder) with exactly `arguments`, in `workingDirectory` when given, with a
    /// clean signal state, only its three standard streams and the `childEnvironment()`. A child given
    /// no input reads /dev/null rather than competing for the application's own terminal. Throws
    /// std::system_error ("Could not launch <executable>[ in <folder>]: <reason>") when it cannot start,
    /// also when the path, folder or an argument holds a NUL byte; nothing is left behind then. The caller owns the child from here and must reap it.
    static SpawnedChild spawn(const std::string& executable, const std::vector<std::string>& arguments,
                              const std::optional<std::string>& workingDirectory, Input input);
};

/// The environment every child gets: the application's own, without the variables that hold the
/// workbench's own secrets (the cloud sync secret "TOLVARINE_PROJECT_SECRET"). Provider keys stay, since
/// agents need them.
std::vector<std::string> childEnvironment();

}  // namespace tolvarine
