#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace eschf {

// The wait cursor for as long as it lives, given back however the scope is left.
class WaitCursor
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The reason to show for the exception being handled, inside a catch (...): an Error's own
// message, anything else said to be a fault of the program.
QString currentFailure();

// Runs what the operator asked for so that nothing it throws reaches Qt's event loop, which would
// end the program and an import run with it: the failure goes to report with its reason and the
// window goes on.
void runCommand(const std::function<void()>& command, const std::function<void(const QString&)>& report);
// The same, the failure shown in an error box over parent.
void runCommand(QWidget* parent, const std::function<void()>& command);

// A handler without arguments as a slot run through runCommand, for connect().
template <typename Window>
auto guardedCommand(Window* window, void (Window::*handler)())
{
    return [window, handler] {
        runCommand(window, [window, handler] { (window->*handler)(); });
    };
}

} // namespace eschf
