// bsbchart: shows what a BSB chart covers, writes windows of it as BMP or
// PNG files and serves charts to the browser, through the library's public
// interface only. Every subcommand comes through this one parser.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "output_file.h"
#include "serve.h"
#include "text.h"
#if defined(BSBCHART_TILES)
#include "tiles_command.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        std::vector<unsigned short> text(wide[i], wide[i] + wcslen(wide[i]) + 1);
        args.push_back(command::Utf8FromUtf16(text.data()));
    }
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
#endif
    return args;
}

// Whatever went to standard output must have reached it: a full disk is a
// failure, not success. (A failed window to standard output has said so.)
int FinishStandardOutput(int status) {
    const int error = command::StandardOutputError();
    if (error && status == command::kSuccess) {
        std::fprintf(stderr, "bsbchart: cannot write standard output: %s\n", std::strerror(error));
        return command::kFailure;
    }
    return status;
}

int Run(const command::Invocation& invocation) {
    switch (invocation.action) {
        case command::Action::Help:
            std::fputs(invocation.helpTopic.empty() ? command::kHelpText : command::CommandHelp(invocation.helpTopic),
                       stdout);
            return command::kSuccess;
        case command::Action::Version:
            std::printf("bsbchart %s\n", BSBCHART_VERSION);
            return command::kSuccess;
        case command::Action::Info:
            return command::RunInfo(invocation);
        case command::Action::Window:
            return command::RunWindow(invocation);
        case command::Action::Serve:
            return command::RunServe(invocation);
    }
    return command::kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    command::TreatFileSizeLimitAsWriteError();
    const std::vector<std::string> args = Arguments(argc, argv);
#if defined(BSBCHART_TILES)
    // Tile packs parse their own options.
    if (!args.empty() && args[0] == "tiles") return FinishStandardOutput(command::RunTiles(args));
#endif
    command::UsageError error;
    const std::optional<command::Invocation> invocation = command::ParseArguments(args, error);
    if (!invocation) {
        std::fprintf(stderr, "bsbchart: %s\n%s\n", error.message.c_str(), error.hint.c_str());
        return command::kUsageError;
    }
    return FinishStandardOutput(Run(*invocation));
}
