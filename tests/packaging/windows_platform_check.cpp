// Built by the cross compiler with the Windows platform file alone, to prove that it compiles
// and links against the system's libraries; it is never run here.

#include "platform.h"

#include <cstdio>

int main()
{
    platform::lower_priority_of_this_thread();
    std::printf("%s\n", platform::executable_path().c_str());
    return 0;
}
