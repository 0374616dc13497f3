#pragma once
// Where the main window is between Ok's fold and its return: one stage, moved only by events.

namespace vigla::fold {

enum class Stage {
    Shown, // on screen, as far as the desktop says
    Asked, // Ok asked the desktop to minimise; its answer is awaited until the check ends
    Folded, // minimised: the desktop said so (or the user folded it from the desktop's own controls)
    Silent, // asked to minimise where no answer can come (Wayland, the window not active at Ok)
    Hidden, // withdrawn by the program: the desktop did not fold it in time
};

enum class Event {
    Ok, // Ok asks the desktop to minimise the window
    OkUnseen, // the same, where the desktop will never answer (Wayland, the window not active)
    ManagerFolded, // X11: the window manager made the window Iconic
    ManagerUnfolded, // X11: it made the window Normal again
    KeyboardLost, // Wayland: the toplevel let go of the keyboard
    KeyboardBack, // Wayland: the toplevel has the keyboard again
    StateMinimised, // no word from a desktop: the window's own state was made minimised from outside
    StateNormal, // ... or normal again
    CheckEnded, // the time the desktop has to answer Ok is up
    Return, // the program brings the window back
};

enum class Action {
    None,
    Minimise, // ask the desktop to minimise the window, and start the check
    Hide, // withdraw the window
};

struct Step
{
    Stage stage;
    Action action;
    bool operator==(const Step&) const = default;
};

// The one transition: what an event does to the window in a stage.
Step next(Stage stage, Event event);

} // namespace vigla::fold
