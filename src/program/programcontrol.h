#pragma once
// Program control: starting, stopping and continuing the program stored in the module.
// Each command opens the interface, sends its commands in order (each must be answered
// with status 100 echoing it), stops at the first failure with the error box "An error
// occurred while communicating with the module!", and closes the interface.
//
//   Run:      128 stop, 131 reset, 129 run   (the program starts from its first word)
//   Stop:     128 stop
//   Continue: 129 run                        (runs on from where it stopped)
//
// Stop and Continue carry in the eighth data byte the exclusive-or of the seven bytes
// before it (the command number itself), which CAN and direct-USB frames show as their
// last data byte; Run's three datagrams carry 0 there.  The main window disables the
// three commands while the debugger is active.

#include <QString>

class TModuleLink;
class TMessageService;

enum TProgramControl { pcRun, pcStop, pcContinue };

inline const char *const ProgramControlErrorText =
    "An error occurred while communicating with the module!";

// Runs one command; returns true when every datagram was answered as required.  Returns
// false without an error box when the interface could not be opened (ErrorInterface has
// said why).
bool RunProgramControl(TProgramControl command, TModuleLink &link, TMessageService &messages);

// Stop all motors: a motor stop (MST) to every motor of the connected module.  Stop
// ends the program; a move already under way goes on to its end, and this command is
// what halts the motors themselves.  The module's type comes from its firmware version
// (136) and gives the number of motors (the module catalogue; an unreadable version
// counts as one motor).  Motor 0 must accept; a later motor that is refused ends the
// round quietly (a module with fewer motors than its row, such as one of a type the
// catalogue does not know).  No reply to the version request shows "The module does
// not respond!"; a refused or missing reply for motor 0 shows the error box of the
// other commands.  interfaceOpen: the interface is held open already (the
// debugger holds it), so it is neither opened nor closed here.
bool RunStopAllMotors(TModuleLink &link, TMessageService &messages, bool interfaceOpen = false);
