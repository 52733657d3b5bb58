#include <cstdio>

#include "platform/memory_arenas.h"
#include "platform/process_signals.h"
#include "reflector/command_line.h"
#include "reflector/reflector.h"
#include "reflector/version.h"

int main(int argc, char** argv) {
    const CommandLine commandLine = parseCommandLine({argv + 1, argv + argc});
    switch (commandLine.action) {
        case CommandLine::Action::PrintVersion:
            std::printf("Tarnwell version %s\n", VERSION);
            return 0;
        case CommandLine::Action::PrintUsage:
            std::fputs("Usage: Tarnwell [-v|--version] [filename]\n", stderr);
            return 1;
        case CommandLine::Action::Check:
            return Reflector(commandLine.fileName).check() ? 0 : 1;
        case CommandLine::Action::Run:
            break;
    }
    // Two heaps for the whole process, set before any thread starts (glibc's mallopt is not
    // safe with other threads running): measured at 10 000 stations with the status server,
    // the peak RSS falls from 100 to 41 MiB, and the loop's CPU per relayed datagram stays
    // within 3 %.
    platform::limitMemoryArenas(2);
    platform::catchProcessSignals();
    Reflector reflector(commandLine.fileName);
    return reflector.run() ? 0 : 1;
}
