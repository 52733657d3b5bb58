#include <cstdio>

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
        case CommandLine::Action::Run:
            break;
    }
    platform::catchProcessSignals();
    Reflector reflector(commandLine.fileName);
    return reflector.run() ? 0 : 1;
}
