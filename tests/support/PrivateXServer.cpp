/*
 * Drives Xvfb and one program through shell commands, with files in the scratch folder carrying
 * process ids, output and exit status from one call to the next. The constructor waits up to ten
 * seconds for the display number, which In() then puts before the program's command.
 */
#include "PrivateXServer.h"

namespace VantrelTest {

TPrivateXServer::TPrivateXServer(const TTempFolder& AFolder) : FFolder(AFolder.Path()) {
    // The server picks a free display and tells it on descriptor 3.
    const TToolResult started =
        RunTool("cd " + ShellQuote(FFolder) +
                "; (timeout -s KILL 120 Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp "
                "3>display >/dev/null 2>&1 & echo $! >xvfb.pid) </dev/null >/dev/null 2>&1; "
                "for i in $(seq 100); do [ -s display ] && break; sleep 0.1; done; cat display");
    // Cuts the line end, so "5\n" becomes display ":5"; empty output means the wait ran out.
    const std::string number = started.Output.substr(0, started.Output.find_first_of("\r\n"));
    if (started.ExitCode != 0 || number.empty())
        FFailure = "Xvfb gave no display: " + started.Output;
    else
        FDisplay = ":" + number;
}

TPrivateXServer::~TPrivateXServer() {
    // The ids are those of the timeout wrappers, which pass the signal on to what they run.
    RunTool("cd " + ShellQuote(FFolder) + "; kill -TERM $(cat program.pid) $(cat xvfb.pid) 2>/dev/null");
}

std::string TPrivateXServer::In() const {
    return "cd " + ShellQuote(FFolder) + "; DISPLAY=" + FDisplay + " ";
}

// In() ends in an assignment, so adding another and a semicolon makes both shell variables, which
// then need the export. The inner shell waits for the program, so exit-code is written only after
// it ends.
bool TPrivateXServer::StartProgram(const std::string& ACommand) {
    // In the background; its exit status lands in a file once it ends.
    return RunTool(In() + "VANTREL_WINDOW=sdl; export DISPLAY VANTREL_WINDOW; (timeout -s KILL 90 " +
                   ACommand +
                   " >program.log 2>&1 & echo $! >program.pid; wait $!; echo $? >exit-code) "
                   "</dev/null >/dev/null 2>&1 &")
               .ExitCode == 0;
}

std::string TPrivateXServer::ProgramLog() const {
    return RunTool("cat " + ShellQuote(FFolder + "/program.log")).Output;
}

// Tests for content rather than existence, since the shell creates exit-code before echo fills it.
std::string TPrivateXServer::WaitForExit() const {
    return RunTool("cd " + ShellQuote(FFolder) +
                   "; for i in $(seq 100); do [ -s exit-code ] && break; sleep 0.1; done; cat exit-code "
                   "2>/dev/null")
        .Output;
}

} // namespace VantrelTest
