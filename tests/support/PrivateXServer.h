#pragma once
// A private X server (Xvfb) for the end-to-end tests' windows, and a program started on it in the
// background. Both go with the object, whatever becomes of the test. The files live in a test's
// scratch folder: the server's display number, the program's log, its process id and, once it
// ends, its exit status.
#include "ToolRunner.h"

#include <string>

namespace VantrelTest {

class TPrivateXServer {
public:
    // Starts the server (1024 x 768, 24 bits); it ends by itself after two minutes at the latest.
    explicit TPrivateXServer(const TTempFolder& AFolder);
    ~TPrivateXServer();
    TPrivateXServer(const TPrivateXServer&) = delete;
    TPrivateXServer& operator=(const TPrivateXServer&) = delete;

    // ":N", or empty when the server did not start (Failure says why).
    const std::string& Display() const { return FDisplay; }
    const std::string& Failure() const { return FFailure; }
    // "cd FOLDER; DISPLAY=:N ": what a command that works in the folder on the display starts with.
    std::string In() const;

    // Starts ACommand (a shell command, run in the folder) in an SDL window on the display, its
    // output into program.log, ending it after 90 s at the latest. False when it could not start.
    bool StartProgram(const std::string& ACommand);
    std::string ProgramLog() const;
    // Waits up to ten seconds for the program to end: its exit status as text ("0\n"), else empty.
    std::string WaitForExit() const;

private:
    std::string FFolder;
    std::string FDisplay;
    std::string FFailure;
};

} // namespace VantrelTest
