#include "platform.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

std::string platform::executable_path()
{
    // The kernel names the program's file, symbolic links already followed; the link's text has
    // no length limit of its own, so grow the buffer until it fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

void platform::lower_priority_of_this_thread()
{
    // On Linux a nice value belongs to a thread, named by its kernel thread id.
    const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, thread_id, 10);
}

bool platform::data_files_beside_program()
{
    // An installed package keeps them in <prefix>/share/quorvel.
    return false;
}

void platform::attach_to_parent_console()
{
    // A program started from a terminal writes to it already.
}
